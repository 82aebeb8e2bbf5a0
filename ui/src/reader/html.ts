// Mail HTML made safe to show: remote image sources neutralised, a content-security policy that
// blocks every remote load until the user asks for images, and the HTML escape for text.
import { read_mail } from "./mailDom";
import { REMOTE_IMG_SRC, SHOWN_IMAGES_MAX, show_remote_images } from "./shownImages";

export interface BlockedHtml {
  html: string;
  blocked: boolean;
}

// A text read front to back: `read(end)` gives what follows the part read so far, up to `end` of
// the source.
export interface Source {
  length: number;
  read: (end: number) => string;
}

// The HTML with remote image sources neutralised as it is read, so the top of a long message goes
// out before the rest has been looked at; the first `keep` of them stay (shown images). The same
// matches as one replace over the whole text (the search goes on from the end of each match); one
// that runs across `end` is given whole.
export function blocking_source(html: string, keep = 0): Source & { blocked: () => boolean } {
  const re = new RegExp(REMOTE_IMG_SRC.source, REMOTE_IMG_SRC.flags);
  let at = 0;
  let next = re.exec(html);
  let blocked = false;
  const read = (end: number) => {
    let out = "";
    while (next !== null && next.index < end) {
      const [whole, head, quote, value] = next;
      if (keep > 0) {
        keep--;
        out += html.slice(at, next.index + whole.length);
      } else {
        out += `${html.slice(at, next.index)}${head} data-blocked-src=${quote}${value}${quote}`;
        blocked = true;
      }
      at = next.index + whole.length;
      next = re.exec(html);
    }
    if (end > at) {
      out += html.slice(at, end);
      at = end;
    }
    return out;
  };
  return { length: html.length, read, blocked: () => blocked };
}

export function block_remote_images(html: string): BlockedHtml {
  const source = blocking_source(html);
  const out = source.read(html.length);
  return { html: out, blocked: source.blocked() };
}

// Remote references the rewrite leaves alone but the policy blocks: any src, srcset, poster or
// background with an absolute or protocol-relative address, a link href, CSS url() and @import.
const REMOTE_REFS: readonly RegExp[] = [
  /\s(?:src|poster|background)\s*=\s*["']?\s*(?:https?:)?\/\//i,
  /\ssrcset\s*=\s*(?:"[^"]*|'[^']*|[^\s>]*)(?:https?:)?\/\//i,
  /<link\b[^>]*?\shref\s*=\s*["']?\s*(?:https?:)?\/\//i,
  /url\(\s*["']?\s*(?:https?:)?\/\//i,
  /@import\s+["']?\s*(?:https?:)?\/\//i,
  /<image\b[^>]*?\s(?:xlink:)?href\s*=\s*["']?\s*(?:https?:)?\/\//i,
];

export function has_remote_refs(html: string): boolean {
  return REMOTE_REFS.some((re) => re.test(html));
}

// Blocked: nothing leaves the machine; inline styles and data: images still render.
// Shown: images from `imagesFrom` alone, the origin that fetches them for the frame (the window's
// shell), or without one (the page in a browser) from anywhere; and still nothing else.
export function frame_policy(imagesShown: boolean, imagesFrom?: string): string {
  const img = !imagesShown ? "img-src data:" : imagesFrom ? `img-src data: ${imagesFrom}` : "img-src data: http: https:";
  return `default-src 'none'; ${img}; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'`;
}

// The page's own font stack (styles/theme.css): unstyled mail reads like the rest of the window
// instead of in the browser's serif. Any style of the mail wins over it.
export const BASE_STYLE = "<style>html{font-family:Segoe UI,Yu Gothic UI,Meiryo,system-ui,sans-serif}</style>";

// What goes before the mail. The policy is the first element of the head, so the parser applies it
// before any element of the mail is seen. The doctype keeps the standards mode a message frame always
// had. The document's root is a stop of the Tab order, where the keys scroll the letter, also when
// it holds no link.
// A link follows in the frame itself, where the window's navigation rule hands it to the system, as
// the frame may open no window: the first base element with a target is the one that counts.
export function frame_head(imagesShown: boolean, imagesFrom?: string): string {
  return `<!DOCTYPE html><html tabindex="0"><meta http-equiv="Content-Security-Policy" content="${frame_policy(imagesShown, imagesFrom)}"><meta charset="utf-8"><base target="_self">${BASE_STYLE}`;
}

// In a link or an image-map area ("<a" or "<area", the shortest run without ">", one white space):
// a target ("target" and "=").
const LINK_TARGET = /(<(?:a|area)\b[^>]*?)\starget\s*=/gi;

// Links with a target of their own ("_blank", "_top", a name) would ask for a window or the page:
// they lose it and follow in the frame like every other link. An anchor resolves against the
// frame's own document (the policy forbids a base address), so following it only scrolls.
export function frame_links(html: string): string {
  return html.replace(LINK_TARGET, "$1 data-blocked-target=");
}

// A link element starts with these characters wherever the parser makes one (a tag name holds no
// character reference): a text without them has none.
const LINK_TAG = /<link[\s/>]/i;

export function may_hold_links(html: string): boolean {
  return LINK_TAG.test(html);
}

// The mail as the frame gets it: no <link> (a resource hint reaches its host whatever the policy
// says), links kept in the frame, and remote img sources neutralised, all of them while images are
// blocked, all but the first few hundred once shown. A text that holds no link element goes
// through one pass of the text rewrite, which keeps the top of a long message first; one that may
// is read by the web view's parser (mailDom.ts) and written out once.
export function frame_mail(html: string, imagesShown: boolean): string {
  if (may_hold_links(html)) {
    return read_mail(html, { images: false, keep_img_src: imagesShown ? SHOWN_IMAGES_MAX : 0 }).html(() => "");
  }
  return frame_links(imagesShown ? show_remote_images(html) : block_remote_images(html).html);
}

// The whole source document of a message frame: the head, then the mail.
export function frame_document(html: string, imagesShown: boolean): string {
  return frame_head(imagesShown) + frame_mail(html, imagesShown);
}

// What frame_document rewrites in one task at most: some 10 ms of a loaded machine.
export const REWRITE_PIECE = 128 * 1024;

// frame_document in pieces, `pause` awaited between two, for a long mail: the page answers in
// between. The pieces joined are frame_document's text, character for character; each ends after
// a ">" (or is the last), so none splits a character. The image rewrite reads on from where it
// stopped, and the link rewrite takes what it gave up to its last ">": no link target it rewrites
// holds one, so none runs across two pieces. A mail that may hold a link element is read by the
// parser (frame_mail), in one task.
export async function frame_document_in_pieces(
  html: string,
  imagesShown: boolean,
  pause: () => Promise<void>,
  piece = REWRITE_PIECE,
): Promise<string[]> {
  const out = [frame_head(imagesShown)];
  if (may_hold_links(html)) {
    out.push(frame_mail(html, imagesShown));
    return out;
  }
  const source = blocking_source(html, imagesShown ? SHOWN_IMAGES_MAX : 0);
  let carry = "";
  for (let end = 0; end < html.length; ) {
    if (end > 0) await pause();
    end = Math.min(html.length, end + piece);
    const text = source.read(end);
    const cut = text.lastIndexOf(">") + 1;
    if (cut === 0) {
      carry += text;
      continue;
    }
    out.push(frame_links(carry + text.slice(0, cut)));
    carry = text.slice(cut);
  }
  if (carry !== "") out.push(frame_links(carry));
  return out;
}

// The document of a message whose shown images `html` already loads from `imagesFrom` (frameImages.ts).
export function frame_document_images_from(html: string, imagesFrom: string): string {
  return frame_head(true, imagesFrom) + html;
}

// Replaces the whole document of a frame the page can reach.
export function write_document(doc: Document, html: string): void {
  doc.open();
  doc.write(html);
  doc.close();
}

export function escape_html(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

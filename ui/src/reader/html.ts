// Mail HTML made safe to show: remote image sources neutralised, a content-security policy that
// blocks every remote load until the user asks for images, and the HTML escape for text.

import { afterPaint } from "../view/paint";

// "<img", the shortest run without ">", one white space, src = a quoted http(s) value.
const REMOTE_IMG_SRC = /(<img[^>]*?)\ssrc\s*=\s*(["'])(https?:\/\/[^"']*)\2/gi;

export interface BlockedHtml {
  html: string;
  blocked: boolean;
}

export function block_remote_images(html: string): BlockedHtml {
  let blocked = false;
  const out = html.replace(REMOTE_IMG_SRC, (_m, head: string, quote: string, value: string) => {
    blocked = true;
    return `${head} data-blocked-src=${quote}${value}${quote}`;
  });
  return { html: out, blocked };
}

// Remote references the rewrite leaves alone but the policy blocks: any src, srcset, poster or
// background with an absolute or protocol-relative address, a link href, CSS url() and @import.
const REMOTE_REFS: readonly RegExp[] = [
  /\s(?:src|poster|background)\s*=\s*["']?\s*(?:https?:)?\/\//i,
  /\ssrcset\s*=\s*(?:"[^"]*|'[^']*|[^\s>]*)(?:https?:)?\/\//i,
  /<link\b[^>]*?\shref\s*=\s*["']?\s*(?:https?:)?\/\//i,
  /url\(\s*["']?\s*(?:https?:)?\/\//i,
  /@import\s+["']?\s*(?:https?:)?\/\//i,
];

export function has_remote_refs(html: string): boolean {
  return REMOTE_REFS.some((re) => re.test(html));
}

// Blocked: nothing leaves the machine; inline styles and data: images still render.
// Shown: images from anywhere as well, and still nothing else.
export function frame_policy(imagesShown: boolean): string {
  const img = imagesShown ? "img-src data: http: https:" : "img-src data:";
  return `default-src 'none'; ${img}; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'`;
}

// The page's own font stack (styles/theme.css): unstyled mail reads like the rest of the window
// instead of in the browser's serif. Any style of the mail wins over it.
export const BASE_STYLE = "<style>html{font-family:Segoe UI,Yu Gothic UI,Meiryo,system-ui,sans-serif}</style>";

// The policy is the first element, so the parser applies it before any element of the mail is
// seen. The doctype keeps the standards mode a message frame always had.
export function frame_document(html: string, imagesShown: boolean): string {
  return `<!DOCTYPE html><meta http-equiv="Content-Security-Policy" content="${frame_policy(imagesShown)}"><meta charset="utf-8">${BASE_STYLE}${html}`;
}

// Replaces the whole document of a frame the page can reach.
export function write_document(doc: Document, html: string): void {
  doc.open();
  doc.write(html);
  doc.close();
}

// A screenful of most mail; a newsletter's first 8 KB already fill the view.
export const WRITE_SLICE = 8 * 1024;
const WRITE_SLICE_MAX = 1024 * 1024;

// Writes `html` into a document that was just opened: the first slice at once, the rest once that
// has been painted, a slice per task, then closes it. So the top of a long message is painted
// without waiting for more (closing the document would also lay it out before that frame), and the
// page keeps answering while the rest goes in. Slices double up to 1 MB, so a long body is not laid
// out again after every small piece. Gives the stop for a document that is no longer wanted.
export function write_in_slices(
  doc: Document,
  html: string,
  first = WRITE_SLICE,
  max = WRITE_SLICE_MAX,
  painted: (fn: () => void) => () => void = afterPaint,
): () => void {
  let at = 0;
  let size = first;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const slice = () => {
    doc.write(html.slice(at, at + size));
    at += size;
    size = Math.min(size * 2, max);
  };
  const next = () => {
    if (at >= html.length) return doc.close();
    slice();
    timer = setTimeout(next, 0);
  };
  slice();
  const cancel = painted(next);
  return () => {
    cancel();
    clearTimeout(timer);
  };
}

export function escape_html(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

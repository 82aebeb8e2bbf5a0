// A message's document in its frame, its remote images shown or not. Once they are shown, the shell
// fetches them for the frame: each image source becomes an address of the shell's, which serves a
// few at a time in the order the frame asks (the top of the message first) and drops the rest with
// the message. Without the shell (the page in a browser) the frame loads the first few hundred itself.
import { drop_frame_images, keep_frame_images } from "../bridge";
import { show_in_frame } from "./frameDocuments";
import { frame_document, frame_document_images_from } from "./html";

// An img tag (the shortest run up to ">"), its src with a quoted http(s) value, and its srcset.
const IMG_TAG = /<img\b[^>]*>/gi;
const REMOTE_SRC = /(\ssrc\s*=\s*)(["'])(https?:\/\/[^"']*)\2/i;
const SRCSET = /\ssrcset\s*=/gi;

const NAMED: Record<string, string> = { amp: "&", quot: '"', apos: "'", lt: "<", gt: ">" };

// An attribute's text as the parser reads it: character references decoded.
function attribute_text(raw: string): string {
  if (!raw.includes("&")) return raw;
  return raw.replace(/&(?:#x([0-9a-f]+)|#(\d+)|(amp|quot|apos|lt|gt));?/gi, (whole, hex?: string, dec?: string, name?: string) => {
    if (name) return NAMED[name.toLowerCase()] ?? whole;
    const code = hex ? parseInt(hex, 16) : Number(dec);
    return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

// The address the web view would load for an image source, or null when it is none.
function image_address(raw: string): string | null {
  try {
    const url = new URL(attribute_text(raw));
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

export interface RemoteImages {
  // Each distinct address once, in the order the message first uses it.
  urls: string[];
  // The HTML with each remote source at `address`/N, N its address's place in `urls`, and no
  // srcset beside it (the web view would take an image from that instead).
  html(address: string): string;
}

export function remote_images(html: string): RemoteImages {
  const urls: string[] = [];
  const index = new Map<string, number>();
  const place = (raw: string): number | null => {
    const url = image_address(raw);
    if (url === null) return null;
    let n = index.get(url);
    if (n === undefined) {
      n = urls.push(url) - 1;
      index.set(url, n);
    }
    return n;
  };
  const rewrite = (address: string) =>
    html.replace(IMG_TAG, (tag) => {
      const src = REMOTE_SRC.exec(tag);
      if (!src) return tag;
      const n = place(src[3]);
      // A source that is no address loads nothing, as when images are blocked.
      const out =
        n === null
          ? tag.replace(REMOTE_SRC, (_, head: string, q: string, v: string) => ` data-blocked-src=${q}${v}${q}`)
          : tag.replace(REMOTE_SRC, (_, head: string, q: string) => `${head}${q}${address}/${n}${q}`);
      return out.replace(SRCSET, " data-blocked-srcset=");
    });
  for (const [tag] of html.matchAll(IMG_TAG)) {
    const src = REMOTE_SRC.exec(tag);
    if (src) place(src[3]);
  }
  return { urls, html: rewrite };
}

// The origin of an address ("brindlex://localhost" of "brindlex://localhost/frame-images/ID").
function origin_of(address: string): string {
  const start = address.indexOf("//") + 2;
  const end = address.indexOf("/", start);
  return end < 0 ? address : address.slice(0, end);
}

// Shows `html` in `frame` and returns what gives it up, and with it the loads of its images.
export function show_message_in_frame(frame: HTMLIFrameElement, html: string, imagesShown: boolean): () => void {
  const images = imagesShown ? remote_images(html) : null;
  if (!images || images.urls.length === 0) return show_in_frame(frame, frame_document(html, imagesShown));
  let gone = false;
  let address: string | null = null;
  let hide: () => void = () => undefined;
  keep_frame_images(images.urls).then(
    (a) => {
      if (gone) return drop_frame_images(a);
      address = a;
      hide = show_in_frame(frame, frame_document_images_from(images.html(a), origin_of(a)));
    },
    () => {
      if (!gone) hide = show_in_frame(frame, frame_document(html, true));
    },
  );
  return () => {
    gone = true;
    hide();
    if (address) drop_frame_images(address);
  };
}

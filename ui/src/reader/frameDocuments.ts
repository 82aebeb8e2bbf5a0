// The documents of the message frames. A long one is kept by the page's own server, from which the
// frame loads it paced, so its top paints before the rest is in: in the window the shell's scheme,
// in browser tests the bridge host (with the page's token). show_in_frame puts such a document,
// gives its address to the frame, and drops it when the frame gives it up. A short one goes in as
// the frame's srcdoc: a navigation to an address costs the web view more than laying it out.
import { drop_frame_document, keep_frame_document } from "../bridge";

// The server hands a document over in pieces of this size (a piece is what the web view lays out
// between two paints): a document of one piece gains nothing from being served.
export const ONE_PIECE = 32 * 1024;

// A link to a place in the document itself: it scrolls only in a document with an address of its
// own, the address a srcdoc document lacks.
const IN_DOCUMENT_LINK = /\shref\s*=\s*["']?\s*#/i;

export function goes_as_srcdoc(doc: string): boolean {
  return doc.length <= ONE_PIECE && !IN_DOCUMENT_LINK.test(doc);
}

// Loads `doc` into `frame` and returns what gives it up. Without the server the frame still shows
// it, handed over in one piece. A served one is handed over in a task of its own, after whatever
// made it.
export function show_in_frame(frame: HTMLIFrameElement, doc: string): () => void {
  if (goes_as_srcdoc(doc)) {
    frame.srcdoc = doc;
    return () => undefined;
  }
  let address: string | null = null;
  let gone = false;
  const timer = setTimeout(() =>
    keep_frame_document(doc).then(
      (a) => {
        if (gone) return drop_frame_document(a);
        address = a;
        frame.src = a;
      },
      () => {
        if (!gone) frame.srcdoc = doc;
      },
    ),
  );
  return () => {
    gone = true;
    clearTimeout(timer);
    if (address) drop_frame_document(address);
  };
}

// Runs `show` in a task of its own and gives what ends it: the task not yet run, or what `show` gave.
export function in_a_task(show: () => () => void): () => void {
  let hide: (() => void) | null = null;
  const timer = setTimeout(() => (hide = show()));
  return () => {
    clearTimeout(timer);
    hide?.();
  };
}

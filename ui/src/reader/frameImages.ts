// A message's document in its frame, its remote images shown or not. Once they are shown, the shell
// fetches them for the frame: each image source becomes an address of the shell's, which serves a
// few at a time in the order the frame asks (the top of the message first) and drops the rest with
// the message. Without the shell (the page in a browser) the frame loads the first few hundred itself.
import { drop_frame_images, keep_frame_images } from "../bridge";
import { next_task } from "../kit/tasks";
import { show_in_frame } from "./frameDocuments";
import { frame_document, frame_document_images_from, frame_document_in_pieces, frame_head, REWRITE_PIECE } from "./html";
import { read_mail } from "./mailDom";

export interface RemoteImages {
  // Each distinct address once, in the order the message first uses it.
  urls: string[];
  // The mail with each remote image, in whatever form, at `address`/N, N its address's place in
  // `urls`; asked once.
  html(address: string): string;
}

// One parse of the mail, one writing out (mailDom.ts).
export function remote_images(html: string): RemoteImages {
  const mail = read_mail(html, { images: true });
  return { urls: mail.urls, html: (address) => mail.html((n) => `${address}/${n}`) };
}

// The origin of an address ("brindlex://localhost" of "brindlex://localhost/frame-images/ID").
function origin_of(address: string): string {
  const start = address.indexOf("//") + 2;
  const end = address.indexOf("/", start);
  return end < 0 ? address : address.slice(0, end);
}

// Shows frame_document's document in `frame`; a long one is made a piece a task, and no more once
// given up.
function show_document(frame: HTMLIFrameElement, html: string, imagesShown: boolean): () => void {
  if (html.length <= REWRITE_PIECE) return show_in_frame(frame, frame_document(html, imagesShown));
  let gone = false;
  let hide: () => void = () => undefined;
  const pause = () => next_task().then(() => {
    if (gone) throw new Error("the message was left");
  });
  frame_document_in_pieces(html, imagesShown, pause).then(
    (pieces) => {
      if (!gone) hide = show_in_frame(frame, pieces.join(""));
    },
    () => undefined,
  );
  return () => {
    gone = true;
    hide();
  };
}

// Shows `html` in `frame` and returns what gives it up, and with it the loads of its images.
export function show_message_in_frame(frame: HTMLIFrameElement, html: string, imagesShown: boolean): () => void {
  if (!imagesShown) return show_document(frame, html, false);
  const images = remote_images(html);
  // No remote image in any form: nothing to fetch, and nothing else may load.
  if (images.urls.length === 0) return show_in_frame(frame, frame_head(false) + images.html(""));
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
      if (!gone) hide = show_document(frame, html, true);
    },
  );
  return () => {
    gone = true;
    hide();
    if (address) drop_frame_images(address);
  };
}

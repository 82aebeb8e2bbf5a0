// Printing in a hidden frame that runs nothing of the message and loads nothing remote unless the
// message's images were shown.
import type { MessageBody } from "../commands";
import { BASE_STYLE, escape_html, frame_policy, write_document } from "./html";
import { read_mail } from "./mailDom";

export const PRINT_CLEANUP_MS = 1500;

export function print_document(message: MessageBody, imagesShown: boolean): string {
  const body =
    message.html !== null
      ? // As the frame shows it: without <link>, and without remote images unless they were shown.
        read_mail(message.html, { images: false, keep_img_src: imagesShown ? Infinity : 0 }).html(() => "")
      : `<pre style="white-space:pre-wrap;font-family:sans-serif">${escape_html(message.text ?? "")}</pre>`;
  return (
    `<html><head><meta http-equiv="Content-Security-Policy" content="${frame_policy(imagesShown)}">` +
    `<meta charset="utf-8">${BASE_STYLE}<title>${escape_html(message.subject)}</title></head><body>${body}</body></html>`
  );
}

export function print_message(message: MessageBody | null, imagesShown: boolean, doc: Document = document): void {
  if (!message) return;
  const frame = doc.createElement("iframe");
  frame.setAttribute("style", "position:fixed;right:0;bottom:0;width:0;height:0;border:0;");
  // Sandboxed before it is attached: the page reaches its document and prints it; no script runs.
  frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  doc.body.appendChild(frame);
  try {
    const inner = frame.contentDocument;
    const win = frame.contentWindow;
    if (inner && win) {
      write_document(inner, print_document(message, imagesShown));
      win.focus();
      win.print();
    }
  } finally {
    setTimeout(() => frame.remove(), PRINT_CLEANUP_MS);
  }
}

// The documents of the message frames are kept by the page's own server, from which each frame
// loads its message: in the window the shell's scheme, in browser tests the bridge host (with the
// page's token). show_in_frame puts a document, gives its address to the frame, and drops it when
// the frame gives it up.
import { bridgeHostOf } from "../bridge";

const PATH = "/frame-documents";

interface Home {
  base: string;
  headers: Record<string, string>;
}

function home(): Home {
  const host = bridgeHostOf(location);
  if (host) return { base: host.base, headers: { authorization: `Bearer ${host.token}` } };
  return { base: "brindlex://localhost", headers: {} };
}

// Resolves to the document's address; rejects when the server did not take it.
async function put_frame_document(html: string): Promise<string> {
  const { base, headers } = home();
  const res = await fetch(`${base}${PATH}`, { method: "POST", headers, body: html });
  const path = await res.text();
  if (!res.ok || !path.startsWith(`${PATH}/`)) throw new Error(`the frame document was not kept (${res.status})`);
  return `${base}${path}`;
}

function drop_frame_document(address: string): void {
  // A document left behind goes with the oldest beyond the server's bounds.
  void fetch(address, { method: "DELETE", headers: home().headers }).catch(() => undefined);
}

// Loads `doc` into `frame` from the server and returns what gives it up. Without the server the
// frame still shows it, handed over in one piece.
export function show_in_frame(frame: HTMLIFrameElement, doc: string): () => void {
  let address: string | null = null;
  let gone = false;
  put_frame_document(doc).then(
    (a) => {
      if (gone) return drop_frame_document(a);
      address = a;
      frame.src = a;
    },
    () => {
      if (!gone) frame.srcdoc = doc;
    },
  );
  return () => {
    gone = true;
    if (address) drop_frame_document(address);
  };
}

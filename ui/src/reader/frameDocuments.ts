// The documents of the message frames are kept by the page's own server, from which each frame
// loads its message: in the window the shell's scheme, in browser tests the bridge host (with the
// page's token). The page puts a document, gives its address to a frame, and drops it when the
// frame goes.
const PATH = "/frame-documents";

interface Home {
  base: string;
  headers: Record<string, string>;
}

function home(search: string = location.search): Home {
  const q = new URLSearchParams(search);
  const bridge = q.get("bridge");
  if (bridge) return { base: bridge.replace(/\/+$/, ""), headers: { authorization: `Bearer ${q.get("token") ?? ""}` } };
  return { base: "brindlex://localhost", headers: {} };
}

// Resolves to the document's address; rejects when the server did not take it.
export async function put_frame_document(html: string): Promise<string> {
  const { base, headers } = home();
  const res = await fetch(`${base}${PATH}`, { method: "POST", headers, body: html });
  const path = await res.text();
  if (!res.ok || !path.startsWith(`${PATH}/`)) throw new Error(`the frame document was not kept (${res.status})`);
  return `${base}${path}`;
}

export function drop_frame_document(address: string): void {
  // A document left behind goes with the oldest beyond the server's bounds.
  void fetch(address, { method: "DELETE", headers: home().headers }).catch(() => undefined);
}

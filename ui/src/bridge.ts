// The page's one way to the core, the shell and their servers: invoke(name, args),
// shell(operation, args), listen(event, handler) and the message frames' documents
// (keep_frame_document, drop_frame_document) and shown images (keep_frame_images, drop_frame_images);
// no other module touches window.webkit, the shell's
// scheme or the bridge host.
// In the desktop window the calls go to the shell's script message handler; when the page is opened
// with ?bridge=http://127.0.0.1:PORT&token=T (browser tests) they go to the headless bridge host.
// Nothing here logs a call's arguments: they carry account records and typed passwords.
import type {
  ArgsOf,
  CommandName,
  EventName,
  EventPayloads,
  ResultOf,
  ShellArgsOf,
  ShellOperation,
  ShellResultOf,
} from "./commands";
import { errorText } from "./kit/failure";
import { next_task } from "./kit/tasks";

// What the shell's handler answers for every call.
type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

// An event handed to the page: `handlers` are the ids of the page's handlers that the shell
// registered for it (through "event|listen"); a transport that does not name them reaches every
// handler of the event.
export type Deliver = (event: string, payload: unknown, handlers?: number[]) => void;

export interface Transport {
  call(cmd: string, args: unknown): Promise<unknown>;
  // Starts delivering events to `deliver`; called once, on the first listen. Settles once events
  // handed on from then on reach `deliver`.
  subscribe(deliver: Deliver): void | Promise<void>;
  // Puts a frame's document on the page's own server; resolves to its address. A transport without
  // a server lacks these, and the frame takes its document in one piece.
  keepDocument?(html: string): Promise<string>;
  dropDocument?(address: string): void;
  // Hands the shell the remote image addresses of a shown message (one a line), which it fetches
  // for the frame; resolves to the list's address, under which image N is ADDRESS/N. Only the
  // shell's scheme has them.
  keepImages?(urls: string): Promise<string>;
  dropImages?(address: string): void;
}

// What the server at `base` keeps under `path`: POST puts one and answers its path, DELETE drops it.
// One left behind goes with the oldest beyond the server's bounds.
function keptAt(base: string, path: string, headers: Record<string, string>, fetchFn: typeof fetch) {
  return {
    async keep(body: string | Blob): Promise<string> {
      const res = await fetchFn(`${base}${path}`, { method: "POST", headers, body });
      const kept = await res.text();
      if (!res.ok || !kept.startsWith(`${path}/`)) throw new Error(`${path.slice(1)} not kept (${res.status})`);
      return `${base}${kept}`;
    },
    drop(address: string): void {
      void fetchFn(address, { method: "DELETE", headers }).catch(() => undefined);
    },
  };
}

// The frame documents on the server at `base`: the shell's scheme (as the text: WebKit sends no Blob
// to the app's own scheme) or the bridge host (as the bytes of a Blob: a long text given to a
// browser's fetch holds the page for as long as the browser takes to copy it; a Blob's bytes go
// from the browser's own store).
function documentsAt(
  base: string,
  headers: Record<string, string>,
  fetchFn: typeof fetch,
  asBlob: boolean,
): Required<Pick<Transport, "keepDocument" | "dropDocument">> {
  const kept = keptAt(base, "/frame-documents", headers, fetchFn);
  // Its UTF-8 bytes, as the text would have been sent.
  return { keepDocument: async (html) => kept.keep(asBlob ? await blob_in_pieces(html) : html), dropDocument: kept.drop };
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brindlex?: WebKitHandler } };
    // The shell evaluates calls of this function to deliver events in emit order, each with the ids
    // of the handlers registered for it.
    __brindlex_event?: Deliver;
  }
}

function settle(envelope: unknown): unknown {
  let e: Envelope;
  try {
    e = (typeof envelope === "string" ? JSON.parse(envelope) : envelope) as Envelope;
  } catch {
    throw "the shell answered with an unreadable envelope";
  }
  if (e && e.ok === true) return e.value;
  if (e && e.ok === false) throw String(e.error);
  throw "the shell answered with an unreadable envelope";
}

const APP_BASE = "brindlex://localhost";

// The length of a piece of a document handed to the shell, in UTF-16 code units: each costs the
// shell a fresh allocation to read, which grows dearer faster than the piece.
export const DOCUMENT_PIECE = 1 << 18;

// `text` cut into pieces of `size` code units, never between the halves of a surrogate pair (apart,
// each would become U+FFFD): the cut goes one earlier, or one later where that leaves the piece
// empty. One empty piece for an empty text.
export function pieces_of(text: string, size = DOCUMENT_PIECE): string[] {
  const out: string[] = [];
  let at = 0;
  do {
    let end = Math.min(at + size, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += end - 1 > at ? -1 : 1;
    out.push(text.slice(at, end));
    at = end;
  } while (at < text.length);
  return out;
}

// `text` with each lone surrogate replaced by U+FFFD, as its UTF-8 encoding does (ES2024, in every
// engine the page runs in).
function well_formed(text: string): string {
  return (text as string & { toWellFormed(): string }).toWellFormed();
}

function imagesAt(base: string, fetchFn: typeof fetch): Required<Pick<Transport, "keepImages" | "dropImages">> {
  const kept = keptAt(base, "/frame-images", {}, fetchFn);
  return { keepImages: kept.keep, dropImages: kept.drop };
}

export function webkitTransport(win: Window = window, fetchFn: typeof fetch = (input, init) => fetch(input, init)): Transport {
  const call = async (cmd: string, args: unknown): Promise<unknown> => {
    const handler = win.webkit?.messageHandlers?.brindlex;
    if (!handler) throw "the desktop shell is not available";
    let reply: unknown;
    try {
      reply = await handler.postMessage({ cmd, args });
    } catch (e) {
      throw errorText(e);
    }
    return settle(reply);
  };
  const scheme = documentsAt(APP_BASE, {}, fetchFn, false);
  return {
    ...scheme,
    // Through the shell's handler, not a POST to its scheme, in pieces posted at once: WebKit hands
    // the shell many short messages sooner than one long message or a request's body.
    // Made well-formed first, as a text body is (a lone surrogate becomes U+FFFD), so the frame gets
    // the bytes a POST gave; the shell answers the last piece with the document's address. A page
    // without the handler posts it to the scheme.
    async keepDocument(html) {
      if (!win.webkit?.messageHandlers?.brindlex) return scheme.keepDocument(html);
      const pieces = pieces_of(well_formed(html));
      const answers = await Promise.all(
        pieces.map((piece, i) => call("plugin:frame_document|keep", { html: piece, piece: i, pieces: pieces.length })),
      );
      const kept = answers[answers.length - 1];
      if (typeof kept !== "string" || !kept.startsWith("/frame-documents/")) throw new Error("frame-documents not kept");
      return `${APP_BASE}${kept}`;
    },
    ...imagesAt(APP_BASE, fetchFn),
    call,
    subscribe(deliver) {
      win.__brindlex_event = deliver;
    },
  };
}

// Server-sent events over fetch, so the bearer token can go in a header. `opened` is called once the
// stream is open (or could not be opened).
async function readEvents(
  base: string,
  token: string,
  deliver: Deliver,
  fetchFn: typeof fetch,
  opened: () => void,
): Promise<void> {
  let res: Response;
  try {
    res = await fetchFn(`${base}/events`, { headers: { authorization: `Bearer ${token}` } });
  } finally {
    opened();
  }
  if (!res.ok || !res.body) return;
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    buffer += decoder.decode(value, { stream: true });
    let end: number;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const data = block
        .split("\n")
        .filter((l) => l.startsWith("data:"))
        .map((l) => l.slice(5).replace(/^ /, ""))
        .join("\n");
      if (!data) continue;
      try {
        const msg = JSON.parse(data) as { event: string; payload: unknown; handlers?: unknown };
        const handlers = Array.isArray(msg.handlers) ? msg.handlers.filter((h) => typeof h === "number") : undefined;
        deliver(msg.event, msg.payload, handlers);
      } catch {
        // A malformed event is dropped; the page catches up through its next reads.
      }
    }
  }
}

// The browser encodes a long text in one piece far slower than in pieces (some 20 MB/s on a loaded
// machine, in the task that asks for it): a frame document is encoded a piece a task, so that the
// page answers in between.
export const TEXT_PIECE = 128 * 1024;

// The UTF-8 of `text` as a Blob, a piece encoded per task; the same bytes as new Blob([text]).
export async function blob_in_pieces(text: string, pause: () => Promise<void> = next_task, piece = TEXT_PIECE): Promise<Blob> {
  const parts: Blob[] = [];
  for (const [i, part] of pieces_of(text, piece).entries()) {
    if (i > 0) await pause();
    parts.push(new Blob([part]));
  }
  return new Blob(parts);
}

export function httpTransport(base: string, token: string, fetchFn: typeof fetch = fetch): Transport {
  return {
    ...documentsAt(base, { authorization: `Bearer ${token}` }, fetchFn, true),
    async call(cmd, args) {
      let res: Response;
      try {
        res = await fetchFn(`${base}/invoke`, {
          method: "POST",
          headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (e) {
        throw errorText(e);
      }
      let envelope: unknown;
      try {
        envelope = await res.json();
      } catch {
        throw `bridge host answered ${res.status}`;
      }
      return settle(envelope);
    },
    subscribe(deliver) {
      // The host answers the stream's headers once it has taken the stream in: from then on no event
      // registered after this can miss it.
      return new Promise<void>((opened) => {
        void readEvents(base, token, deliver, fetchFn, opened).catch(() => undefined);
      });
    },
  };
}

// The headless bridge host the page was opened with (?bridge=…&token=…), if any.
function bridgeHostOf(location: { search: string }): { base: string; token: string } | null {
  const q = new URLSearchParams(location.search);
  const bridge = q.get("bridge");
  return bridge ? { base: bridge.replace(/\/+$/, ""), token: q.get("token") ?? "" } : null;
}

export function transportFor(location: { search: string }, win: Window = window): Transport {
  const host = bridgeHostOf(location);
  return host ? httpTransport(host.base, host.token) : webkitTransport(win);
}

type Handler = (payload: unknown) => void;

export class Bridge {
  // The page's handlers by the id it gives the shell with each registration.
  private handlers = new Map<number, { event: string; handler: Handler }>();
  private nextHandler = 0;
  private subscribed: Promise<void> | undefined;

  constructor(private transport: Transport) {}

  // Resolves with the command's JSON result; rejects with the error text, unchanged.
  invoke<C extends CommandName>(name: C, args: ArgsOf<C>): Promise<ResultOf<C>> {
    return this.transport.call(name, args) as Promise<ResultOf<C>>;
  }

  // Calls of the shell's own operations, sent as "plugin:window|minimize".
  shell<O extends ShellOperation>(op: O, args: ShellArgsOf<O>): Promise<ShellResultOf<O>> {
    return this.transport.call(`plugin:${op}`, args) as Promise<ShellResultOf<O>>;
  }

  // Registers the handler with the shell's "event|listen" (events of any source) and resolves to the
  // operation that ends it, which calls "event|unlisten". The shell hands each event only to the
  // handlers registered for it; one that refuses the registration leaves the handler unreached.
  listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<() => void> {
    this.subscribed ??= Promise.resolve(
      this.transport.subscribe((ev, payload, ids) => this.deliver(ev, payload, ids)),
    ).catch(() => undefined);
    const id = ++this.nextHandler;
    this.handlers.set(id, { event, handler: handler as Handler });
    const local = () => {
      this.handlers.delete(id);
    };
    return this.subscribed
      .then(() => this.shell("event|listen", { event, target: { kind: "Any" }, handler: id }))
      .then(
        (eventId) => () => {
          if (!this.handlers.delete(id)) return;
          this.shell("event|unlisten", { event, eventId }).catch(() => undefined);
        },
        (e: unknown) => {
          console.error(`listening to ${event} was refused:`, errorText(e));
          local();
          return local;
        },
      );
  }

  // Resolves to the address the frame loads the document from; rejects when no server took it.
  keepDocument(html: string): Promise<string> {
    if (!this.transport.keepDocument) return Promise.reject(new Error("no server keeps frame documents"));
    return this.transport.keepDocument(html);
  }

  dropDocument(address: string): void {
    this.transport.dropDocument?.(address);
  }

  // Resolves to the address of the image list; rejects when no server fetches images.
  keepImages(urls: readonly string[]): Promise<string> {
    if (!this.transport.keepImages) return Promise.reject(new Error("no server fetches frame images"));
    return this.transport.keepImages(urls.join("\n"));
  }

  dropImages(address: string): void {
    this.transport.dropImages?.(address);
  }

  private deliver(event: string, payload: unknown, ids?: number[]) {
    // A handler named twice (the bridge host serves several pages, whose ids may repeat) runs once.
    const targets = ids
      ? [...new Set(ids)].map((id) => this.handlers.get(id)).filter((t) => t?.event === event)
      : [...this.handlers.values()].filter((t) => t.event === event);
    for (const t of targets) {
      try {
        t!.handler(payload);
      } catch (e) {
        // One failing listener must not starve the others; the payload is not logged.
        console.error(`listener of ${event} failed:`, errorText(e));
      }
    }
  }
}

let shared: Bridge | undefined;
function bridge(): Bridge {
  return (shared ??= new Bridge(transportFor(window.location)));
}

// Replaces the transport of the page's bridge (tests record calls here, at the seam); listeners
// registered before are dropped with the old bridge.
export function setTransport(transport: Transport): void {
  shared = new Bridge(transport);
}

export function invoke<C extends CommandName>(name: C, args: ArgsOf<C>): Promise<ResultOf<C>> {
  return bridge().invoke(name, args);
}

export function shell<O extends ShellOperation>(op: O, args: ShellArgsOf<O>): Promise<ShellResultOf<O>> {
  return bridge().shell(op, args);
}

export function listen<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<() => void> {
  return bridge().listen(event, handler);
}

export function keep_frame_document(html: string): Promise<string> {
  return bridge().keepDocument(html);
}

export function drop_frame_document(address: string): void {
  bridge().dropDocument(address);
}

export function keep_frame_images(urls: readonly string[]): Promise<string> {
  return bridge().keepImages(urls);
}

export function drop_frame_images(address: string): void {
  bridge().dropImages(address);
}

// The page's one way to the core and the shell: invoke(name, args), shell(operation, args) and
// listen(event, handler); no other module touches window.webkit or the bridge host.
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

// What the shell's handler answers for every call.
type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

export interface Transport {
  call(cmd: string, args: unknown): Promise<unknown>;
  // Starts delivering events to `deliver`; called once, on the first listen.
  subscribe(deliver: (event: string, payload: unknown) => void): void;
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brindlex?: WebKitHandler } };
    // The shell evaluates calls of this function to deliver events in emit order.
    __brindlex_event?: (event: string, payload: unknown) => void;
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

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function webkitTransport(win: Window = window): Transport {
  return {
    async call(cmd, args) {
      const handler = win.webkit?.messageHandlers?.brindlex;
      if (!handler) throw "the desktop shell is not available";
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd, args });
      } catch (e) {
        throw errorText(e);
      }
      return settle(reply);
    },
    subscribe(deliver) {
      win.__brindlex_event = deliver;
    },
  };
}

// Server-sent events over fetch, so the bearer token can go in a header.
async function readEvents(
  base: string,
  token: string,
  deliver: (event: string, payload: unknown) => void,
  fetchFn: typeof fetch,
): Promise<void> {
  const res = await fetchFn(`${base}/events`, { headers: { authorization: `Bearer ${token}` } });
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
        const msg = JSON.parse(data) as { event: string; payload: unknown };
        deliver(msg.event, msg.payload);
      } catch {
        // A malformed event is dropped; the page catches up through its next reads.
      }
    }
  }
}

export function httpTransport(base: string, token: string, fetchFn: typeof fetch = fetch): Transport {
  return {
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
      void readEvents(base, token, deliver, fetchFn).catch(() => undefined);
    },
  };
}

export function transportFor(location: { search: string }, win: Window = window): Transport {
  const q = new URLSearchParams(location.search);
  const bridge = q.get("bridge");
  if (bridge) return httpTransport(bridge.replace(/\/+$/, ""), q.get("token") ?? "");
  return webkitTransport(win);
}

type Handler = (payload: unknown) => void;

export class Bridge {
  private listeners = new Map<string, Set<Handler>>();
  private subscribed = false;

  constructor(private transport: Transport) {}

  // Resolves with the command's JSON result; rejects with the error text, unchanged.
  invoke<C extends CommandName>(name: C, args: ArgsOf<C>): Promise<ResultOf<C>> {
    return this.transport.call(name, args) as Promise<ResultOf<C>>;
  }

  // Calls of the shell's own operations, sent as "plugin:window|minimize".
  shell<O extends ShellOperation>(op: O, args: ShellArgsOf<O>): Promise<ShellResultOf<O>> {
    return this.transport.call(`plugin:${op}`, args) as Promise<ShellResultOf<O>>;
  }

  listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<() => void> {
    if (!this.subscribed) {
      this.subscribed = true;
      this.transport.subscribe((ev, payload) => this.deliver(ev, payload));
    }
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const h = handler as Handler;
    set.add(h);
    return Promise.resolve(() => {
      set.delete(h);
    });
  }

  private deliver(event: string, payload: unknown) {
    for (const h of [...(this.listeners.get(event) ?? [])]) {
      try {
        h(payload);
      } catch (e) {
        // One failing listener must not starve the others; the payload is not logged.
        console.error(`listener of ${event} failed:`, e instanceof Error ? e.message : String(e));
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

// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { blob_in_pieces, Bridge, DOCUMENT_PIECE, httpTransport, transportFor, webkitTransport } from "./bridge";
import { blob_bytes, blob_text } from "./test/blob";

function fakeWindow(reply: (message: unknown) => Promise<unknown>) {
  const posted: unknown[] = [];
  const win = {
    webkit: {
      messageHandlers: {
        brindlex: {
          postMessage: (m: unknown) => {
            posted.push(m);
            return reply(m);
          },
        },
      },
    },
  } as unknown as Window;
  return { win, posted };
}

describe("invoke through the desktop shell", () => {
  const cases: { name: string; reply: () => Promise<unknown>; resolves?: unknown; rejects?: string }[] = [
    {
      name: "a value",
      reply: async () => JSON.stringify({ ok: true, value: { running: false, port: null, token: null, url: null } }),
      resolves: { running: false, port: null, token: null, url: null },
    },
    { name: "null", reply: async () => JSON.stringify({ ok: true, value: null }), resolves: null },
    {
      name: "the core's error text, as a plain string",
      reply: async () => JSON.stringify({ ok: false, error: "対象のアクションが見つかりません" }),
      rejects: "対象のアクションが見つかりません",
    },
    {
      name: "a handler failure, as its message",
      reply: () => Promise.reject(new Error("handler gone")),
      rejects: "handler gone",
    },
  ];
  for (const c of cases) {
    it(`settles with ${c.name}`, async () => {
      const { win, posted } = fakeWindow(c.reply);
      const bridge = new Bridge(webkitTransport(win));
      const p = bridge.invoke("reject_action", { id: "x" });
      expect(posted).toEqual([{ cmd: "reject_action", args: { id: "x" } }]);
      if (c.rejects !== undefined) await expect(p).rejects.toBe(c.rejects);
      else await expect(p).resolves.toEqual(c.resolves);
    });
  }

  it("rejects when no shell is there", async () => {
    const bridge = new Bridge(webkitTransport({} as Window));
    await expect(bridge.invoke("mcp_status", {})).rejects.toBe("the desktop shell is not available");
  });
});

// A shell that registers listeners as the real one does: ids from 1, unlisten answers null.
function listeningShell() {
  let next = 0;
  return fakeWindow(async (m) => {
    const { cmd } = m as { cmd: string };
    if (cmd === "plugin:event|listen") return JSON.stringify({ ok: true, value: ++next });
    return JSON.stringify({ ok: true, value: null });
  });
}

describe("events", () => {
  it("are registered with the shell's listen, in order, and unlistened with the id it gave", async () => {
    const { win, posted } = listeningShell();
    const bridge = new Bridge(webkitTransport(win));
    const stops = await Promise.all([
      bridge.listen("mcp:create-draft", () => undefined),
      bridge.listen("mcp:pending-changed", () => undefined),
      bridge.listen("mcp:activity", () => undefined),
    ]);
    expect(posted).toEqual(
      ["mcp:create-draft", "mcp:pending-changed", "mcp:activity"].map((event, i) => ({
        cmd: "plugin:event|listen",
        args: { event, target: { kind: "Any" }, handler: i + 1 },
      })),
    );
    posted.length = 0;
    stops.forEach((stop) => stop());
    stops[0]();
    expect(posted).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "mcp:create-draft", eventId: 1 } },
      { cmd: "plugin:event|unlisten", args: { event: "mcp:pending-changed", eventId: 2 } },
      { cmd: "plugin:event|unlisten", args: { event: "mcp:activity", eventId: 3 } },
    ]);
  });

  it("reach only the handlers the shell names, in its order, until they unlisten", async () => {
    const { win } = listeningShell();
    const bridge = new Bridge(webkitTransport(win));
    const seen: string[] = [];
    const stopA = await bridge.listen("mcp:activity", (p) => seen.push(`a:${JSON.stringify(p)}`));
    await bridge.listen("mcp:pending-changed", () => seen.push("pending"));
    await bridge.listen("mcp:activity", () => seen.push("b"));
    const deliver = win.__brindlex_event!;
    deliver("mcp:activity", { id: "1" }, [3, 1]);
    deliver("mcp:pending-changed", null, [2]);
    deliver("mcp:activity", { id: "x" }, []); // nobody registered
    deliver("mcp:activity", { id: "y" }, [2]); // a handler of another event
    deliver("mcp:activity", { id: "z" }, [99]); // a handler this page never had
    deliver("mcp:pending-changed", null, [2, 2]); // named twice: runs once
    stopA();
    deliver("mcp:activity", { id: "2" }, [1, 3]);
    expect(seen).toEqual(["b", 'a:{"id":"1"}', "pending", "pending", "b"]);
  });

  it("leave a handler unreached when the shell refuses to register it", async () => {
    const { win } = fakeWindow(async (m) =>
      (m as { cmd: string }).cmd === "plugin:event|listen"
        ? JSON.stringify({ ok: false, error: "event|listen not allowed on window main" })
        : JSON.stringify({ ok: true, value: null }),
    );
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const bridge = new Bridge(webkitTransport(win));
    const seen: unknown[] = [];
    const stop = await bridge.listen("mcp:activity", (p) => seen.push(p));
    win.__brindlex_event!("mcp:activity", 1, [1]);
    win.__brindlex_event!("mcp:activity", 2);
    stop();
    expect(seen).toEqual([]);
    expect(spy).toHaveBeenCalled();
    spy.mockRestore();
  });

  it("keep flowing when one listener throws", async () => {
    const { win } = listeningShell();
    const bridge = new Bridge(webkitTransport(win));
    const seen: number[] = [];
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await bridge.listen("mcp:activity", () => {
      throw new Error("boom");
    });
    await bridge.listen("mcp:activity", () => seen.push(1));
    win.__brindlex_event!("mcp:activity", null, [1, 2]);
    expect(seen).toEqual([1]);
    spy.mockRestore();
  });
});

describe("the headless bridge host", () => {
  function sseResponse(chunks: string[]) {
    const enc = new TextEncoder();
    return new Response(
      new ReadableStream({
        start(c) {
          for (const ch of chunks) c.enqueue(enc.encode(ch));
          c.close();
        },
      }),
      { status: 200 },
    );
  }

  it("posts the call with the token and settles like the shell", async () => {
    const calls: { url: string; init?: RequestInit }[] = [];
    const fetchFn = (async (url: string, init?: RequestInit) => {
      calls.push({ url, init });
      const body = JSON.parse(String(init?.body));
      if (body.cmd === "Foo") return Response.json({ ok: false, error: "Command Foo not found" });
      return Response.json({ ok: true, value: [] });
    }) as typeof fetch;
    const bridge = new Bridge(httpTransport("http://127.0.0.1:9", "T0K", fetchFn));
    await expect(bridge.invoke("get_activity_log", {})).resolves.toEqual([]);
    await expect(bridge.invoke("Foo" as "mcp_status", {})).rejects.toBe("Command Foo not found");
    expect(calls[0].url).toBe("http://127.0.0.1:9/invoke");
    expect(calls[0].init?.method).toBe("POST");
    expect(new Headers(calls[0].init?.headers).get("authorization")).toBe("Bearer T0K");
    expect(JSON.parse(String(calls[0].init?.body))).toEqual({ cmd: "get_activity_log", args: {} });
  });

  it("delivers server-sent events split across chunks, in order, to the handlers named, skipping malformed ones", async () => {
    let eventsAuth: string | null = null;
    const order: string[] = [];
    let next = 0;
    const fetchFn = (async (url: string, init?: RequestInit) => {
      if (url.endsWith("/invoke")) {
        order.push(JSON.parse(String(init?.body)).cmd);
        return Response.json({ ok: true, value: ++next });
      }
      order.push("events");
      eventsAuth = new Headers(init?.headers).get("authorization");
      expect(url).toBe("http://127.0.0.1:9/events");
      return sseResponse([
        'data: {"event":"mcp:pending-changed","pay',
        'load":null,"handlers":[1]}\n\ndata: not json\n\n',
        'data: {"event":"mcp:activity","payload":{"id":"7"},"handlers":[2]}\n\n',
        'data: {"event":"mcp:activity","payload":{"id":"8"},"handlers":[1]}\n\n',
      ]);
    }) as typeof fetch;
    const bridge = new Bridge(httpTransport("http://127.0.0.1:9", "T0K", fetchFn));
    const seen: unknown[] = [];
    await Promise.all([
      bridge.listen("mcp:pending-changed", (p) => seen.push(["pending", p])),
      bridge.listen("mcp:activity", (p) => seen.push(["activity", p])),
    ]);
    // The stream is open before the host is asked to register anything, so nothing registered is missed.
    expect(order).toEqual(["events", "plugin:event|listen", "plugin:event|listen"]);
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(seen).toEqual([
      ["pending", null],
      ["activity", { id: "7" }],
    ]);
    expect(eventsAuth).toBe("Bearer T0K");
  });

  it("answers an unreadable envelope with the host's status", async () => {
    const fetchFn = (async () => new Response("<html>not json", { status: 502 })) as unknown as typeof fetch;
    await expect(new Bridge(httpTransport("http://127.0.0.1:9", "T0K", fetchFn)).invoke("mcp_status", {})).rejects.toBe("bridge host answered 502");
  });

  it("is chosen by the page address", async () => {
    const fetchFn = vi.fn(async () => Response.json({ ok: true, value: 1 }));
    vi.stubGlobal("fetch", fetchFn);
    const t = transportFor({ search: "?bridge=http://127.0.0.1:4321/&token=abc" });
    await t.call("mcp_status", {});
    expect(fetchFn).toHaveBeenCalledWith("http://127.0.0.1:4321/invoke", expect.anything());
    vi.unstubAllGlobals();
  });
});

describe("the message frames' documents", () => {
  // A server that keeps what is posted as document 1 (or refuses it) and records every request.
  function documentServer(status = 200) {
    const calls: { url: string; method?: string; auth: string | null; body?: unknown }[] = [];
    const fetchFn = (async (url: string, init?: RequestInit) => {
      // A document goes as bytes, whose text is the document.
      const body = init?.body instanceof Blob ? await blob_text(init.body) : init?.body;
      calls.push({ url, method: init?.method, auth: new Headers(init?.headers).get("authorization"), body });
      return new Response(init?.method === "POST" && status === 200 ? "/frame-documents/1" : "", { status });
    }) as typeof fetch;
    return { calls, fetchFn };
  }

  it.each([
    ["the shell's scheme by a page without its handler", (f: typeof fetch) => webkitTransport({} as Window, f), "brindlex://localhost", null],
    ["the bridge host", (f: typeof fetch) => httpTransport("http://127.0.0.1:9", "T0K", f), "http://127.0.0.1:9", "Bearer T0K"],
  ])("are kept and dropped on %s", async (_, transport, base, auth) => {
    const { calls, fetchFn } = documentServer();
    const bridge = new Bridge(transport(fetchFn));
    await expect(bridge.keepDocument("<p>long</p>")).resolves.toBe(`${base}/frame-documents/1`);
    bridge.dropDocument(`${base}/frame-documents/1`);
    expect(calls).toEqual([
      { url: `${base}/frame-documents`, method: "POST", auth, body: "<p>long</p>" },
      { url: `${base}/frame-documents/1`, method: "DELETE", auth, body: undefined },
    ]);
  });

  // The document goes as bytes, not as the text itself: they are its UTF-8, byte for byte, whatever
  // it holds (a lone surrogate becomes U+FFFD, as it would in a text body).
  it("go as the UTF-8 bytes of the document, byte for byte", async () => {
    const sent: Blob[] = [];
    const fetchFn = (async (_url: string, init?: RequestInit) => {
      sent.push(init?.body as Blob);
      return new Response("/frame-documents/1");
    }) as typeof fetch;
    const doc = `<!DOCTYPE html><p>議事録 ✉ \u{1F4E8} &amp; \u00e9</p>\r\n<p>${"x".repeat(40_000)}</p>\ud800`;
    await new Bridge(httpTransport("http://127.0.0.1:9", "T0K", fetchFn)).keepDocument(doc);
    expect(sent[0]).toBeInstanceOf(Blob);
    expect(Array.from(await blob_bytes(sent[0]))).toEqual(Array.from(new TextEncoder().encode(doc)));
    expect(await blob_text(sent[0])).toBe(doc.replace("\ud800", "\ufffd"));
  });

  // The shell as the window's handler is: pieces in turn, the last answered with the address.
  function pieceShell(refusal?: string) {
    let text = "";
    let next = 0;
    const { win, posted } = fakeWindow(async (m) => {
      const { cmd, args } = m as { cmd: string; args: { html: string; piece: number; pieces: number } };
      if (refusal) return JSON.stringify({ ok: false, error: refusal });
      expect(cmd).toBe("plugin:frame_document|keep");
      expect(args.piece).toBe(next);
      text += args.html;
      next = args.piece + 1;
      return JSON.stringify({ ok: true, value: next === args.pieces ? "/frame-documents/1" : null });
    });
    return { win, posted, kept: () => text };
  }

  it("go to the window's shell through its handler, in pieces that join to the document", async () => {
    const { calls, fetchFn } = documentServer();
    const shell = pieceShell();
    const bridge = new Bridge(webkitTransport(shell.win, fetchFn));
    // An astral emoji across the first cut, Japanese text, and a lone surrogate, which goes as U+FFFD
    // as in a text body.
    const doc = `${"x".repeat(DOCUMENT_PIECE - 1)}\u{1F4E8}<p>議事録 ✉ &amp; \u00e9</p>\r\n${"あ".repeat(DOCUMENT_PIECE)}\ud800<p>end</p>`;
    await expect(bridge.keepDocument(doc)).resolves.toBe("brindlex://localhost/frame-documents/1");
    const pieces = (shell.posted as { args: { html: string; pieces: number } }[]).map((m) => m.args);
    expect(pieces.map((p) => p.pieces)).toEqual([3, 3, 3]);
    expect(pieces[0].html).toBe("x".repeat(DOCUMENT_PIECE - 1));
    // Its UTF-8 is the document's as a text body gives it; compared whole (a diff of megabytes
    // would not end in time).
    const want = doc.replace("\ud800", "\ufffd");
    expect(shell.kept().length).toBe(want.length);
    expect(shell.kept() === want).toBe(true);
    bridge.dropDocument("brindlex://localhost/frame-documents/1");
    expect(calls).toEqual([{ url: "brindlex://localhost/frame-documents/1", method: "DELETE", auth: null, body: undefined }]);
  });

  it.each([
    ["a short document", "<p>short</p>", 1],
    ["an empty one", "", 1],
    ["one of exactly a piece", "y".repeat(DOCUMENT_PIECE), 1],
  ])("go to the window's shell as %s in one piece", async (_, doc, count) => {
    const shell = pieceShell();
    await expect(new Bridge(webkitTransport(shell.win)).keepDocument(doc)).resolves.toBe("brindlex://localhost/frame-documents/1");
    expect(shell.posted).toHaveLength(count);
    expect(shell.kept()).toBe(doc);
  });

  it("are refused when the window's shell refuses a piece", async () => {
    const shell = pieceShell("frame_document|keep not allowed on window main");
    await expect(new Bridge(webkitTransport(shell.win)).keepDocument("<p>x</p>")).rejects.toBe(
      "frame_document|keep not allowed on window main",
    );
  });

  // Encoded a piece at a time, wherever a piece ends: between the halves of a surrogate pair, after
  // a lone one, at the end.
  it("are encoded in pieces to the bytes the whole text gives", async () => {
    const doc = `a\u{1F4E8}b\ud800c\u{1F4E8}\udc00議\u{1F4E8}`;
    const whole = Array.from(new TextEncoder().encode(doc));
    for (const piece of [1, 2, 3, 4, 5, doc.length]) {
      let pauses = 0;
      const blob = await blob_in_pieces(doc, async () => void pauses++, piece);
      expect(Array.from(await blob_bytes(blob)), `pieces of ${piece}`).toEqual(whole);
      // A piece a character (a high surrogate with what follows it), or the whole in one.
      if (piece === 1 || piece === doc.length) expect(pauses).toBe(piece === 1 ? 7 : 0);
    }
    expect((await blob_in_pieces("", async () => undefined)).size).toBe(0);
  });

  it("the shell's scheme alone fetches shown images, from one list a message", async () => {
    const calls: { url: string; method?: string; body?: unknown }[] = [];
    const fetchFn = (async (url: string, init?: RequestInit) => {
      calls.push({ url, method: init?.method, body: init?.body });
      return new Response(init?.method === "POST" ? "/frame-images/1" : "", { status: 200 });
    }) as typeof fetch;
    const bridge = new Bridge(webkitTransport(fakeWindow(async () => null).win, fetchFn));
    await expect(bridge.keepImages(["https://x.test/a.png", "http://y.test/b.gif"])).resolves.toBe("brindlex://localhost/frame-images/1");
    bridge.dropImages("brindlex://localhost/frame-images/1");
    expect(calls).toEqual([
      { url: "brindlex://localhost/frame-images", method: "POST", body: "https://x.test/a.png\nhttp://y.test/b.gif" },
      { url: "brindlex://localhost/frame-images/1", method: "DELETE", body: undefined },
    ]);
    await expect(new Bridge(httpTransport("http://127.0.0.1:9", "T0K", fetchFn)).keepImages(["https://x.test/a.png"])).rejects.toThrow();
  });

  it("are refused by a server that does not keep them, and by a transport without one", async () => {
    const { fetchFn } = documentServer(401);
    await expect(new Bridge(httpTransport("http://127.0.0.1:9", "T0K", fetchFn)).keepDocument("<p/>")).rejects.toThrow("frame-documents not kept (401)");
    const bare = new Bridge({ call: async () => null, subscribe: () => undefined });
    await expect(bare.keepDocument("<p/>")).rejects.toThrow();
    expect(() => bare.dropDocument("brindlex://localhost/frame-documents/1")).not.toThrow();
  });
});

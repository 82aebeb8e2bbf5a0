import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MessageBody } from "../commands";
import { I18nProvider } from "../i18n";
import { blob_text } from "../test/blob";
import { folder } from "../test/fakeCore";
import { ONE_PIECE } from "./frameDocuments";
import { frame_document, frame_head, REWRITE_PIECE } from "./html";
import { MessageView, type MessageViewProps } from "./MessageView";
import { print_document, print_message, PRINT_CLEANUP_MS } from "./print";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const body = (over: Partial<MessageBody> = {}): MessageBody => ({
  uid: 1,
  subject: "Hello",
  from_name: "Ann Lee",
  from_addr: "ann@example.org",
  to: "me@example.org",
  cc: "",
  date: "",
  message_id: null,
  html: null,
  text: "plain text",
  attachments: [],
  ...over,
});

function show(over: Partial<MessageViewProps> = {}) {
  const p: MessageViewProps = {
    message: body(),
    loading: false,
    folders: [folder("Work.Old", { display_name: "Work.Old", delimiter: "." }), folder("Junk")],
    onMove: vi.fn(),
    onSnooze: vi.fn(),
    onSaveAttachment: vi.fn(),
    ...over,
  };
  const r = render(
    <I18nProvider>
      <MessageView {...p} />
    </I18nProvider>,
  );
  const again = (q: Partial<MessageViewProps>) =>
    r.rerender(
      <I18nProvider>
        <MessageView {...p} {...q} />
      </I18nProvider>,
    );
  return { p, again };
}
const frame = () => document.querySelector<HTMLIFrameElement>(".mv-iframe");
// The documents the page has put on its server and not dropped, by address.
const documents = new Map<string, string>();
// The image lists the page has handed the shell and not dropped, by address; only while
// `imagesFetched` (the shell's scheme), else the server refuses them as the bridge host does.
const imageLists = new Map<string, string[]>();
let imagesFetched = false;
let made = 0;
// Documents handed to the server, counted as the page hands them over.
let posted = 0;
let serverDown = false;
beforeEach(() => {
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    if (serverDown) throw new TypeError("Load failed");
    if (url.endsWith("/frame-images")) {
      if (!imagesFetched) return new Response("", { status: 404 });
      const path = `/frame-images/${String(++made).padStart(32, "0")}`;
      imageLists.set(`brindlex://localhost${path}`, String(init?.body).split("\n"));
      return new Response(path);
    }
    if (init?.method === "DELETE" && imageLists.delete(url)) return new Response(null, { status: 204 });
    if (init?.method === "POST") {
      posted++;
      const path = `/frame-documents/${String(++made).padStart(32, "0")}`;
      documents.set(`brindlex://localhost${path}`, typeof init.body === "string" ? init.body : await blob_text(init.body as Blob));
      return new Response(path);
    }
    if (init?.method === "DELETE") documents.delete(url);
    return new Response(null, { status: 204 });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  documents.clear();
  imageLists.clear();
  imagesFetched = false;
  serverDown = false;
  posted = 0;
});
// Until the page's requests to its server are answered: a long document is made and handed over in
// tasks after the commit, and the stand-in server reads its bytes in one more.
const settled = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
// Until the next frame has been painted.
const painted = () => act(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
// The document of the shown frame, from the server or as its srcdoc.
const shown = () => documents.get(frame()?.getAttribute("src") ?? "") ?? frame()?.getAttribute("srcdoc") ?? "";
// An in-document link: such a document is served, as its anchors scroll only under an address.
const ANCHOR = `<a href="#top">top</a>`;

describe("MessageView", () => {
  it.each([
    ["html", body({ html: "<p>hi</p>" }), "frame", "<p>hi</p>"],
    ["text only", body({ html: null, text: "line" }), "text", "line"],
    ["empty html", body({ html: "", text: "fallback" }), "text", "fallback"],
    ["neither", body({ html: null, text: null }), "text", "(no body)"],
    ["empty text", body({ html: "", text: "" }), "text", "(no body)"],
  ])("%s", async (_n, message, kind, content) => {
    show({ message });
    await settled();
    if (kind === "frame") {
      // No script, no form, no pop-up, no same-origin access.
      expect(frame()?.getAttribute("sandbox")).toBe("");
      expect(frame()?.title).toBe("Message body");
      expect(shown()).toContain(content);
    } else {
      expect(frame()).toBeNull();
      expect(document.querySelector(".mv-text")?.textContent).toBe(content);
    }
  });

  it("blocks remote images until asked, for this message only", async () => {
    const html = `<img src="https://x.test/a.png"><a href="https://x.test/" target="_blank">x</a>`;
    const { again } = show({ message: body({ html }) });
    await settled();
    expect(shown()).toBe(`${frame_head(false)}<img data-blocked-src="https://x.test/a.png"><a href="https://x.test/" data-blocked-target="_blank">x</a>`);
    fireEvent.click(screen.getByText("Show images"));
    expect(document.querySelector(".mv-remote-banner")).toBeNull();
    await settled();
    expect(shown()).toBe(`${frame_head(true)}<img src="https://x.test/a.png"><a href="https://x.test/" data-blocked-target="_blank">x</a>`);
    again({ message: body({ uid: 2, html }) });
    expect(document.querySelector(".mv-remote-banner")).not.toBeNull();
  });

  it("has the shell fetch shown images, each address once, and drops them with the message", async () => {
    imagesFetched = true;
    const html =
      `<img src="https://x.test/a.png?w=1&amp;h=2" srcset="https://x.test/a@2x.png 2x"><p>text</p>` +
      `<img alt="again" src='https://x.test/a.png?w=1&h=2'><img src="https://x.test/b.png"><img src="data:image/gif;base64,R0lGOD">`;
    const { again } = show({ message: body({ html }) });
    await settled();
    fireEvent.click(screen.getByText("Show images"));
    await settled();
    const [[address, urls]] = [...imageLists];
    expect(urls).toEqual(["https://x.test/a.png?w=1&h=2", "https://x.test/a@2x.png", "https://x.test/b.png"]);
    const doc = shown();
    expect(doc.startsWith(frame_head(true, "brindlex://localhost"))).toBe(true);
    const parsedBody = (html: string) => new DOMParser().parseFromString(html, "text/html").body.innerHTML;
    expect(parsedBody(doc)).toBe(
      parsedBody(
        `<img src="${address}/0" srcset="${address}/1 2x"><p>text</p>` +
          `<img alt="again" src="${address}/0"><img src="${address}/2"><img src="data:image/gif;base64,R0lGOD">`,
      ),
    );
    // Images come only from the shell, never straight from their hosts.
    expect(doc).toContain("img-src data: brindlex://localhost;");
    again({ message: null, loading: true });
    expect(imageLists.size, "the images go with the message").toBe(0);
  });

  it("drops an image list the shell keeps after the message was left", async () => {
    imagesFetched = true;
    const { again } = show({ message: body({ html: `<img src="https://x.test/a.png">` }) });
    await settled();
    fireEvent.click(screen.getByText("Show images"));
    again({ message: body({ uid: 2, html: "<p>next</p>" }) });
    await settled();
    await settled();
    expect(imageLists.size).toBe(0);
    expect(shown()).toContain("<p>next</p>");
  });

  it("loads each message into a spare frame made after the previous one was painted", async () => {
    const spare = () => document.querySelector<HTMLIFrameElement>(".mv-iframe-idle");
    const html = `<img src="https://x.test/a.png"><p>first</p>${ANCHOR}`;
    const first = body({ html });
    const { again } = show({ message: first });
    const a = frame();
    // An empty frame of an empty sandbox, hidden, beside the message's.
    const kept = document.querySelector<HTMLIFrameElement>(".mv-iframe-kept");
    expect([kept?.getAttribute("sandbox"), kept?.getAttribute("srcdoc"), kept?.style.display]).toEqual(["", "", "none"]);
    await settled();
    expect(shown()).toContain("<p>first</p>");
    await painted();
    const ready = spare();
    expect(ready?.style.display).toBe("none");
    expect(ready?.getAttribute("sandbox")).toBe("");
    expect(ready?.hasAttribute("src")).toBe(false);
    // Opening the next: the old frame is hidden and its document given up at once, the spare waits.
    // Tearing the old frame down would hold up the next answer: it goes once the next message has
    // loaded and been painted.
    again({ message: null, loading: true });
    expect(frame()).toBeNull();
    expect(a?.className).toBe("mv-iframe-left");
    expect(documents.size, "the message's document goes with its frame").toBe(0);
    expect(spare()).toBe(ready);
    expect(document.querySelector(".message-view.empty")?.textContent).toBe("Loading…");
    await painted();
    expect(a?.isConnected, "kept while the next message is on its way").toBe(true);
    again({ message: body({ uid: 2, html: "<p>second</p>" }), loading: false });
    expect(frame()).toBe(ready);
    expect(ready?.style.display).toBe("");
    await settled();
    expect(shown()).toContain("<p>second</p>");
    expect(a?.isConnected, "kept until the next message has loaded").toBe(true);
    act(() => void ready?.dispatchEvent(new Event("load")));
    await painted();
    await painted();
    expect(a?.isConnected).toBe(false);
    // Showing images loads a fresh frame too; the same message opened again starts blocked.
    again({ message: first });
    fireEvent.click(screen.getByText("Show images"));
    await settled();
    expect(shown()).toContain(`<img src="https://x.test/a.png">`);
    again({ message: null, loading: true });
    again({ message: body({ html }), loading: false });
    await settled();
    expect(shown()).toContain(`data-blocked-src="https://x.test/a.png"`);
    expect(document.querySelector(".mv-remote-banner")).not.toBeNull();
    // Its document loaded (jsdom's own load of a new frame's empty document may come before or after
    // the address is set).
    act(() => void frame()?.dispatchEvent(new Event("load")));
    await painted();
    expect(document.querySelectorAll(".mv-iframe, .mv-iframe-idle")).toHaveLength(2);
    expect(documents.size, "only the shown message's document is kept").toBe(1);
    expect(document.querySelector(".mv-iframe-kept"), "the empty sandboxed frame stays through every message").toBe(kept);
  });

  it("takes a left frame out once the view has been painted when no message is on its way", async () => {
    const { again } = show({ message: body({ html: "<p>one</p>" }) });
    await settled();
    again({ message: null, loading: true });
    await painted();
    expect(document.querySelectorAll(".mv-iframe-left")).toHaveLength(1);
    // The load failed, or the message was closed: nothing will be painted in its place.
    again({ message: null, loading: false });
    await painted();
    await painted();
    expect(document.querySelectorAll(".mv-iframe-left")).toHaveLength(0);
  });

  it("takes a left frame out half a second after the next message was given its frame, loaded or not", async () => {
    const { again } = show({ message: body({ html: "<p>one</p>" }) });
    await settled();
    again({ message: null, loading: true });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      // A long body: its load comes once all of it is in, seconds later.
      again({ message: body({ uid: 2, html: "<p>two</p>" }), loading: false });
      act(() => void vi.advanceTimersByTime(400));
      expect(document.querySelectorAll(".mv-iframe-left")).toHaveLength(1);
      act(() => void vi.advanceTimersByTime(100));
      expect(document.querySelectorAll(".mv-iframe-left")).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("drops a document that comes back after its frame went, and shows the message without the server", async () => {
    const { again } = show({ message: body({ html: `<p>gone</p>${ANCHOR}` }) });
    again({ message: null, loading: true });
    await settled();
    expect(documents.size).toBe(0);
    serverDown = true;
    again({ message: body({ uid: 2, html: `<p>in one piece</p>${ANCHOR}` }), loading: false });
    await settled();
    expect(frame()?.hasAttribute("src")).toBe(false);
    expect(frame()?.getAttribute("srcdoc")).toContain("<p>in one piece</p>");
  });

  // A short document paints at once as srcdoc; a long one, or one whose anchors must scroll, is
  // loaded from the server.
  it.each([
    ["short", "srcdoc", "<p>short</p>"],
    ["short with an anchor", "served", `<p id="top">short</p><a href='#top'>up</a>`],
    ["short with a link elsewhere", "srcdoc", `<a href="https://x.test/#top">x</a>`],
    ["long", "served", `<p>${"long ".repeat(8000)}</p>`],
  ])("a %s body goes in as %s", async (_n, how, html) => {
    show({ message: body({ html }) });
    if (how === "srcdoc") expect(frame()?.getAttribute("srcdoc"), "before any request is answered").toContain(html);
    // A long one is made and handed over after the commit that shows its frame, not inside it.
    if (html.length > ONE_PIECE) expect(posted, "nothing handed over in the commit").toBe(0);
    await settled();
    expect(posted).toBe(how === "served" ? 1 : 0);
    expect(documents.size).toBe(how === "served" ? 1 : 0);
    expect(frame()?.hasAttribute("src")).toBe(how === "served");
    expect(frame()?.hasAttribute("srcdoc")).toBe(how === "srcdoc");
    expect(shown()).toContain(html);
  });

  // A newsletter of many rewrite pieces: made a piece a task, it reaches the server as one
  // rewrite of the whole gives it; left before it is made whole, it is never handed over.
  const newsletter = Array.from({ length: 4000 }, (_, i) => `<td><img src="https://cdn.test/${i}.png"><a href="https://x.test/${i}" target=_blank>品 ${i}</a></td>\r\n`).join("");

  it("a newsletter longer than a piece is made in pieces into the document one rewrite gives", async () => {
    expect(newsletter.length).toBeGreaterThan(2 * REWRITE_PIECE);
    show({ message: body({ html: newsletter }) });
    await act(() => vi.waitFor(() => expect(frame()?.getAttribute("src")).toBeTruthy()));
    expect(posted).toBe(1);
    expect(shown()).toBe(frame_document(newsletter, false));
  });

  it("a newsletter left while it is made in pieces is never handed over", async () => {
    const { again } = show({ message: body({ html: newsletter }) });
    // Its first piece is made in a task after the commit.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    again({ message: body({ uid: 2, html: "<p>next</p>" }) });
    await settled();
    await settled();
    expect(posted).toBe(0);
    expect(shown()).toContain("<p>next</p>");
  });

  it.each([
    [`<img srcset="https://x.test/a.png 2x">`, true],
    [`<img src=//x.test/a.png>`, true],
    [`<img src="cid:1">`, false],
  ])("the notice for %s: %s", (html, shown) => {
    show({ message: body({ html }) });
    expect(document.querySelector(".mv-remote-banner") !== null).toBe(shown);
  });

  it("header: unknown recipients, a name-less sender, an unparsable date", () => {
    show({ message: body({ to: "", from_name: "", subject: "", date: "yesterday" }) });
    expect(document.querySelector(".mv-to")?.textContent).toBe("To: (unknown)");
    expect(document.querySelector(".mv-from-name")?.textContent).toBe("ann@example.org");
    expect(document.querySelector(".mv-from-addr")).toBeNull();
    expect(document.querySelector(".mv-avatar")?.textContent).toBe("A");
    expect(document.querySelector(".mv-subject")?.textContent).toBe("(no subject)");
    expect(document.querySelector(".mv-date")?.textContent).toBe("yesterday");
  });

  it("menus act on a choice and return to their first option; attachments save by index", () => {
    const { p } = show({ message: body({ attachments: [{ name: "a.pdf", size: 1536, content_type: "application/pdf" }, { name: "b", size: 0, content_type: "x/y" }] }) });
    const [move, snooze] = Array.from(document.querySelectorAll<HTMLSelectElement>(".mv-move-select"));
    expect(Array.from(move.options).map((o) => [o.value, o.textContent])).toEqual([
      ["", "📁 Move…"],
      ["Work.Old", "Old"],
      ["Junk", "Junk"],
    ]);
    fireEvent.change(move, { target: { value: "Work.Old" } });
    expect(p.onMove).toHaveBeenCalledWith("Work.Old");
    expect(move.value).toBe("");
    fireEvent.change(snooze, { target: { value: "1h" } });
    expect(p.onSnooze).toHaveBeenCalledTimes(1);
    expect(snooze.value).toBe("");
    expect(Array.from(document.querySelectorAll(".attachment-chip")).map((c) => c.textContent)).toEqual(["📎 a.pdf 2 KB⬇", "📎 b 0 B⬇"]);
    fireEvent.click(screen.getByTitle("x/y — click to save"));
    expect(p.onSaveAttachment).toHaveBeenCalledWith(1);
  });

  it.each([
    [{ loading: true }, "Loading…"],
    [{ message: null }, "✉Select a message"],
  ])("placeholder %#", (over, text) => {
    show(over);
    expect(document.querySelector(".message-view.empty")?.textContent).toBe(text);
  });
});

describe("print_message", () => {
  it("sandboxes the frame before attaching it, writes escaped text under the subject, and removes it", () => {
    vi.useFakeTimers();
    const attached: (string | null)[] = [];
    const append = document.body.appendChild.bind(document.body);
    const spy = vi.spyOn(document.body, "appendChild").mockImplementation((node) => {
      attached.push((node as Element).getAttribute("sandbox"));
      const out = append(node);
      const win = (node as HTMLIFrameElement).contentWindow!;
      vi.spyOn(win, "print").mockImplementation(() => undefined);
      vi.spyOn(win, "focus").mockImplementation(() => undefined);
      return out;
    });
    print_message(body({ subject: "A <b> & c", text: "1 < 2 & 3", html: null }), false);
    spy.mockRestore();
    expect(attached).toEqual(["allow-same-origin allow-modals"]);
    const printed = document.querySelector<HTMLIFrameElement>("body > iframe")!;
    const doc = printed.contentDocument!;
    expect(doc.title).toBe("A <b> & c");
    expect(doc.querySelector("pre")?.textContent).toBe("1 < 2 & 3");
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toContain("img-src data:;");
    vi.advanceTimersByTime(PRINT_CLEANUP_MS);
    expect(document.querySelector("body > iframe")).toBeNull();
  });

  it.each([false, true])("prints the mail without its <link> elements (images shown: %s)", (shown) => {
    const mail = body({ subject: "s", text: null, html: `<link rel=preconnect href="https://t.test/"><p>Hi <img src="https://x.test/a.png"></p><link rel=stylesheet href=https://t.test/s.css>` });
    const doc = new DOMParser().parseFromString(print_document(mail, shown), "text/html");
    expect(doc.getElementsByTagName("link").length).toBe(0);
    expect(doc.body.textContent).toContain("Hi");
    expect(doc.querySelector("img")?.getAttribute(shown ? "src" : "data-blocked-src")).toBe("https://x.test/a.png");
  });

  it("does nothing without a message", () => {
    print_message(null, false);
    expect(document.querySelector("body > iframe")).toBeNull();
  });
});

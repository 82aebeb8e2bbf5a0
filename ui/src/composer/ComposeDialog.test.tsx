import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DraftInput } from "../commands";
import { I18nProvider } from "../i18n";
import { add_template, KEYS, load_templates, merge_contacts } from "../stores";
import { fakeCore, testAccount } from "../test/fakeCore";
import { ComposeDialog, type ComposeDialogProps } from "./ComposeDialog";
import type { ComposeInitial } from "../state/appState";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const me = testAccount("a1", "me@example.org");

function open(initial: ComposeInitial = {}, over: Partial<ComposeDialogProps> = {}) {
  const p = { account: me, initial, onClose: vi.fn(), onSend: vi.fn(), onSavedDraft: vi.fn(), ...over };
  render(
    <I18nProvider>
      <ComposeDialog {...p} />
    </I18nProvider>,
  );
  const box = screen.getByRole("dialog");
  const field = (id: string) => box.querySelector(`#compose-${id}`) as HTMLInputElement;
  const type = (id: string, value: string) => fireEvent.change(field(id), { target: { value } });
  const editor = box.querySelector(".compose-editor") as HTMLDivElement;
  const click = (name: string | RegExp) => fireEvent.click(within(box).getByRole("button", { name }));
  const sent = () => (p.onSend as ReturnType<typeof vi.fn>).mock.calls as [DraftInput, number | undefined][];
  return { p, box, field, type, editor, click, sent };
}

describe("ComposeDialog", () => {
  it("opens with the initial values, the body as literal text and the focus in To", () => {
    const quoted = "\n\n----- wrote: -----\n> <img src=x onerror=alert(1)>\n> <b>not bold</b>";
    const { field, editor, box } = open({ to: "x@example.org", subject: "Re: Hi", body: quoted });
    expect(field("to").value).toBe("x@example.org");
    expect(field("subject").value).toBe("Re: Hi");
    expect(document.activeElement).toBe(field("to"));
    expect(editor.querySelector("img, b")).toBeNull();
    expect(editor.textContent).toContain("<img src=x onerror=alert(1)>");
    // Text with a break for each line feed; no line blocks, whose empty lines would read back doubled.
    expect(editor.innerHTML).toBe("<br><br>----- wrote: -----<br>&gt; &lt;img src=x onerror=alert(1)&gt;<br>&gt; &lt;b&gt;not bold&lt;/b&gt;");
    expect(box.querySelector(".compose-from")?.textContent).toBe("From: me@example.org");
  });

  it.each([
    ["a non-empty cc", { cc: "c@example.org" }, true],
    ["an empty cc", { cc: "" }, false],
    ["no cc", {}, false],
  ])("with %s the Cc row shows at once: %s", (_n, initial, shown) => {
    const { field, box } = open(initial);
    expect(field("cc") !== null).toBe(shown);
    const toggles = within(box.querySelector(".cc-bcc-toggles") as HTMLElement).queryAllByRole("button").map((b) => b.textContent);
    expect(toggles).toEqual(shown ? ["Bcc"] : ["Cc", "Bcc"]);
  });

  it("shows the Cc and Bcc rows for good once asked", () => {
    const { field, click } = open();
    click("Cc");
    click("Bcc");
    expect(field("cc")).not.toBeNull();
    expect(field("bcc")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Cc" })).toBeNull();
  });

  it.each([
    ["empty To", "", "", "Please enter a recipient."],
    ["To of spaces", "   ", "", "Please enter a recipient."],
    ["a schedule one minute ago", "a@example.org", "past", "Please choose a future time for scheduling."],
  ])("refuses %s and keeps the text", (_n, to, when, message) => {
    const { type, click, box, p, field } = open({ subject: "kept" });
    type("to", to);
    if (when === "past") {
      const d = new Date(Date.now() - 60_000);
      const pad = (n: number) => String(n).padStart(2, "0");
      const local = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
      fireEvent.change(box.querySelector(".schedule-input")!, { target: { value: local } });
      click("Schedule send");
    } else {
      click("Send");
    }
    expect(box.querySelector(".compose-error")?.textContent).toBe(message);
    expect(p.onSend).not.toHaveBeenCalled();
    expect(field("subject").value).toBe("kept");
  });

  it("hands the draft to onSend: To as typed, blank Cc as null, the reply reference, no HTML for plain lines", () => {
    const { type, click, sent, editor } = open({ body: "line 1\nline 2", in_reply_to: "<m1@example.org>" });
    type("to", " a@example.org, \"Doe, J\" <j@example.org> ");
    click("Cc");
    type("cc", "  ");
    type("subject", "Hello");
    editor.appendChild(document.createTextNode("!"));
    click("Send");
    const [draft, at] = sent()[0];
    expect(at).toBeUndefined();
    expect(draft).toEqual({
      to: " a@example.org, \"Doe, J\" <j@example.org> ",
      cc: null,
      bcc: null,
      subject: "Hello",
      body: "line 1\nline 2!",
      html: null,
      in_reply_to: "<m1@example.org>",
      attachments: [],
      read_receipt: false,
    });
  });

  it("names the send button after the schedule and passes a future time", () => {
    const { box, click, sent, type } = open();
    type("to", "a@example.org");
    const later = new Date(Date.now() + 3_600_000);
    const pad = (n: number) => String(n).padStart(2, "0");
    const local = `${later.getFullYear()}-${pad(later.getMonth() + 1)}-${pad(later.getDate())}T${pad(later.getHours())}:${pad(later.getMinutes())}`;
    fireEvent.change(box.querySelector(".schedule-input")!, { target: { value: local } });
    click("Schedule send");
    const at = sent()[0][1]!;
    expect(Math.abs(at - later.getTime())).toBeLessThan(60_000);
  });

  it("lists a file chosen twice once, and removes a chip", async () => {
    const core = fakeCore({ "plugin:dialog|open": () => ["/home/u/a.pdf", "/home/u/b.txt", "/home/u/a.pdf"] });
    const { click, box, sent, type } = open();
    click(/Attach$/);
    await waitFor(() => expect(box.querySelectorAll(".compose-att-chip")).toHaveLength(2));
    core.on("plugin:dialog|open", () => ["/home/u/b.txt", "/home/u/c"]);
    click(/Attach$/);
    await waitFor(() => expect(box.querySelectorAll(".compose-att-chip")).toHaveLength(3));
    expect([...box.querySelectorAll(".compose-att-chip")].map((c) => c.getAttribute("title"))).toEqual([
      "/home/u/a.pdf",
      "/home/u/b.txt",
      "/home/u/c",
    ]);
    fireEvent.click(within(box.querySelectorAll(".compose-att-chip")[1] as HTMLElement).getByRole("button"));
    type("to", "a@example.org");
    click("Send");
    expect(sent()[0][0].attachments).toEqual(["/home/u/a.pdf", "/home/u/c"]);
  });

  it("shows a failing dialog's text and keeps the list", async () => {
    fakeCore({ "plugin:dialog|open": () => Promise.reject("dialog failed") });
    const { click, box } = open();
    click(/Attach$/);
    await waitFor(() => expect(box.querySelector(".compose-error")?.textContent).toBe("dialog failed"));
    expect(box.querySelector(".compose-attachments")).toBeNull();
  });

  it("saves a draft: busy meanwhile, then reports the saved text", async () => {
    const core = fakeCore();
    core.hold("save_draft");
    const { click, p, box } = open({ to: "a@example.org" });
    click(/Save draft/);
    const sendBtn = box.querySelector(".send-btn") as HTMLButtonElement;
    expect(sendBtn.disabled).toBe(true);
    const call = core.take("save_draft");
    expect(call.args.account).toEqual(me);
    expect((call.args.draft as DraftInput).to).toBe("a@example.org");
    call.resolve(null);
    await waitFor(() => expect(p.onSavedDraft).toHaveBeenCalledWith("Draft saved"));
  });

  it("a failed draft save shows the core's text and enables the buttons again", async () => {
    fakeCore({ save_draft: () => Promise.reject("下書きの保存に失敗しました") });
    const { click, box, p } = open();
    click(/Save draft/);
    await waitFor(() => expect(box.querySelector(".compose-error")?.textContent).toBe("下書きの保存に失敗しました"));
    expect((box.querySelector(".send-btn") as HTMLButtonElement).disabled).toBe(false);
    expect(p.onSavedDraft).not.toHaveBeenCalled();
  });

  it("closes from the dimmed layer and the close button, not from a click inside", () => {
    const { p, box, click } = open();
    fireEvent.click(box);
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(box.parentElement!);
    fireEvent.mouseUp(box.parentElement!);
    fireEvent.click(box.parentElement!);
    click("Close");
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });

  it("offers the contacts as suggestions", () => {
    merge_contacts([{ address: "zed@example.org", name: "Zed" }, { address: "amy@example.org" }]);
    const { box } = open();
    const options = [...box.querySelectorAll("#brindlex-contacts option")].map((o) => [o.getAttribute("value"), o.getAttribute("label")]);
    expect(options).toEqual([
      ["amy@example.org", "amy@example.org"],
      ["zed@example.org", "Zed <zed@example.org>"],
    ]);
  });

  describe("templates", () => {
    const choose = (box: HTMLElement, value: string) => fireEvent.change(box.querySelector(".template-select")!, { target: { value } });
    const entries = (box: HTMLElement) => [...box.querySelectorAll(".template-select option")].map((o) => o.textContent);

    it("saves the body under a name, and a cancelled name saves nothing", async () => {
      const prompt = vi.spyOn(window, "prompt").mockReturnValueOnce(null).mockReturnValueOnce("Thanks");
      const { box } = open({ body: "Thank you!" });
      expect(entries(box)).toEqual(["📄 Templates", "＋ Save current body"]);
      choose(box, "\u0000save");
      await waitFor(() => expect(prompt).toHaveBeenCalledTimes(1));
      expect(load_templates()).toEqual([]);
      choose(box, "\u0000save");
      await waitFor(() => expect(entries(box)).toEqual(["📄 Templates", "Thanks", "＋ Save current body", "🗑 Delete first"]));
      expect(load_templates().map((x) => [x.name, x.body])).toEqual([["Thanks", "Thank you!"]]);
      expect((box.querySelector(".template-select") as HTMLSelectElement).value).toBe("");
    });

    it("deletes the oldest only after the user confirms", async () => {
      ["one", "two", "three"].forEach((n) => add_template(n, n));
      const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
      const { box } = open();
      choose(box, "\u0000delete");
      await waitFor(() => expect(confirm).toHaveBeenCalledWith('Delete template "one"?'));
      expect(load_templates()).toHaveLength(3);
      choose(box, "\u0000delete");
      await waitFor(() => expect(load_templates().map((x) => x.name)).toEqual(["two", "three"]));
      expect(entries(box)).toEqual(["📄 Templates", "two", "three", "＋ Save current body", "🗑 Delete first"]);
      expect(localStorage.getItem(KEYS.templates)).toContain("two");
    });
  });
});

// Markup that changes on its way through a parse, a serialisation and the editor's parse again.
const MUTATING_MARKUP: [string, string][] = [
  ["MathML text point around a style", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"],
  ["MathML comment in a style", '<math><mtext><table><mglyph><style><!--</style><img title="--&gt;&lt;/mglyph&gt;&lt;img&Tab;src=1&Tab;onerror=alert(1)&gt;">'],
  ["nested forms in MathML", "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>"],
  ["SVG style closing early", '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">'],
  ["table foster parenting", '<table><tr><td></td></tr><img src=x onerror=alert(1)><a href="javascript:alert(2)">x</a></table>'],
  ["foster-parented style", '<table><style><img src=x onerror=alert(1)></style></table>'],
  ["xmp", '<xmp><p title="</xmp><img src=x onerror=alert(1)>"></xmp>'],
  ["xmp in SVG", "<svg><xmp>&lt;img src=x onerror=alert(1)&gt;</xmp></svg>"],
  ["noembed", '<noembed><p title="</noembed><img src=x onerror=alert(1)>"></noembed>'],
  ["noembed in MathML", "<math><noembed>&lt;img src=x onerror=alert(1)&gt;</noembed></math>"],
  ["noframes", '<noframes><p title="</noframes><img src=x onerror=alert(1)>"></noframes>'],
  ["noframes in SVG", "<svg><noframes>&lt;/noframes&gt;&lt;img src=x onerror=alert(1)&gt;</noframes></svg>"],
  ["noscript", '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>'],
  ["iframe text", "<iframe>&lt;/iframe&gt;&lt;img src=x onerror=alert(1)&gt;</iframe>"],
  ["title in SVG", '<svg><title><a id="</title><img src=x onerror=alert(1)>"></title></svg>'],
  ["SVG script address", '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a><animate href="#x" attributeName="href" values="javascript:alert(1)"/></svg>'],
  ["spaced scheme", '<a href=" jav&#x09;ascript:alert(1)">x</a><a href="vbscript:x">y</a>'],
  ["template content", "<template><img src=x onerror=alert(1)></template><b>kept</b>"],
  ["selectedcontent", "<select><button><selectedcontent></selectedcontent></button><option><img src=x onerror=alert(1)></option></select>"],
];

describe("markup pasted into the editor", () => {
  const URL_ATTRIBUTES = ["href", "src", "xlink:href", "action", "formaction", "srcdoc", "data", "values", "to", "from"];
  it.each(MUTATING_MARKUP)("%s: no handler, script or scripting address survives", (_n, markup) => {
    const { editor } = open();
    // The editor parses what the paste handler inserts, as the browser's insertHTML does.
    const exec = vi.fn((command: string, _ui?: boolean, value?: string) => {
      if (command === "insertHTML") editor.insertAdjacentHTML("beforeend", value ?? "");
      return true;
    });
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(paste, { clipboardData: { getData: (type: string) => (type === "text/html" ? markup : "") } });
    editor.dispatchEvent(paste);
    expect(paste.defaultPrevented).toBe(true);
    expect(exec).toHaveBeenCalledTimes(1);
    const all = [...editor.querySelectorAll("*")];
    expect(editor.querySelector("script, style, iframe, object, embed, noscript, template, form, xmp, noembed, noframes, math style, svg style")).toBeNull();
    for (const el of all) {
      for (const attr of [...el.attributes]) {
        expect(attr.name.toLowerCase().startsWith("on"), `${el.tagName} ${attr.name}`).toBe(false);
        if (URL_ATTRIBUTES.includes(attr.name.toLowerCase()))
          // eslint-disable-next-line no-control-regex
          expect(attr.value.replace(/[\u0000-\u0020]/g, ""), `${el.tagName} ${attr.name}`).not.toMatch(/^(javascript|vbscript):/i);
      }
    }
  });
});

describe("a message given back", () => {
  it("opens whole: Bcc row shown, files as chips, the receipt ticked, the formatting cleaned", () => {
    const { field, box, editor } = open({
      to: "a@example.org",
      bcc: "hidden@example.org",
      subject: "S",
      body: "Hello world",
      html: 'Hello <b onclick="alert(1)">world</b><img src="https://t.example/p.gif" onerror="alert(2)"><a href="javascript:alert(3)">x</a>',
      attachments: ["/home/u/a.pdf", "/home/u/b.txt"],
      read_receipt: true,
    });
    expect(field("bcc").value).toBe("hidden@example.org");
    expect([...box.querySelectorAll(".compose-att-chip")].map((c) => c.getAttribute("title"))).toEqual(["/home/u/a.pdf", "/home/u/b.txt"]);
    expect((box.querySelector(".receipt-check input") as HTMLInputElement).checked).toBe(true);
    expect(editor.innerHTML).toBe("Hello <b>world</b><img><a>x</a>");
  });
});

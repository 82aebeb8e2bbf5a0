import { describe, expect, it } from "vitest";
import type { DraftInput } from "../commands";
import { addPaths, buildDraft, checkSchedule, draftToInitial, fileName, isRichMarkup, linkAddress } from "./draft";

describe("what is sent as HTML", () => {
  it.each([
    ["plain lines", "line one<br>line two", false],
    ["blocks only", "<div>a</div><p>b</p><span>c</span>", false],
    ["a bold word", "x <b>bold</b>", true],
    ["strong with attributes", '<strong class="x">y</strong>', true],
    ["upper case tag", "<EM>y</EM>", true],
    ["a link", '<a href="https://example.org">x</a>', true],
    ["a list", "<ul><li>x</li></ul>", true],
    ["a heading", "<h3>x</h3>", true],
    ["closing tag alone", "</b>x", false],
    ["similar names", "<br><body><bdi>x</bdi><abbr>y</abbr><iframe></iframe>", false],
    ["typed markup is text", "&lt;b&gt;not bold&lt;/b&gt;", false],
  ])("%s", (_n, markup, rich) => {
    expect(isRichMarkup(markup)).toBe(rich);
  });
});

describe("the draft built from the fields", () => {
  const fields = {
    to: "  a@example.org, b@example.org ",
    cc: "",
    bcc: "",
    subject: "Hi",
    text: "one\ntwo",
    markup: "one<br>two",
    inReplyTo: null,
    attachments: ["/tmp/a.txt"],
    readReceipt: false,
  };
  it.each([
    ["empty Cc and Bcc give null", {}, { cc: null, bcc: null }],
    ["spaces-only Cc gives null", { cc: "   " }, { cc: null }],
    ["Cc with spaces around is kept as typed", { cc: " c@example.org " }, { cc: " c@example.org " }],
    ["To is passed unchanged", {}, { to: "  a@example.org, b@example.org " }],
    ["plain body has no html", {}, { html: null, body: "one\ntwo" }],
    ["formatted body sends the whole markup", { markup: "one <b>two</b>" }, { html: "one <b>two</b>", body: "one\ntwo" }],
    ["the reply reference", { inReplyTo: "<m1@x>" }, { in_reply_to: "<m1@x>" }],
  ])("%s", (_n, over, expected) => {
    expect(buildDraft({ ...fields, ...over })).toMatchObject(expected);
  });
  it("keeps the keys in their order", () => {
    expect(Object.keys(buildDraft(fields))).toEqual(["to", "cc", "bcc", "subject", "body", "html", "in_reply_to", "attachments", "read_receipt"]);
  });
});

describe("the send time", () => {
  const now = new Date(2030, 5, 1, 12, 0, 0).getTime();
  it.each([
    ["unset sends now", "", { ok: true, at: undefined }],
    ["one minute ahead", "2030-06-01T12:01", { ok: true, at: now + 60_000 }],
    ["one minute ago is refused", "2030-06-01T11:59", { ok: false }],
    ["the present moment is refused", "2030-06-01T12:00", { ok: false }],
    ["unreadable counts as none", "soon", { ok: true, at: undefined }],
  ])("%s", (_n, value, expected) => {
    expect(checkSchedule(value, now)).toEqual(expected);
  });
});

describe("attachments", () => {
  it.each([
    ["one dialog with a repeat", [], ["/a", "/b", "/a"], ["/a", "/b"]],
    ["a second dialog with a known path", ["/a", "/b"], ["/c", "/a"], ["/a", "/b", "/c"]],
    ["exact texts are compared", ["/a"], ["/A", "/a/"], ["/a", "/A", "/a/"]],
  ])("%s", (_n, list, chosen, expected) => {
    expect(addPaths(list, chosen)).toEqual(expected);
  });
  it.each([
    ["/home/u/report.pdf", "report.pdf"],
    ["C:\\Users\\u\\notes.txt", "notes.txt"],
    ["/home/u/dir/", "/home/u/dir/"],
    ["plain", "plain"],
  ])("the chip of %s reads %s", (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});

describe("the link address", () => {
  it.each([
    [null, null],
    ["", null],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    [" java\tscript:alert(1)", null],
    ["data:text/html,<script>x</script>", null],
    ["https://example.org/a?b=c", "https://example.org/a?b=c"],
    ["mailto:x@example.org", "mailto:x@example.org"],
    ["example.org", "example.org"],
    ["  https://example.org  ", "  https://example.org  "],
  ])("%j gives %j", (answer, url) => {
    expect(linkAddress(answer)).toBe(url);
  });
});

describe("a message given back to the composer", () => {
  const whole: DraftInput = {
    to: "a@x",
    cc: "c@x",
    bcc: "b@x",
    subject: "S",
    body: "B",
    html: "<b>B</b>",
    in_reply_to: "<m@x>",
    attachments: ["/f", "/g"],
    read_receipt: true,
  };
  const bare: DraftInput = { ...whole, cc: null, bcc: null, html: null, in_reply_to: null, attachments: [], read_receipt: false };
  it.each([
    ["keeps the whole message: Bcc, formatting, files and receipt", whole,
      { to: "a@x", cc: "c@x", bcc: "b@x", subject: "S", body: "B", html: "<b>B</b>", in_reply_to: "<m@x>", attachments: ["/f", "/g"], read_receipt: true }],
    ["leaves out what the message does not have", bare, { to: "a@x", subject: "S", body: "B", in_reply_to: null }],
  ])("%s", (_n, d, initial) => {
    expect(draftToInitial(d)).toEqual(initial);
  });
  it("opens the composer with what buildDraft gives back, unchanged", () => {
    const back = draftToInitial(whole);
    expect(buildDraft({ to: back.to!, cc: back.cc!, bcc: back.bcc!, subject: back.subject!, text: back.body!, markup: back.html!,
      inReplyTo: back.in_reply_to!, attachments: back.attachments!, readReceipt: back.read_receipt! })).toEqual(whole);
    // The list is the composer's own copy.
    expect(back.attachments).not.toBe(whole.attachments);
  });
});

describe("the editor's text", () => {
  it.each([
    ["several lines", "a\nb\nc"],
    ["empty lines kept", "\n\nquote\n\n> x"],
    ["a line feed at the end", "signature\n"],
    ["only line feeds", "\n\n"],
    ["markup stays text", "<b>x</b> & <img src=x onerror=y>"],
    ["empty", ""],
  ])("%s goes in and comes out unchanged", async (_n, text) => {
    const { editorText, setEditorText } = await import("./editor");
    const el = document.createElement("div");
    setEditorText(el, text);
    expect(el.querySelector("b, img")).toBeNull();
    expect(editorText(el)).toBe(text);
    // The placeholder shows only in an empty editor.
    expect(el.matches(":empty")).toBe(text === "");
  });
});

import { describe, expect, it } from "vitest";
import type { MessageBody } from "../commands";
import { account } from "../test/fixtures";
import { build_reply, signature_block } from "./reply";

const msg = (extra: Partial<MessageBody> = {}): MessageBody => ({
  uid: 1,
  subject: "Hello",
  from_name: "Ann Lee",
  from_addr: "ann@example.org",
  to: "me@example.org, joe@example.org",
  cc: "",
  date: "2026-03-01T10:00:00+00:00",
  message_id: "<m1@example.org>",
  html: null,
  text: "line one\nline two",
  attachments: [{ name: "a.pdf", size: 10, content_type: "application/pdf" }],
  ...extra,
});
const header = (date: string, from: string) => `----- On ${date}, ${from} wrote: -----`;
const local = (d: string) => `L(${d})`;
const plain = account("a");
const signed = account("b", { signature: "Bob" });

describe("build_reply", () => {
  it.each([
    ["reply", "Hello", "Re: Hello"],
    ["reply", "Re: Hello", "Re: Hello"],
    ["reply", "RE: Hello", "Re: RE: Hello"],
    ["reply", "re: Hello", "Re: re: Hello"],
    ["replyAll", "Re:Hello", "Re:Hello"],
    ["forward", "Hello", "Fwd: Hello"],
    ["forward", "Fwd: x", "Fwd: Fwd: x"],
  ] as const)("%s to %j has the subject %j", (mode, subject, out) =>
    expect(build_reply(mode, msg({ subject }), plain, header, local).subject).toBe(out),
  );

  it("quotes under the header; the signature stands above it", () => {
    const quoted = "\n\n----- On L(2026-03-01T10:00:00+00:00), Ann Lee wrote: -----\n> line one\n> line two";
    expect(build_reply("reply", msg(), plain, header, local)).toStrictEqual({
      to: "ann@example.org",
      subject: "Re: Hello",
      body: quoted,
      in_reply_to: "<m1@example.org>",
    });
    expect(build_reply("reply", msg(), signed, header, local).body).toBe("\n\nBob" + quoted);
  });

  it.each([
    ["no text quotes the subject", msg({ text: null }), "> Hello"],
    ["empty text quotes the subject", msg({ text: "" }), "> Hello"],
    ["neither gives one empty quoted line", msg({ text: null, subject: "" }), "> "],
  ])("%s", (_name, m, quote) => expect(build_reply("reply", m, plain, header, local).body?.endsWith(`-----\n${quote}`)).toBe(true));

  it.each([
    ["reply all with cc adds it", "replyAll", "c@example.org", { cc: "c@example.org" }],
    ["reply all without cc has none", "replyAll", "", {}],
    ["reply never has cc", "reply", "c@example.org", {}],
  ] as const)("%s", (_n, mode, cc, extra) => {
    const r = build_reply(mode, msg({ cc }), plain, header, local);
    expect(r.cc).toBe((extra as { cc?: string }).cc);
    expect("cc" in r).toBe("cc" in extra);
  });

  it("forward has neither to nor cc; a name-less sender and an empty date fill the header", () => {
    const r = build_reply("forward", msg({ from_name: "", date: "", cc: "x@example.org", message_id: null }), plain, header, local);
    expect(r).toStrictEqual({
      subject: "Fwd: Hello",
      body: "\n\n----- On , ann@example.org wrote: -----\n> line one\n> line two",
      in_reply_to: null,
    });
  });

  it("without an open message sets nothing", () => expect(build_reply("reply", null, plain, header, local)).toStrictEqual({}));

  it("signature_block", () => {
    expect(signature_block(null)).toBe("");
    expect(signature_block(plain)).toBe("");
    expect(signature_block(account("c", { signature: "" }))).toBe("");
    expect(signature_block(signed)).toBe("\n\nBob");
  });
});

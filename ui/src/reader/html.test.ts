import { describe, expect, it, vi } from "vitest";
import { block_remote_images, blocking_source, escape_html, frame_head, has_remote_refs, plain_source, write_in_slices } from "./html";

describe("block_remote_images", () => {
  it.each([
    [`<img src='https://x.test/a.png'>`, `<img data-blocked-src='https://x.test/a.png'>`, true],
    [`<IMG alt="a" SRC = "HTTPS://X.TEST/A.PNG">`, `<IMG alt="a" data-blocked-src="HTTPS://X.TEST/A.PNG">`, true],
    [`<img\nsrc="http://x.test/p.gif" width=1>`, `<img data-blocked-src="http://x.test/p.gif" width=1>`, true],
    [`<img src=http://x.test/a.png>`, `<img src=http://x.test/a.png>`, false],
    [`<img src="//x.test/a.png">`, `<img src="//x.test/a.png">`, false],
    [`<img src="cid:part1">`, `<img src="cid:part1">`, false],
    [`<img src="data:image/png;base64,AA">`, `<img src="data:image/png;base64,AA">`, false],
    [`<img srcset="https://x.test/a.png 2x">`, `<img srcset="https://x.test/a.png 2x">`, false],
    [`<img data-src="https://x.test/a.png">`, `<img data-src="https://x.test/a.png">`, false],
    [`<img alt=">" src="https://x.test/a.png">`, `<img alt=">" src="https://x.test/a.png">`, false],
    [
      `<p><img src="https://a.test/1"><img src='https://b.test/2'></p>`,
      `<p><img data-blocked-src="https://a.test/1"><img data-blocked-src='https://b.test/2'></p>`,
      true,
    ],
  ])("%s", (html, out, blocked) => expect(block_remote_images(html)).toEqual({ html: out, blocked }));
});

describe("blocking_source", () => {
  // Read in pieces, it gives what one rewrite of the whole gives, wherever the pieces end: inside a
  // tag, inside a quoted source, between two images.
  const mail =
    `<p>Hi</p><img alt=">" src="https://t.test/pixel.gif"><IMG SRC='http://a.test/1.png' width=1>` +
    `<img src="cid:x"><img\nsrc="https://b.test/<img src='https://c.test/2'>"><p>end</p>`;
  it.each([[[1]], [[5, 12]], [[30, 31, 32]], [[60, 61, 90, 100, 140]], [[mail.length]], [Array.from(mail, (_c, i) => i + 1)]])(
    "pieces ending at %j",
    (ends) => {
      const source = blocking_source(mail);
      const parts = [...ends, mail.length].map((end) => source.read(end));
      expect(parts.join("")).toBe(block_remote_images(mail).html);
      expect(source.blocked()).toBe(true);
    },
  );

  it("gives a rewrite that runs across the end whole, and nothing for an end already read", () => {
    const source = blocking_source(`ab<img src="https://x.test/a.png">cd`);
    expect(source.read(5)).toBe(`ab<img data-blocked-src="https://x.test/a.png"`);
    expect(source.read(10)).toBe("");
    expect(source.read(100)).toBe(">cd");
    expect(plain_source("abc").read(2)).toBe("ab");
  });
});

describe("has_remote_refs", () => {
  it.each([
    [`<img srcset="a.png 1x, https://x.test/b.png 2x">`, true],
    [`<img src=//x.test/a.png>`, true],
    [`<img src=http://x.test/a.png>`, true],
    [`<video poster="https://x.test/p.jpg"></video>`, true],
    [`<link rel="stylesheet" href="https://x.test/s.css">`, true],
    [`<div style="background:url('https://x.test/b.png')">`, true],
    [`<style>@import "//x.test/s.css";</style>`, true],
    [`<table background="http://x.test/t.gif">`, true],
    [`<a href="https://x.test/">a link</a>`, false],
    [`<img src="cid:1"><img src="data:image/png;base64,AA">`, false],
    [`<p>see https://x.test/ for more</p>`, false],
  ])("%s → %s", (html, remote) => expect(has_remote_refs(html)).toBe(remote));
});

describe("frame_head", () => {
  // The frame's document as the view writes it: the head, then the mail.
  const frame_document = (html: string, imagesShown: boolean) => frame_head(imagesShown) + html;

  it("puts the policy first; images are allowed only once shown, nothing else ever", () => {
    const blocked = frame_document("<p>x</p>", false);
    expect(blocked.startsWith(`<!DOCTYPE html><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:;`)).toBe(true);
    const shown = frame_document("<p>x</p>", true);
    expect(shown).toContain("img-src data: http: https:;");
    expect(shown).toContain("default-src 'none'");
    expect(shown.endsWith("<p>x</p>")).toBe(true);
  });

  it("gives unstyled mail the page's sans-serif font, before the mail's own styles", () => {
    const doc = frame_document(`<style>body{font-family:Georgia}</style><p>x</p>`, false);
    const base = doc.indexOf("<style>html{font-family:");
    expect(base).toBeGreaterThan(doc.indexOf("Content-Security-Policy"));
    expect(doc.slice(base)).toMatch(/^<style>html\{font-family:[^}]*sans-serif\}<\/style><style>body\{font-family:Georgia\}/);
  });
});

describe("write_in_slices", () => {
  // A browser's parser takes the slices as one stream; what matters here is what goes in, when.
  // `paint` stands for the first frame painted after the first slice.
  const fakeDoc = () => {
    const log: string[] = [];
    const doc = { write: (t: string) => log.push(t), close: () => log.push("<close>") } as unknown as Document;
    let waiting: (() => void) | null = null;
    const painted = (fn: () => void) => {
      waiting = fn;
      return () => (waiting = null);
    };
    const paint = () => waiting?.();
    return { doc, log, painted, paint };
  };

  it("writes the first slice at once and the rest once it is painted, a slice per task in doubling sizes, whole and in order, then closes", () => {
    vi.useFakeTimers();
    const html = "a".repeat(1000) + "b".repeat(150);
    const { doc, log, painted, paint } = fakeDoc();
    write_in_slices(doc, "", plain_source(html), 100, 400, painted);
    vi.runAllTimers();
    expect(log).toEqual(["a".repeat(100)]);
    paint();
    expect(log).toHaveLength(2);
    vi.advanceTimersToNextTimer();
    expect(log).toHaveLength(3);
    vi.runAllTimers();
    expect(log.slice(0, -1).join("")).toBe(html);
    expect(log.map((x) => x.length)).toEqual([100, 200, 400, 400, 50, "<close>".length]);
    vi.useRealTimers();
  });

  it("a body within one slice is closed after the frame that shows it; a stop ends a long one", () => {
    vi.useFakeTimers();
    const short = fakeDoc();
    write_in_slices(short.doc, "<head>", plain_source("<p>x</p>"), 100, 400, short.painted);
    expect(short.log).toEqual(["<head><p>x</p>"]);
    short.paint();
    expect(short.log).toEqual(["<head><p>x</p>", "<close>"]);
    const long = fakeDoc();
    const stop = write_in_slices(long.doc, "", plain_source("x".repeat(1000)), 100, 400, long.painted);
    long.paint();
    stop();
    vi.runAllTimers();
    expect(long.log).toEqual(["x".repeat(100), "x".repeat(200)]);
    vi.useRealTimers();
  });
});

describe("escape_html", () => {
  it.each([
    ["a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"],
    ["&lt;", "&amp;lt;"],
    [`"quotes" 'stay'`, `"quotes" 'stay'`],
  ])("%j", (text, out) => expect(escape_html(text)).toBe(out));
});

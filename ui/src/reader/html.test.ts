import { describe, expect, it } from "vitest";
import {
  block_remote_images,
  blocking_source,
  frame_links,
  escape_html,
  frame_document,
  frame_document_in_pieces,
  frame_head,
  has_remote_refs,
} from "./html";
import { show_remote_images, SHOWN_IMAGES_MAX } from "./shownImages";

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
    expect(blocked.startsWith(`<!DOCTYPE html><html tabindex="0"><meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:;`)).toBe(true);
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

describe("frame_links", () => {
  it.each([
    [`<a href="https://x.test/" target="_blank">a</a>`, `<a href="https://x.test/" data-blocked-target="_blank">a</a>`],
    [`<A HREF=x TARGET='_top'>a</A>`, `<A HREF=x data-blocked-target='_top'>a</A>`],
    [`<area shape=rect target=_parent href="mailto:a@b">`, `<area shape=rect data-blocked-target=_parent href="mailto:a@b">`],
    [`<svg><a href="https://x.test/" target="w">s</a></svg>`, `<svg><a href="https://x.test/" data-blocked-target="w">s</a></svg>`],
    [`<a\ttarget = "_blank" href=y>a</a><a target=n>b</a>`, `<a data-blocked-target= "_blank" href=y>a</a><a data-blocked-target=n>b</a>`],
    // Only links: a form's or a base element's target, or text that reads like one, stays.
    [`<form target="_blank"><abbr target="x">t</abbr></form><base target="_blank">`, `<form target="_blank"><abbr target="x">t</abbr></form><base target="_blank">`],
    [`<p>target="_blank"</p><a href="https://x.test/#x">no target</a>`, `<p>target="_blank"</p><a href="https://x.test/#x">no target</a>`],
    // Anchors already name the frame's own document; only a target goes.
    [`<a href="#terms">t</a><A class=x HREF='#'>top</A><area href=#m>`, `<a href="#terms">t</a><A class=x HREF='#'>top</A><area href=#m>`],
    [`<a target="_blank" href="#x">x</a>`, `<a data-blocked-target="_blank" href="#x">x</a>`],
    [`<a href="page.html#x">p</a><a name="x">#x</a><p href="#x">`, `<a href="page.html#x">p</a><a name="x">#x</a><p href="#x">`],
  ])("%s", (html, out) => expect(frame_links(html)).toBe(out));
});

describe("frame_document", () => {
  const html = `<base target="_blank"><img src="https://x.test/a.png"><a href="https://x.test/" target="_blank">a</a>`;

  it("the head first, then the mail with its remote images and link targets gone", () => {
    expect(frame_document(html, false)).toBe(`${frame_head(false)}<base target="_blank"><img data-blocked-src="https://x.test/a.png"><a href="https://x.test/" data-blocked-target="_blank">a</a>`);
  });

  it("with images shown, the images as received; the links still follow in the frame", () => {
    expect(frame_document(html, true)).toBe(`${frame_head(true)}<base target="_blank"><img src="https://x.test/a.png"><a href="https://x.test/" data-blocked-target="_blank">a</a>`);
  });

  it("with images shown, a newsletter of thousands keeps only the first few hundred remote sources", () => {
    const imgs = (n: number, attr: string) => Array.from({ length: n }, (_, i) => `<img ${attr}="https://x.test/${i}.png">`).join("");
    const many = `<img src="cid:logo"><img src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>${imgs(20_000, "src")}`;
    const doc = frame_document(many, true);
    expect(doc.match(/ src="https:/g)?.length).toBe(SHOWN_IMAGES_MAX);
    expect(doc.match(/data-blocked-src="https:/g)?.length).toBe(20_000 - SHOWN_IMAGES_MAX);
    // The first ones are the top of the message; other sources are not counted.
    expect(doc).toContain(`<img src="cid:logo"><img src='data:image/gif;base64,R0lGODlhAQABAAAAACw='><img src="https://x.test/0.png">`);
    expect(doc).toContain(`<img src="https://x.test/${SHOWN_IMAGES_MAX - 1}.png"><img data-blocked-src="https://x.test/${SHOWN_IMAGES_MAX}.png">`);
  });

});

describe("frame_document_in_pieces", () => {
  const imgs = (n: number) => Array.from({ length: n }, (_, i) => `<img src="https://x.test/${i}.png"><a href=/${i} target=_blank>${i}</a>`).join("\n");
  // Mail where a rewrite done piece by piece could go wrong: a tag, a source or a target across
  // a piece's end, text that reads like a tag, a source holding a tag, no ">" for long.
  const mails: [string, string][] = [
    ["tags", `<p>Hi</p><img alt=">" src="https://t.test/pixel.gif"><IMG SRC='http://a.test/1.png' width=1><A\tTARGET = "_top" href=x>a</A><area target=_parent>`],
    ["comment and CDATA", `<!-- <a target="c"> <img src="https://c.test/"> --><svg><![CDATA[<a target="d"><img src='https://d.test/'>]]></svg><a target=e>`],
    ["a source holding a tag", `<img\nsrc="https://b.test/<a target=y><img src='https://c.test/2'>">x<a <img src="https://x.test/" target=1>`],
    ["unquoted and srcset", `<img src=https://u.test/a.png><img srcset="https://s.test/a.png 1x, https://s.test/b.png 2x" src="//p.test/a.png"><img src = 'https://q.test/a.png' >`],
    ["text", `target="_blank" <a ${"no end ".repeat(40)} target=x`],
    ["characters", `<p>日本語のメール 😀</p><img src="https://x.test/😀.png"><a target="窓">リンク</a>\r\n`],
    ["a link element in an attribute", `<p title="<link rel=preconnect href=https://l.test/>">t</p><img src="https://x.test/a.png"><a target=_blank>`],
    ["hundreds of images", imgs(SHOWN_IMAGES_MAX + 20)],
    ["empty", ""],
  ];
  const sizes = [1, 2, 3, 7, 16, 64, 1000, 1 << 20];

  it.each(mails.flatMap(([name, mail]) => [false, true].map((shown) => [name, shown, mail] as const)))(
    "%s (images shown: %s) joins to frame_document's text, whatever the piece",
    async (_name, shown, mail) => {
      const whole = frame_document(mail, shown);
      for (const size of sizes) {
        let pauses = 0;
        const pieces = await frame_document_in_pieces(mail, shown, async () => void pauses++, size);
        expect(pieces.join(""), `pieces of ${size}`).toBe(whole);
        if (!/<link[\s/>]/i.test(mail)) expect(pauses).toBe(Math.max(0, Math.ceil(mail.length / size) - 1));
        for (const p of pieces.slice(0, -1)) expect(p.endsWith(">"), `a piece of ${size} ends after a ">"`).toBe(true);
      }
    },
  );

  it("stops where the pause fails: a message left is no longer rewritten", async () => {
    let pauses = 0;
    const pause = async () => {
      if (++pauses === 3) throw new Error("left");
    };
    await expect(frame_document_in_pieces(imgs(100), false, pause, 100)).rejects.toThrow("left");
    expect(pauses).toBe(3);
  });
});

describe("frame_document without <link>", () => {
  // What the frame's parser makes of the document.
  const parsed = (doc: string) => new DOMParser().parseFromString(doc, "text/html");
  const hints = ["preconnect", "dns-prefetch", "prefetch", "preload", "modulepreload", "prerender", "stylesheet", "icon", "next"];

  it.each([false, true])("no resource hint or other link survives, in the head or the body (images shown: %s)", (shown) => {
    const links = hints.map((rel, i) => `<link rel="${rel}" href="https://h${i}.test/">`).join("");
    const odd = `<LINK/rel=preconnect href=https://odd.test/><link\nrel=dns-prefetch href=//dns.test><svg><link href="https://svg.test/"/></svg>`;
    const mail = `<html><head>${links}<title>t</title></head><body>${links}<p>hello <img src="https://x.test/a.png"></p>${odd}</body></html>`;
    const doc = parsed(frame_document(mail, shown));
    expect(doc.getElementsByTagName("link").length).toBe(0);
    expect(doc.documentElement.outerHTML).not.toMatch(/\.test\/?"?>|h\d\.test|odd\.test|dns\.test|svg\.test/);
    // The rest of the mail is as before: the policy first, the text, the image blocked or shown.
    expect(doc.querySelector("meta")?.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(doc.body.textContent).toContain("hello");
    expect(doc.querySelector("img")?.getAttribute(shown ? "src" : "data-blocked-src")).toBe("https://x.test/a.png");
  });

  it("a link that only a text holds stays text", () => {
    const doc = parsed(frame_document(`<link rel=preconnect href=https://t.test/><p title="<link rel=x>">&lt;link rel=x&gt;</p><textarea><link rel=x></textarea>`, false));
    expect(doc.querySelector("p")?.getAttribute("title")).toBe("<link rel=x>");
    expect(doc.querySelector("p")?.textContent).toBe("<link rel=x>");
    expect(doc.querySelector("textarea")?.textContent).toBe("<link rel=x>");
  });
});

describe("show_remote_images", () => {
  it.each([
    [`<img src="https://x.test/a.png"><IMG SRC='http://x.test/b.png'><img src="https://x.test/c.png">`, 2, `<img src="https://x.test/a.png"><IMG SRC='http://x.test/b.png'><img data-blocked-src="https://x.test/c.png">`],
    [`<img src="https://x.test/a.png">`, 0, `<img data-blocked-src="https://x.test/a.png">`],
    [`<img src=https://x.test/a.png><img src="//x.test/b.png">`, 0, `<img src=https://x.test/a.png><img src="//x.test/b.png">`],
  ])("%s (%i shown)", (html, max, out) => expect(show_remote_images(html, max)).toBe(out));
});

describe("escape_html", () => {
  it.each([
    ["a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"],
    ["&lt;", "&amp;lt;"],
    [`"quotes" 'stay'`, `"quotes" 'stay'`],
  ])("%j", (text, out) => expect(escape_html(text)).toBe(out));
});

import { describe, expect, it } from "vitest";
import { remote_images } from "./frameImages";

const AT = "brindlex://localhost/frame-images/f";

// The body as the web view reads a document: the rewrite writes the document out as its parser
// holds it, so the cases compare what the frame gets, not how it is spelled.
const body = (html: string) => new DOMParser().parseFromString(html, "text/html").body.innerHTML;

describe("remote_images", () => {
  it.each([
    ["a quoted source", `<img src="https://x.test/a.png">`, ["https://x.test/a.png"], `<img src="${AT}/0">`],
    ["single quotes, other attributes first", `<IMG width=3 SRC='http://x.test/a'>`, ["http://x.test/a"], `<IMG width=3 SRC='${AT}/0'>`],
    ["character references in the address", `<img src="https://x.test/?a=1&amp;b=&#50;">`, ["https://x.test/?a=1&b=2"], `<img src="${AT}/0">`],
    ["an address the web view would tidy", `<img src="https://X.test/a b">`, ["https://x.test/a%20b"], `<img src="${AT}/0">`],
    ["the same image twice", `<img src="https://x.test/1"><img src="https://x.test/2"><img src="https://x.test/1">`,
      ["https://x.test/1", "https://x.test/2"], `<img src="${AT}/0"><img src="${AT}/1"><img src="${AT}/0">`],
    ["a srcset beside it", `<img srcset="https://x.test/2x 2x" src="https://x.test/1x">`, ["https://x.test/1x", "https://x.test/2x"],
      `<img srcset="${AT}/1 2x" src="${AT}/0">`],
    // The frame's policy lets no other address load.
    ["no address at all", `<img src="https://">`, [], `<img src="https://">`],
    ["inline and relative sources", `<img src="data:image/png;base64,AA"><img src="cid:x"><img data-src="https://x.test/a">`, [],
      `<img src="data:image/png;base64,AA"><img src="cid:x"><img data-src="https://x.test/a">`],
    ["text that only looks like an image", `<p>&lt;img src="https://x.test/a"&gt;</p>`, [], `<p>&lt;img src="https://x.test/a"&gt;</p>`],
  ])("%s", (_, html, urls, shown) => {
    const images = remote_images(html);
    expect(images.urls).toEqual(urls);
    expect(body(images.html(AT))).toBe(body(shown));
  });
});

describe("remote_images finds every form of remote image", () => {
  const U = (n: number) => `${AT}/${n}`;
  it.each([
    ["an unquoted source", `<img src=https://x.test/a.png alt=a>`, [`https://x.test/a.png`], `<img src="${U(0)}" alt="a">`],
    ["each srcset candidate, descriptors kept", `<img srcset="https://x.test/a.png 1x,https://x.test/b,c.png 2x, data:image/png;base64,AA 3x">`,
      ["https://x.test/a.png", "https://x.test/b,c.png"], `<img srcset="${U(0)} 1x,${U(1)} 2x, data:image/png;base64,AA 3x">`],
    ["a picture's sources", `<picture><source srcset="https://x.test/w.webp 600w" type="image/webp"><img src="https://x.test/f.png"></picture>`,
      ["https://x.test/w.webp", "https://x.test/f.png"], `<picture><source srcset="${U(0)} 600w" type="image/webp"><img src="${U(1)}"></picture>`],
    ["an image input", `<input type=IMAGE src=https://x.test/i.png><input type=text src=https://x.test/t.png>`,
      ["https://x.test/i.png"], `<input type="IMAGE" src="${U(0)}"><input type="text" src="https://x.test/t.png">`],
    ["a poster", `<video poster="https://x.test/p.jpg"></video>`, ["https://x.test/p.jpg"], `<video poster="${U(0)}"></video>`],
    ["a background attribute", `<table background="https://x.test/t.gif"><tr><td background=https://x.test/d.gif>x</td></tr></table>`,
      ["https://x.test/t.gif", "https://x.test/d.gif"], `<table background="${U(0)}"><tbody><tr><td background="${U(1)}">x</td></tr></tbody></table>`],
    ["SVG images", `<svg><image href="https://x.test/s.png"/><image xlink:href="https://x.test/x.png"/></svg>`,
      ["https://x.test/s.png", "https://x.test/x.png"], `<svg><image href="${U(0)}"/><image xlink:href="${U(1)}"/></svg>`],
    ["CSS in a style attribute", `<div style="background:url( https://x.test/a.png ) no-repeat;border-image:url('https://x.test/b.png') 3">x</div>`,
      ["https://x.test/a.png", "https://x.test/b.png"], `<div style='background:url("${U(0)}") no-repeat;border-image:url("${U(1)}") 3'>x</div>`],
    ["CSS in a style element, with escapes and image-set", `<style>.a{background:u\\72l(https://x.test/e.png)}.b{background-image:image-set("https://x.test/s.png" 1x)}</style>`,
      ["https://x.test/e.png", "https://x.test/s.png"], `<style>.a{background:url("${U(0)}")}.b{background-image:image-set("${U(1)}" 1x)}</style>`],
    ["text and comments that only read like images", `<p>url(https://x.test/a.png) src=https://x.test/b.png</p><!-- <img src=https://x.test/c.png> -->`,
      [], `<p>url(https://x.test/a.png) src=https://x.test/b.png</p><!-- <img src=https://x.test/c.png> -->`],
  ])("%s", (_, html, urls, shown) => {
    const images = remote_images(html);
    expect(images.urls).toEqual(urls);
    expect(body(images.html(AT))).toBe(body(shown));
  });

  it("takes every <link> out, and keeps links in the frame", () => {
    const images = remote_images(`<link rel=preconnect href="https://t.test/"><a href="https://x.test/" target=_blank>a</a><img src="https://x.test/a.png">`);
    expect(body(images.html(AT))).toBe(body(`<a href="https://x.test/" data-blocked-target="_blank">a</a><img src="${U(0)}">`));
  });
});

import { describe, expect, it } from "vitest";
import { remote_images } from "./frameImages";

const AT = "brindlex://localhost/frame-images/f";

describe("remote_images", () => {
  it.each([
    ["a quoted source", `<img src="https://x.test/a.png">`, ["https://x.test/a.png"], `<img src="${AT}/0">`],
    ["single quotes, other attributes first", `<IMG width=3 SRC='http://x.test/a'>`, ["http://x.test/a"], `<IMG width=3 SRC='${AT}/0'>`],
    ["character references in the address", `<img src="https://x.test/?a=1&amp;b=&#50;">`, ["https://x.test/?a=1&b=2"], `<img src="${AT}/0">`],
    ["an address the web view would tidy", `<img src="https://X.test/a b">`, ["https://x.test/a%20b"], `<img src="${AT}/0">`],
    ["the same image twice", `<img src="https://x.test/1"><img src="https://x.test/2"><img src="https://x.test/1">`,
      ["https://x.test/1", "https://x.test/2"], `<img src="${AT}/0"><img src="${AT}/1"><img src="${AT}/0">`],
    ["a srcset beside it", `<img srcset="https://x.test/2x 2x" src="https://x.test/1x">`, ["https://x.test/1x"],
      `<img data-blocked-srcset="https://x.test/2x 2x" src="${AT}/0">`],
    ["no address at all", `<img src="https://">`, [], `<img data-blocked-src="https://">`],
    ["inline and relative sources", `<img src="data:image/png;base64,AA"><img src="cid:x"><img data-src="https://x.test/a">`, [],
      `<img src="data:image/png;base64,AA"><img src="cid:x"><img data-src="https://x.test/a">`],
    ["text that only looks like an image", `<p>&lt;img src="https://x.test/a"&gt;</p>`, [], `<p>&lt;img src="https://x.test/a"&gt;</p>`],
  ])("%s", (_, html, urls, shown) => {
    const images = remote_images(html);
    expect(images.urls).toEqual(urls);
    expect(images.html(AT)).toBe(shown);
  });
});

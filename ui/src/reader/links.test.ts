import { describe, expect, it, vi } from "vitest";
import { hold_links, link_action } from "./links";

describe("link_action", () => {
  it.each([
    ["https://shop.example/a?b=1#c", { kind: "open", url: "https://shop.example/a?b=1#c" }],
    ["  HTTP://Shop.Example/x  ", { kind: "open", url: "http://shop.example/x" }],
    ["mailto:ann@example.org?subject=Hi", { kind: "open", url: "mailto:ann@example.org?subject=Hi" }],
    ["#section-2", { kind: "anchor", id: "section-2" }],
    ["#caf%C3%A9", { kind: "anchor", id: "café" }],
    ["#", { kind: "anchor", id: "" }],
    // Relative addresses would resolve against the page itself.
    ["offers.html", { kind: "none" }],
    ["//shop.example/x", { kind: "none" }],
    ["/", { kind: "none" }],
    ["javascript:alert(1)", { kind: "none" }],
    ["file:///etc/passwd", { kind: "none" }],
    ["data:text/html,<p>x", { kind: "none" }],
    ["brindlex://localhost/index.html", { kind: "none" }],
    ["", { kind: "none" }],
  ])("%j", (href, action) => expect(link_action(href)).toEqual(action));
});

describe("hold_links", () => {
  function message(html: string) {
    const doc = document.implementation.createHTMLDocument("m");
    doc.body.innerHTML = html;
    const open = vi.fn();
    hold_links(doc, open);
    return { doc, open };
  }
  const click = (el: Element, init: MouseEventInit = {}, type = "click") => {
    const e = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it("hands web and mail links to the opener, once, and never lets the frame follow any link", () => {
    const { doc, open } = message(
      `<a id="web" href="https://shop.example/"><b id="inner">Buy</b></a><a id="rel" href="page.html">rel</a>` +
        `<map name="m"><area id="area" href="mailto:ann@example.org"></map><a id="plain">no href</a>` +
        `<svg><a id="svg" href="https://svg.example/"><text id="svgtext">s</text></a></svg>`,
    );
    expect(click(doc.getElementById("inner")!)).toBe(true);
    expect(click(doc.getElementById("rel")!)).toBe(true);
    expect(click(doc.getElementById("area")!)).toBe(true);
    expect(click(doc.getElementById("svgtext")!)).toBe(true);
    expect(click(doc.getElementById("web")!, { button: 1 }, "auxclick")).toBe(true);
    expect(click(doc.getElementById("web")!, { button: 2 }, "auxclick")).toBe(false);
    expect(click(doc.getElementById("plain")!)).toBe(false);
    expect(open.mock.calls).toEqual([["https://shop.example/"], ["mailto:ann@example.org"], ["https://svg.example/"], ["https://shop.example/"]]);
  });

  it("scrolls to an anchor of the message instead of loading the page's address", () => {
    const { doc, open } = message(`<a id="toc" href="#part2">Part 2</a><p id="part2">here</p><a name="old" id="n" href="#old">x</a>`);
    const scrolled: string[] = [];
    for (const el of Array.from(doc.querySelectorAll("p, a"))) (el as HTMLElement).scrollIntoView = () => scrolled.push(el.id);
    expect(click(doc.getElementById("toc")!)).toBe(true);
    expect(click(doc.getElementById("n")!)).toBe(true);
    expect(scrolled).toEqual(["part2", "n"]);
    expect(open).not.toHaveBeenCalled();
  });
});

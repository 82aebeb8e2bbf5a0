import { describe, expect, it } from "vitest";
import { sanitizePastedHtml } from "./sanitize";

describe("pasted markup", () => {
  it.each([
    ["drops scripts", "<p>a</p><script>alert(1)</script>", "<p>a</p>"],
    ["drops event handlers", '<b onclick="x()" class="k">a</b>', '<b class="k">a</b>'],
    ["drops scripting links", '<a href="javascript:alert(1)">a</a>', "<a>a</a>"],
    ["keeps ordinary links", '<a href="https://example.org/">a</a>', '<a href="https://example.org/">a</a>'],
    ["drops remote images' sources", '<img src="https://t.example/p.gif" alt="x">', '<img alt="x">'],
    ["keeps inline images", '<img src="data:image/png;base64,AAAA">', '<img src="data:image/png;base64,AAAA">'],
    ["drops remote styles", '<span style="background:url(https://t.example/x)">a</span>', "<span>a</span>"],
    ["keeps formatting", '<h2>T</h2><ul><li><i>x</i></li></ul><span style="color: red">r</span>', '<h2>T</h2><ul><li><i>x</i></li></ul><span style="color: red">r</span>'],
    ["drops SVG images' and uses' addresses", '<svg><image href="https://t.example/p.png"></image><use xlink:href="https://t.example/s.svg#a"></use></svg>', "<svg><image></image><use></use></svg>"],
    ["drops frames and forms", '<iframe src="https://x"></iframe><form action="https://x"><b>k</b></form>', ""],
  ])("%s", (_n, html, clean) => {
    expect(sanitizePastedHtml(html)).toBe(clean);
  });
});

// The page's sheets: colours only in the theme sheet, each selector styled in one sheet, and no rule
// that depends on the width of the window or of a pane.
import { describe, expect, it } from "vitest";

const sheets = import.meta.glob("/src/**/*.css", { query: "?raw", import: "default", eager: true }) as Record<string, string>;
const named = Object.entries(sheets).map(([path, css]) => [path.replace(/^\/src\//, ""), css.replace(/\/\*[\s\S]*?\*\//g, "")] as const);

const selectorsOf = (css: string): string[] =>
  [...css.matchAll(/([^{}]+)\{[^{}]*\}/g)]
    .flatMap((m) => m[1].split(","))
    .map((s) => s.trim().replace(/\s+/g, " "))
    .filter((s) => s !== "" && !s.startsWith("@"));

describe("the style sheets", () => {
  it("are found", () => {
    expect(named.map(([p]) => p)).toEqual(expect.arrayContaining(["styles/theme.css", "styles/layout.css", "view/modal.css", "composer/composer.css"]));
  });

  it("write colours only in the theme sheet, and no fallback colour", () => {
    const colour = /#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(|var\(--[a-z0-9-]+,/gi;
    const found = named.filter(([p]) => p !== "styles/theme.css").flatMap(([p, css]) => (css.match(colour) ?? []).map((c) => `${p}: ${c}`));
    expect(found).toEqual([]);
  });

  it("hold variables only in the theme sheet, which holds nothing else", () => {
    const theme = named.find(([p]) => p === "styles/theme.css")![1];
    expect(selectorsOf(theme)).toEqual([":root", ':root[data-theme="dark"]']);
    const declared = named.filter(([p]) => p !== "styles/theme.css").flatMap(([p, css]) => (css.match(/(^|[;{\s])--[a-z0-9-]+\s*:/g) ?? []).map((d) => `${p}: ${d.trim()}`));
    expect(declared).toEqual([]);
  });

  it("style each selector in one sheet", () => {
    const homes = new Map<string, Set<string>>();
    for (const [p, css] of named) for (const s of selectorsOf(css)) homes.set(s, (homes.get(s) ?? new Set()).add(p));
    const twice = [...homes].filter(([, files]) => files.size > 1).map(([s, files]) => `${s}: ${[...files].join(", ")}`);
    expect(twice).toEqual([]);
  });

  it("have no width-dependent rule and no importance", () => {
    const found = named.flatMap(([p, css]) => (css.match(/@container|@media|container-type|!important/g) ?? []).map((x) => `${p}: ${x}`));
    expect(found).toEqual([]);
  });
});

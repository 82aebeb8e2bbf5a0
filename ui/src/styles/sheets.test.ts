// The page's sheets: colours only in the theme sheet, each selector styled in one sheet, and no rule
// that depends on the width of the window or of a pane. The sheets are read from disk as they ship:
// the test configuration hands sheets to imports as empty text.
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

// A path, not a URL: the test document's own URL class is not the one Node's file system knows.
const here = decodeURIComponent(import.meta.url.replace(/^file:\/\//, ""));
const src = here.slice(0, here.lastIndexOf("/styles/") + 1);
const read = (p: string) => readFileSync(src + p, "utf8");
const paths = readdirSync(src, { recursive: true })
  .map((p) => p.replaceAll("\\", "/"))
  .filter((p) => p.endsWith(".css"))
  .sort();
const named = paths.map((p) => [p, read(p).replace(/\/\*[\s\S]*?\*\//g, "")] as const);

const selectorsOf = (css: string): string[] =>
  [...css.matchAll(/([^{}]+)\{[^{}]*\}/g)]
    .flatMap((m) => m[1].split(","))
    .map((s) => s.trim().replace(/\s+/g, " "))
    .filter((s) => s !== "" && !s.startsWith("@"));

describe("the style sheets", () => {
  it("are found, each with rules in it", () => {
    expect(named.map(([p]) => p)).toEqual(expect.arrayContaining(["styles/theme.css", "styles/layout.css", "kit/modal.css", "composer/composer.css"]));
    expect(named.length).toBeGreaterThanOrEqual(12);
    expect(named.filter(([, css]) => selectorsOf(css).length === 0).map(([p]) => p)).toEqual([]);
  });

  it("are all imported by the page, so what is checked here is what ships", () => {
    const sources = readdirSync(src, { recursive: true })
      .map((p) => p.replaceAll("\\", "/"))
      .filter((p) => /\.tsx?$/.test(p) && !/\.test\.tsx?$/.test(p))
      .map((p) => [p, read(p)] as const);
    const imported = new Set(
      sources.flatMap(([p, text]) =>
        [...text.matchAll(/^import\s+"(\.{1,2}\/[^"]+\.css)";/gm)].map((m) => new URL(m[1], `file:///${p}`).pathname.slice(1)),
      ),
    );
    expect(paths.filter((p) => !imported.has(p))).toEqual([]);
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

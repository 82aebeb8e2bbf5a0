// The two looks that the dark theme gives its own colours reach 4.5:1 for their text.
import { describe, expect, it } from "vitest";

import css from "./theme.css?raw";

const block = (selector: string) => {
  const start = css.indexOf(`${selector} {`);
  expect(start).toBeGreaterThanOrEqual(0);
  return css.slice(start, css.indexOf("}", start));
};
const light = block(":root");
const dark = block(':root[data-theme="dark"]');
const value = (set: string, name: string, fallback?: string): string => {
  const m = set.match(new RegExp(`${name}:\\s*([^;]+);`));
  return m ? m[1].trim() : fallback!;
};

function luminance(hex: string): number {
  const n = hex.replace("#", "");
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(n.slice(i, i + 2), 16) / 255);
  const lin = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
const contrast = (a: string, b: string) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

describe("theme colours", () => {
  it("contrast is computed as WCAG does", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });

  it.each([
    ["pending card", () => value(dark, "--text"), () => value(dark, "--pending-bg")],
    ["registration snippets", () => value(dark, "--snippet-text"), () => "#0f172a"],
  ])("dark theme: %s text reaches 4.5:1", (_n, fg, bg) => {
    expect(contrast(fg(), bg())).toBeGreaterThanOrEqual(4.5);
  });

  // The stop button and the counts of waiting sends carry white text on it.
  it.each([
    ["light", () => light],
    ["dark", () => dark],
  ])("%s theme: white text on the filled red reaches 4.5:1", (_n, set) => {
    const fill = value(set(), "--danger-fill");
    const colour = fill === "var(--danger)" ? value(set(), "--danger") : fill;
    expect(contrast("#ffffff", colour)).toBeGreaterThanOrEqual(4.5);
  });

  it("the light theme keeps the fixed looks: #fffbeb cards and --hover text on the snippets", () => {
    expect(value(light, "--pending-bg")).toBe("#fffbeb");
    expect(value(light, "--snippet-text")).toBe("var(--hover)");
  });

  it.each([
    ["--bg", "#f6f8fc", "#0f141c"],
    ["--surface", "#ffffff", "#1a212b"],
    ["--surface-2", "#eef2f9", "#232c38"],
    ["--border", "#e2e8f0", "#334155"],
    ["--hover", "#e2e8f0", "#2b3644"],
    ["--text", "#1f2937", "#e5e9f0"],
    ["--text-muted", "#6b7280", "#94a3b8"],
    ["--primary", "#2563eb", "#3b82f6"],
    ["--primary-hover", "#1d4ed8", "#60a5fa"],
    ["--primary-soft", "#e8f0fe", "#1e293b"],
    ["--danger", "#dc2626", "#f87171"],
    ["--unread", "#1a1a1a", "#f8fafc"],
  ])("%s is %s in the light and %s in the dark theme", (name, l, d) => {
    expect(value(light, name)).toBe(l);
    expect(value(dark, name)).toBe(d);
  });
});

import { describe, expect, it } from "vitest";
import { dragWidth, LIST_WIDTH_RANGE, SIDEBAR_WIDTH_RANGE } from "./panes";

describe("dragWidth", () => {
  it.each([
    ["sidebar in range", SIDEBAR_WIDTH_RANGE, 240, 50, 290],
    ["sidebar clamped up", SIDEBAR_WIDTH_RANGE, 240, -100, 160],
    ["sidebar at the hiding edge stays shown", SIDEBAR_WIDTH_RANGE, 240, -130, 160],
    ["sidebar below 110 hides", SIDEBAR_WIDTH_RANGE, 240, -131, null],
    ["sidebar 1000 px becomes 420", SIDEBAR_WIDTH_RANGE, 0, 1000, 420],
    ["hidden sidebar dragged from 0", SIDEBAR_WIDTH_RANGE, 0, 200, 200],
    ["list in range", LIST_WIDTH_RANGE, 360, 40, 400],
    ["list clamped up", LIST_WIDTH_RANGE, 360, -150, 240],
    ["list at 170 stays shown", LIST_WIDTH_RANGE, 360, -190, 240],
    ["list below 170 hides", LIST_WIDTH_RANGE, 360, -191, null],
    ["list 1000 px becomes 680", LIST_WIDTH_RANGE, 0, 1000, 680],
  ] as const)("%s", (_n, range, w0, dx, expected) => {
    expect(dragWidth(range, w0, 500, 500 + dx)).toBe(expected);
  });
});

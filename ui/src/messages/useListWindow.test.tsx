import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { row } from "../test/fakeCore";
import type { ListRow } from "../state/rows";
import type { MessageListProps } from "./MessageList";
import { listProps, listUi } from "../test/listFixture";
import { HeightBook, itemOffsets, RENDER_ALL_UP_TO, scrollToShow, windowRange } from "./useListWindow";

describe("windowRange", () => {
  const rows = (n: number, h = 50) => itemOffsets(Array.from({ length: n }, () => h));
  it.each([
    // [items, scrollTop, viewport, overscan, start, end]
    [1000, 0, 500, 100, 0, 12],
    [1000, 5000, 500, 100, 98, 112],
    [1000, 5001, 500, 100, 98, 113],
    [1000, 49_500, 500, 0, 990, 1000],
    [1000, 60_000, 500, 100, 988, 1000],
    [RENDER_ALL_UP_TO, 3000, 200, 0, 0, RENDER_ALL_UP_TO],
    [0, 0, 500, 100, 0, 0],
  ])("%i items at %i in %ipx (+%ipx) render [%i, %i)", (n, top, viewport, overscan, start, end) => {
    expect(windowRange(rows(n), top, viewport, overscan)).toEqual({ start, end });
  });

  it("follows items of different heights", () => {
    // 200 headers of 40px, the 101st followed by its 300 rows of 60px.
    const heights = [...Array.from({ length: 101 }, () => 40), ...Array.from({ length: 300 }, () => 60), ...Array.from({ length: 99 }, () => 40)];
    const offsets = itemOffsets(heights);
    expect(offsets[500]).toBe(200 * 40 + 300 * 60);
    expect(windowRange(offsets, 4040 + 600, 120, 0)).toEqual({ start: 111, end: 113 });
  });
});

describe("scrollToShow", () => {
  const offsets = itemOffsets(Array.from({ length: 100 }, () => 50));
  it.each([
    ["shown", 3, 0, 500, null],
    ["above", 3, 400, 500, 150],
    ["below", 30, 0, 500, 1050],
    ["taller than the view", 30, 0, 20, 1500],
    ["the last", 99, 0, 500, 4500],
  ])("an item %s", (_what, i, top, viewport, want) => {
    expect(scrollToShow(offsets, i, top, viewport)).toBe(want);
  });
});

describe("HeightBook", () => {
  const est = () => 99;
  const r = (key: string) => ({ key, kind: "row" });
  it("learns one height per kind, keeps exceptions, and starts over when the kind changes", () => {
    const book = new HeightBook();
    expect(book.heightOf(r("a"), est)).toBe(99);
    expect(book.record([[r("a"), 58], [r("b"), 58], [r("c"), 62]])).toBe(true);
    expect([book.heightOf(r("a"), est), book.heightOf(r("c"), est), book.heightOf(r("z"), est)]).toEqual([58, 62, 58]);
    expect(book.record([[r("a"), 58.2], [r("c"), 62]])).toBe(false);
    // A new density: most rows measure otherwise, the exception measured before is forgotten.
    expect(book.record([[r("a"), 40], [r("b"), 40], [r("d"), 44]])).toBe(true);
    expect([book.heightOf(r("c"), est), book.heightOf(r("d"), est), book.heightOf(r("z"), est)]).toEqual([40, 44, 40]);
    // An exception that comes back to the common height is one no more.
    expect(book.record([[r("d"), 40]])).toBe(true);
    expect(book.heightOf(r("d"), est)).toBe(40);
  });
});

// The list in jsdom with a layout of its own: a 600px scrolling area, rows of 60px, thread headers
// of 40px, all laid out from the area's scrollTop.
const VIEW = 600;
const heightOf = (el: Element) =>
  el.classList.contains("msg-row-wrap") ? 60 : el.classList.contains("thread-head") ? 40 : el.classList.contains("list-spacer") ? parseFloat((el as HTMLElement).style.height) || 0 : 0;
function layout() {
  const scroll = document.querySelector(".list-scroll") as HTMLElement;
  let y = -scroll.scrollTop;
  const tops = new Map<Element, number>();
  const walk = (parent: Element) => {
    for (const el of Array.from(parent.children)) {
      if (el.classList.contains("thread")) walk(el);
      else {
        tops.set(el, y);
        y += heightOf(el);
      }
    }
  };
  walk(scroll);
  return tops;
}

let scrollTops = new WeakMap<Element, number>();
beforeEach(() => {
  scrollTops = new WeakMap();
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("list-scroll") ? VIEW : 0;
  });
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    if (!this.classList.contains("list-scroll")) return 0;
    const tops = layout();
    let bottom = 0;
    for (const [el, top] of tops) bottom = Math.max(bottom, top + heightOf(el));
    return bottom + this.scrollTop;
  });
  Object.defineProperty(HTMLElement.prototype, "scrollTop", {
    configurable: true,
    get(this: HTMLElement) {
      return scrollTops.get(this) ?? 0;
    },
    set(this: HTMLElement, v: number) {
      const max = Math.max(0, this.scrollHeight - this.clientHeight);
      scrollTops.set(this, Math.min(Math.max(0, v), max));
    },
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("list-scroll")) return new DOMRect(0, 0, 300, VIEW);
    const item = this.closest(".msg-row-wrap, .thread-head");
    const top = item ? layout().get(item) : undefined;
    return top === undefined ? new DOMRect(0, 0, 0, 0) : new DOMRect(0, top, 300, heightOf(item!));
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete (HTMLElement.prototype as { scrollTop?: number }).scrollTop;
});

// uid n has the subject of topic n % 100: threads of ten rows.
const many = (n: number): ListRow[] =>
  Array.from({ length: n }, (_, i) => ({ ...row(n - i, `${(n - i) % 3 ? "Re: " : ""}Topic ${(n - i) % 100}`), seen: true }));
const props = (over: Partial<MessageListProps> = {}) => listProps({ messages: many(2000), ...over });
const uids = () => Array.from(document.querySelectorAll(".msg-row")).map((e) => Number((e as HTMLElement).dataset.uid));
const area = () => document.querySelector(".list-scroll") as HTMLElement;
function scrollTo(top: number) {
  act(() => {
    area().scrollTop = top;
    fireEvent.scroll(area());
  });
}
// The rows whose box lies inside the scrolling area.
const inView = () =>
  Array.from(document.querySelectorAll(".msg-row"))
    .filter((e) => {
      const r = e.getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= VIEW;
    })
    .map((e) => Number((e as HTMLElement).dataset.uid));

describe("MessageList windowing", () => {
  it("draws only the rows around the view, with the whole list's scroll height", () => {
    render(listUi(props()));
    const first = uids();
    expect(first[0]).toBe(2000);
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(40);
    expect(area().scrollHeight).toBe(2000 * 60);
    scrollTo(60 * 1000);
    expect(inView()).toEqual(Array.from({ length: 10 }, (_, i) => 1000 - i));
    expect(uids().length).toBeLessThan(40);
    scrollTo(1e9);
    expect(uids().at(-1)).toBe(1);
    expect(inView().at(-1)).toBe(1);
  });

  it.each([
    ["a short list", 30],
    ["a folder page", 50],
  ])("draws %s whole", (_what, n) => {
    render(listUi(props({ messages: many(n) })));
    expect(uids()).toHaveLength(n);
  });

  it("a selection moved outside the view is scrolled into view and drawn, and only then", () => {
    const p = props();
    const { rerender } = render(listUi(p));
    rerender(listUi({ ...p, selectedKey: "1500" }));
    expect(document.querySelector(".msg-row.active")?.getAttribute("data-uid")).toBe("1500");
    expect(inView()).toContain(1500);
    expect(inView().at(-1)).toBe(1500);
    rerender(listUi({ ...p, selectedKey: "1999" }));
    expect(inView()[0]).toBe(1999);
    // Scrolled away, a new render with the same selection leaves the position alone.
    scrollTo(60 * 100);
    rerender(listUi({ ...p, selectedKey: "1999", checkedKeys: ["1900"] }));
    expect(inView()[0]).toBe(1900);
    expect(document.querySelector(".msg-row-wrap.checked .msg-row")?.getAttribute("data-uid")).toBe("1900");
  });

  it("threads: headers in a window; an open thread far down shows its rows; a row in a closed thread shows its header", () => {
    const p = props();
    const { rerender } = render(listUi(p));
    fireEvent.click(document.querySelector(".thread-toggle")!);
    // 100 threads of 20 rows, closed: a hundred headers are drawn whole.
    expect(document.querySelectorAll(".thread-head")).toHaveLength(100);
    expect(uids()).toEqual([]);
    rerender(listUi({ ...p, messages: many(5000) }));
    const heads = () => document.querySelectorAll(".thread-head");
    expect(heads()).toHaveLength(100);
    // The first and the last thread (Topic 0, Topic 1) open, 50 rows each: the list is windowed.
    fireEvent.click(heads()[0]);
    scrollTo(1e9);
    fireEvent.click(Array.from(heads()).at(-1)!);
    expect(area().scrollHeight).toBe(100 * 40 + 100 * 60);
    scrollTo(1e9);
    expect(inView().at(-1)).toBe(1);
    expect(uids().length).toBeLessThan(40);
    // The thread's block is cut by the window: its header is far above, its rows are drawn.
    const block = Array.from(document.querySelectorAll(".thread")).at(-1)!;
    expect(block.querySelector(".thread-head")).toBeNull();
    expect(block.querySelectorAll(".msg-row").length).toBeGreaterThan(10);
    expect(Array.from(block.querySelectorAll(".msg-subject-text")).at(-1)?.textContent).toBe("Re: Topic 1");
    expect(document.querySelectorAll(".msg-row").length + document.querySelectorAll(".thread-head").length).toBeLessThan(50);
    scrollTo(0);
    // uid 4950 belongs to the closed thread of Topic 50, the 51st header, below the view.
    rerender(listUi({ ...p, messages: many(5000), selectedKey: "4950" }));
    const shown = Array.from(document.querySelectorAll(".thread-head")).find((h) => h.querySelector(".thread-subject")?.textContent === "Topic 50");
    expect(shown).toBeDefined();
    const r = shown!.getBoundingClientRect();
    expect(r.top >= 0 && r.bottom <= VIEW).toBe(true);
  });

  it("a focused row stays the same element, with its neighbours, while the window is elsewhere, until the focus leaves", () => {
    const p = props();
    render(listUi(p));
    scrollTo(60 * 500);
    const row = () => document.querySelector<HTMLElement>(".msg-row[data-uid='1495']");
    act(() => row()!.focus());
    const focused = row();
    scrollTo(60 * 1500);
    expect(inView()).toEqual(Array.from({ length: 10 }, (_, i) => 500 - i));
    expect(document.activeElement).toBe(focused);
    // Tab and Shift+Tab reach the rows next to it.
    expect(uids().slice(0, 3)).toEqual([1496, 1495, 1494]);
    expect(area().scrollHeight).toBe(2000 * 60);
    // Back to it: the window takes it in, and it is still the element that has the focus.
    scrollTo(60 * 490);
    expect(row()).toBe(focused);
    expect(document.activeElement).toBe(focused);
    scrollTo(60 * 1500);
    act(() => (document.querySelector(".sidebar-toggle") as HTMLElement).focus());
    expect(row()).toBeNull();
    expect(uids()[0]).toBeLessThan(600);
  });

  it("at the end, a move by something else (the browser showing a focused row) is kept by the next render", () => {
    const p = props();
    const { rerender } = render(listUi(p));
    scrollTo(1e9);
    expect(inView().at(-1)).toBe(1);
    // Before its scroll event arrives, the list draws again.
    act(() => {
      area().scrollTop = 60 * 1000;
    });
    rerender(listUi({ ...p, checkedKeys: ["3"] }));
    expect(area().scrollTop).toBe(60 * 1000);
    expect(inView()[0]).toBe(1000);
  });

  it("a focused row of an open thread stays the same element while the window shows another part of that thread", () => {
    const p = props({ messages: many(5000) });
    render(listUi(p));
    fireEvent.click(document.querySelector(".thread-toggle")!);
    // Topic 0 and Topic 99, the first two threads, 50 rows each, opened: 200 items are windowed.
    fireEvent.click(document.querySelectorAll(".thread-head")[0]);
    fireEvent.click(document.querySelectorAll(".thread-head")[1]);
    const row = () => document.querySelector<HTMLElement>(".msg-row[data-uid='4900']");
    act(() => row()!.focus());
    const focused = row();
    scrollTo(40 + 60 * 30);
    expect(document.activeElement).toBe(focused);
    const blocks = Array.from(document.querySelectorAll(".thread"));
    expect(blocks.filter((b) => b.contains(focused))).toHaveLength(1);
    expect(inView().length).toBeGreaterThan(5);
    expect(uids().length).toBeLessThan(40);
    scrollTo(0);
    expect(row()).toBe(focused);
    expect(document.activeElement).toBe(focused);
  });

  it("a star and a tick box far down act on their own row without opening it", () => {
    const p = props();
    render(listUi(p));
    scrollTo(60 * 1234);
    const wrap = document.querySelector(".msg-row[data-uid='766']")!.closest(".msg-row-wrap")!;
    fireEvent.click(wrap.querySelector(".star-toggle")!);
    fireEvent.click(wrap.querySelector(".msg-check")!);
    expect(p.onSelect).not.toHaveBeenCalled();
    fireEvent.click(wrap.querySelector(".msg-row")!);
    expect(p.onSelect).toHaveBeenCalledWith("766");
  });
});

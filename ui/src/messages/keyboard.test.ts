import { describe, expect, it, vi } from "vitest";
import { row } from "../test/fakeCore";
import { handleShortcut, move_selection, type ShortcutContext } from "./keyboard";

const rows = [row(9, "a"), { ...row(4, "b"), flagged: true }, row(7, "c")];

function ctx(over: Partial<ShortcutContext> = {}): ShortcutContext {
  return {
    overlayOpen: false,
    hasMessage: true,
    selectedKey: "4",
    messages: rows,
    onCompose: vi.fn(),
    onReply: vi.fn(),
    onReplyAll: vi.fn(),
    onForward: vi.fn(),
    onArchive: vi.fn(),
    onDelete: vi.fn(),
    onToggleStar: vi.fn(),
    onSelect: vi.fn(),
    focusSearch: vi.fn(),
    ...over,
  };
}
function press(key: string, c: ShortcutContext, init: KeyboardEventInit = {}, target: Element = document.body) {
  const e = new KeyboardEvent("keydown", { key, cancelable: true, ...init });
  Object.defineProperty(e, "target", { value: target });
  handleShortcut(e, c);
  return e;
}

describe("handleShortcut", () => {
  it.each([
    ["c", "onCompose", undefined, false],
    ["r", "onReply", undefined, false],
    ["a", "onReplyAll", undefined, false],
    ["f", "onForward", undefined, false],
    ["e", "onArchive", undefined, false],
    ["#", "onDelete", undefined, false],
    ["Delete", "onDelete", undefined, false],
    ["s", "onToggleStar", ["4", false], false],
    ["j", "onSelect", ["7"], true],
    ["ArrowDown", "onSelect", ["7"], true],
    ["k", "onSelect", ["9"], true],
    ["ArrowUp", "onSelect", ["9"], true],
    ["/", "focusSearch", undefined, true],
  ] as const)("%s calls %s", (key, handler, args, prevented) => {
    const c = ctx();
    const e = press(key, c);
    expect(c[handler]).toHaveBeenCalledTimes(1);
    if (args) expect(c[handler]).toHaveBeenCalledWith(...args);
    expect(e.defaultPrevented).toBe(prevented);
  });

  it.each([
    ["in a search field", "c", {}, document.createElement("input")],
    ["in a text area", "j", {}, document.createElement("textarea")],
    ["in a menu", "e", {}, document.createElement("select")],
    ["with Ctrl", "c", { ctrlKey: true }, document.body],
    ["with Meta", "j", { metaKey: true }, document.body],
    ["with Alt", "s", { altKey: true }, document.body],
    ["in upper case", "C", { shiftKey: true }, document.body],
  ])("no shortcut %s", (_n, key, init, target) => {
    const c = ctx();
    const e = press(key, c, init, target);
    for (const f of [c.onCompose, c.onSelect, c.onArchive, c.onToggleStar]) expect(f).not.toHaveBeenCalled();
    expect(e.defaultPrevented).toBe(false);
  });

  it("does nothing while an overlay is open; needs a message, a selection or rows", () => {
    const open = ctx({ overlayOpen: true });
    press("c", open);
    press("j", open);
    expect(open.onCompose).not.toHaveBeenCalled();
    const none = ctx({ hasMessage: false, selectedKey: null, messages: [] });
    for (const k of ["r", "a", "f", "e", "#", "s", "j"]) press(k, none);
    for (const f of [none.onReply, none.onReplyAll, none.onForward, none.onArchive, none.onDelete, none.onToggleStar, none.onSelect]) {
      expect(f).not.toHaveBeenCalled();
    }
    expect(press("j", none).defaultPrevented).toBe(false);
    const gone = ctx({ selectedKey: "99" });
    press("s", gone);
    expect(gone.onToggleStar).not.toHaveBeenCalled();
  });
});

describe("move_selection", () => {
  it.each([
    [null, 1, "9"],
    [null, -1, "9"],
    ["9", -1, "9"],
    ["7", 1, "7"],
    ["9", 1, "4"],
    ["gone", 1, "9"],
  ])("from %s by %d opens %s", (from, step, to) => expect(move_selection(rows, from, step)).toBe(to));
  it("without rows opens nothing", () => expect(move_selection([], null, 1)).toBeNull());
});

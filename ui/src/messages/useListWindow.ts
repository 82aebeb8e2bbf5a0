// Windowing for long lists: only the items in and near the viewport are rendered, between two spacers
// that keep the scroll height of the whole list. Items are measured as they are rendered; the others
// count with the height measured for their kind (a plain row, a thread header, …), so density, fonts
// and zoom need no constants here.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type RefObject } from "react";

export interface WindowItem {
  key: string;
  kind: string;
}

// Lists up to this many items are rendered whole: a folder page (50 rows) stays as it was.
export const RENDER_ALL_UP_TO = 150;
// Pixels rendered beyond each edge of the viewport, so a short scroll shows rows at once.
export const OVERSCAN_PX = 480;
// While the scrolling area has no height yet (not laid out).
const FALLBACK_VIEWPORT = 1000;
// Measured heights closer than this are the same height (sub-pixel layout).
const SAME = 0.5;

// offsets[i] is the top of item i; offsets[n] is the height of the whole list.
export function itemOffsets(heights: readonly number[]): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i];
  return offsets;
}

// The first item whose bottom lies below y (the item at y); n when y is past the end.
function indexAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface Range {
  start: number;
  end: number;
}

// The number of items that begin above y.
function countAbove(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The items to render, [start, end), for a scroll position and a viewport height. A position past
// the end (the list just got shorter) counts as the end.
export function windowRange(offsets: Float64Array, scrollTop: number, viewport: number, overscan = OVERSCAN_PX): Range {
  const n = offsets.length - 1;
  if (n <= RENDER_ALL_UP_TO) return { start: 0, end: n };
  const top = Math.max(0, Math.min(scrollTop, offsets[n] - viewport));
  const start = indexAt(offsets, Math.max(0, top - overscan));
  const end = Math.max(start + 1, countAbove(offsets, top + viewport + overscan));
  return { start: Math.min(start, n), end: Math.min(end, n) };
}

// The items rendered, in order: the window, and apart from it the item holding the focus with its
// neighbours, so that the focus stays where it is when that item scrolls out of the window, and Tab
// and Shift+Tab reach the items next to it. Each part comes after a spacer of `before` pixels.
export interface Part extends Range {
  before: number;
}

export function windowParts(offsets: Float64Array, range: Range, focused: number | null): Part[] {
  const n = offsets.length - 1;
  const ranges: Range[] = [range];
  if (focused !== null && focused < n) {
    const kept = { start: Math.max(0, focused - 1), end: Math.min(n, focused + 2) };
    if (kept.end < range.start) ranges.unshift(kept);
    else if (kept.start > range.end) ranges.push(kept);
    else ranges[0] = { start: Math.min(kept.start, range.start), end: Math.max(kept.end, range.end) };
  }
  let at = 0;
  return ranges.map((r) => {
    const part = { ...r, before: offsets[r.start] - at };
    at = offsets[r.end];
    return part;
  });
}

function atEnd(el: HTMLElement): boolean {
  return el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
}

// The scroll position that shows item i whole with the least movement, or null when it is shown.
export function scrollToShow(offsets: Float64Array, i: number, scrollTop: number, viewport: number): number | null {
  const top = offsets[i];
  const bottom = offsets[i + 1];
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return Math.max(0, Math.min(top, bottom - viewport));
  return null;
}

// The heights learnt so far: one per kind, and the few items that differ from their kind.
export class HeightBook {
  private kinds = new Map<string, number>();
  private own = new Map<string, { kind: string; height: number }>();

  heightOf(item: WindowItem, estimate: (kind: string) => number): number {
    return this.own.get(item.key)?.height ?? this.kinds.get(item.kind) ?? estimate(item.kind);
  }

  // One render's measurements; true when a height changed. When most items of a kind measure
  // otherwise than the kind (density or zoom changed), the kind takes the new height and its
  // exceptions, measured under the old look, are forgotten.
  record(measured: ReadonlyArray<readonly [WindowItem, number]>): boolean {
    let changed = false;
    const byKind = new Map<string, number[]>();
    for (const [item, h] of measured) {
      const hs = byKind.get(item.kind);
      if (hs) hs.push(h);
      else byKind.set(item.kind, [h]);
    }
    for (const [kind, hs] of byKind) {
      const known = this.kinds.get(kind);
      const differing = known === undefined ? hs : hs.filter((h) => Math.abs(h - known) > SAME);
      if (differing.length * 2 <= hs.length) continue;
      this.kinds.set(kind, mostCommon(differing));
      for (const [key, e] of this.own) if (e.kind === kind) this.own.delete(key);
      changed = true;
    }
    for (const [item, h] of measured) {
      const typical = this.kinds.get(item.kind)!;
      const mine = this.own.get(item.key);
      if (Math.abs(h - typical) <= SAME) {
        if (mine) {
          this.own.delete(item.key);
          changed = true;
        }
      } else if (!mine || Math.abs(mine.height - h) > SAME) {
        this.own.set(item.key, { kind: item.kind, height: h });
        changed = true;
      }
    }
    return changed;
  }
}

function mostCommon(hs: readonly number[]): number {
  const counts = new Map<number, number>();
  let best = hs[0];
  for (const h of hs) {
    const r = Math.round(h * 100) / 100;
    const c = (counts.get(r) ?? 0) + 1;
    counts.set(r, c);
    if (c > (counts.get(Math.round(best * 100) / 100) ?? 0)) best = h;
  }
  return best;
}

export interface ListWindow {
  // The scrolling element: give it `ref`, `onScroll`.
  scrollRef: RefObject<HTMLDivElement | null>;
  onScroll: () => void;
  // And `onFocus` and `onBlur`, which keep the focused item rendered.
  onFocus: (e: FocusEvent) => void;
  onBlur: (e: FocusEvent) => void;
  // The parts rendered, then a spacer of `after` pixels; the index of the item holding the focus.
  parts: Part[];
  focused: number | null;
  after: number;
  // The ref of the element that draws the item with this key (stable per key).
  itemRef: (key: string) => (el: HTMLElement | null) => void;
}

// `reveal` is the key of the item to bring into view: each time it changes, the list scrolls just
// enough to show that item whole.
export function useListWindow(items: readonly WindowItem[], estimate: (kind: string) => number, reveal: string | null): ListWindow {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [book] = useState(() => new HeightBook());
  const [version, setVersion] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);
  const elements = useRef(new Map<string, HTMLElement>());
  const refs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const revealed = useRef<string | null>(null);
  const pending = useRef<string | null>(null);

  const offsets = useMemo(
    () => itemOffsets(items.map((it) => book.heightOf(it, estimate))),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `version` marks new heights in `book`
    [items, version, book, estimate],
  );
  const indexOf = useMemo(() => new Map(items.map((it, i) => [it.key, i])), [items]);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const focused = focusedKey === null ? null : (indexOf.get(focusedKey) ?? null);
  const parts = windowParts(offsets, windowRange(offsets, scrollTop, viewport > 0 ? viewport : FALLBACK_VIEWPORT), focused);

  const itemRef = useCallback((key: string) => {
    let ref = refs.current.get(key);
    if (!ref) {
      ref = (el) => {
        if (el) elements.current.set(key, el);
        else elements.current.delete(key);
      };
      refs.current.set(key, ref);
    }
    return ref;
  }, []);

  const onFocus = useCallback((e: FocusEvent) => {
    for (const [key, el] of elements.current) {
      if (el.contains(e.target as Node)) return setFocusedKey(key);
    }
  }, []);
  const onBlur = useCallback((e: FocusEvent) => {
    if (!scrollRef.current?.contains(e.relatedTarget as Node | null)) setFocusedKey(null);
  }, []);

  // The items whose end the user scrolled to: new heights keep the list at its end.
  const shown = useRef(items);
  shown.current = items;
  const atEndOf = useRef<readonly WindowItem[] | null>(null);
  const onScroll = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    atEndOf.current = atEnd(el) ? shown.current : null;
    setScrollTop(el.scrollTop);
  }, []);

  // A new target: scroll by the computed offsets so that it is rendered; the next pass corrects the
  // position by the element itself.
  useLayoutEffect(() => {
    if (reveal === revealed.current) return;
    revealed.current = reveal;
    const el = scrollRef.current;
    const i = reveal === null ? undefined : indexOf.get(reveal);
    if (!el || i === undefined) return;
    pending.current = reveal;
    const next = scrollToShow(offsets, i, el.scrollTop, el.clientHeight > 0 ? el.clientHeight : FALLBACK_VIEWPORT);
    if (next !== null) {
      atEndOf.current = null;
      el.scrollTop = next;
      setScrollTop(el.scrollTop);
    }
  }, [reveal, indexOf, offsets]);

  // After every render: the viewport, the rendered items' heights, and a pending reveal. Items above
  // the viewport that turn out taller or shorter than counted would move what the user looks at:
  // the scroll position moves with them.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- each state it sets is set only when it changed
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    if (el.clientHeight !== viewport) setViewport(el.clientHeight);
    const top = el.getBoundingClientRect().top;
    const measured: Array<readonly [WindowItem, number]> = [];
    let shift = 0;
    for (const { start, end } of parts) {
      for (let i = start; i < end; i++) {
        const r = elements.current.get(items[i].key)?.getBoundingClientRect();
        if (!r || r.height <= 0) continue;
        measured.push([items[i], r.height]);
        if (r.bottom <= top) shift += r.height - (offsets[i + 1] - offsets[i]);
      }
    }
    if (book.record(measured)) setVersion((v) => v + 1);
    const from = el.scrollTop;
    // Moved since the last scroll event by something else (the browser bringing a newly focused item
    // into view, or holding the position within a shorter list): the end holds only if it is there.
    if (from !== scrollTop) atEndOf.current = atEnd(el) ? items : null;
    if (Math.abs(shift) >= SAME) el.scrollTop += shift;
    if (atEndOf.current === items) el.scrollTop = el.scrollHeight;
    const target = pending.current === null ? undefined : elements.current.get(pending.current);
    if (target) {
      pending.current = null;
      const r = target.getBoundingClientRect();
      const fix = r.top < top ? r.top - top : r.bottom > top + el.clientHeight ? Math.min(r.bottom - top - el.clientHeight, r.top - top) : 0;
      if (Math.abs(fix) >= 1) el.scrollTop += fix;
    }
    // Also a position the browser clamped without telling.
    if (el.scrollTop !== from || el.scrollTop !== scrollTop) setScrollTop(el.scrollTop);
  });

  // A window resize changes the viewport without a render of the list.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewport(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const total = offsets[offsets.length - 1];
  return { scrollRef, onScroll, onFocus, onBlur, parts, focused, after: total - offsets[parts[parts.length - 1].end], itemRef };
}

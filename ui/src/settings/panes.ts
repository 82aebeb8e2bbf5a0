// Pane widths while dragging: the clamp and the width under which a pane hides.
export interface WidthRange {
  fallback: number;
  min: number;
  max: number;
  hideBelow: number;
}

export const SIDEBAR_WIDTH_RANGE: WidthRange = { fallback: 240, min: 160, max: 420, hideBelow: 110 };
export const LIST_WIDTH_RANGE: WidthRange = { fallback: 360, min: 240, max: 680, hideBelow: 170 };

// null hides the pane (its last width is kept by the caller).
export function dragWidth(range: WidthRange, w0: number, x0: number, x: number): number | null {
  const w = w0 + (x - x0);
  if (w < range.hideBelow) return null;
  return Math.min(range.max, Math.max(range.min, w));
}

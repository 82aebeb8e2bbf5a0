// The error banner and the toasts lie at the bottom centre over everything, dialogs included. The
// dimmed layer of a dialog keeps the height they take free at its bottom (`--notice-inset`), so
// none of them covers a dialog's buttons, whatever the length of its text or the window's size.
import { useLayoutEffect } from "react";

const NOTICES = ".global-error, .toast";
// The room between a dialog and the notice above which it ends.
const GAP_PX = 8;

function measure(): void {
  const root = document.documentElement;
  let top = innerHeight;
  for (const n of document.querySelectorAll(NOTICES)) top = Math.min(top, n.getBoundingClientRect().top);
  const inset = top < innerHeight ? Math.ceil(innerHeight - top + GAP_PX) : 0;
  if (inset > 0) root.style.setProperty("--notice-inset", `${inset}px`);
  else root.style.removeProperty("--notice-inset");
}

// Measured after each rendering of the application view (which shows and hides the notices), when
// a notice's text wraps anew and when the window changes size.
export function useNoticeInset(): void {
  useLayoutEffect(() => {
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    for (const n of document.querySelectorAll(NOTICES)) observer?.observe(n);
    addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      removeEventListener("resize", measure);
    };
  });
}

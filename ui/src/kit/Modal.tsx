// The frame of every dialog on the dimmed layer. A click closes the dialog only when it was both
// pressed and released on the layer itself: the browser gives a press and a release on different
// elements to their common ancestor, so a selection dragged out of a field and released over the
// layer also ends in a click on the layer, and must not take what was typed with it.
// The keyboard stays with the dialog on top: the focus moves in as it opens, Tab goes round inside
// it, what lies behind is inert, and on closing the focus goes back to the control that opened it
// (or to the message list).
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { focusHome, refocus, tabbables, takeOpener } from "./focus";
import "./modal.css";

export interface ModalProps {
  // The dialog's own class (`compose`, `setup`, `mcp-panel`, and any further ones).
  className: string;
  label: string;
  // Called for a click on the layer outside the dialog; absent where the layer closes nothing.
  onDismiss?: () => void;
  // The header, the middle and the footer; the middle (class `modal-body`) is the only part that
  // scrolls, so the header and the footer stay in view.
  children: ReactNode;
  // The dialog stands in a view of its own whose other parts stay usable (the account form under
  // the title bar): nothing is made inert and Tab is not held inside.
  inline?: boolean;
}

// The open dialogs, in the order they opened. The one drawn on top is the one of the highest layer
// (the composer lies over the others), and of those the last in the page's order.
interface Open {
  layer: HTMLElement;
  frame: HTMLElement;
  inline: boolean;
  last: Element | null;
}
const opened: Open[] = [];
const madeInert = new Set<Element>();

const layerOf = (o: Open) => Number.parseInt(getComputedStyle(o.layer).zIndex, 10) || 0;
const topmost = (): Open | undefined =>
  [...opened]
    .sort(
      (a, b) =>
        layerOf(a) - layerOf(b) || (a.layer.compareDocumentPosition(b.layer) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1),
    )
    .pop();

// Everything beside the path from the page's body down to the top dialog is inert.
function holdTop(): Open | undefined {
  for (const el of madeInert) el.removeAttribute("inert");
  madeInert.clear();
  const top = topmost();
  if (!top || top.inline) return top;
  for (let el: Element = top.layer; el.parentElement && el !== document.body; el = el.parentElement) {
    for (const sibling of el.parentElement.children) {
      // The notices lie above every dialog and stay usable.
      if (sibling === el || sibling.hasAttribute("inert") || sibling.hasAttribute("data-notices")) continue;
      sibling.setAttribute("inert", "");
      madeInert.add(sibling);
    }
  }
  return top;
}

// The focus into the top dialog when it is not there: where it was last, else its first control.
function focusInto(top: Open) {
  if (top.frame.contains(document.activeElement)) return;
  if (!refocus(top.last)) (tabbables(top.frame)[0] ?? top.frame).focus();
}

export function Modal({ className, label, onDismiss, inline = false, children }: ModalProps) {
  // Taken while the dialog is first drawn, before anything inside takes the focus.
  const [opener] = useState(takeOpener);
  const layerRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const entry: Open = { layer: layerRef.current!, frame: frameRef.current!, inline, last: null };
    const remember = () => (entry.last = document.activeElement);
    entry.frame.addEventListener("focusin", remember);
    opened.push(entry);
    const top = holdTop();
    if (top) focusInto(top);
    return () => {
      entry.frame.removeEventListener("focusin", remember);
      opened.splice(opened.indexOf(entry), 1);
      const next = holdTop();
      // The page under the dialog is drawn in the same pass: the focus goes there once it is in place.
      // A control that took the focus meanwhile (Undo after Send) keeps it.
      queueMicrotask(() => {
        if (next) return focusInto(next);
        const a = document.activeElement;
        if (a && a !== document.body && a.isConnected) return;
        if (!refocus(opener)) focusHome();
      });
    };
  }, [inline, opener]);
  // Tab and Shift+Tab go round inside the dialog.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || inline || e.defaultPrevented) return;
    const stops = tabbables(frameRef.current!);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || at === frameRef.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    }
  };
  const onLayer = useRef({ pressed: false, released: false });
  const onMouseDown = (e: MouseEvent) => {
    onLayer.current = { pressed: e.target === e.currentTarget, released: false };
  };
  const onMouseUp = (e: MouseEvent) => {
    onLayer.current.released = e.target === e.currentTarget;
  };
  const onClick = (e: MouseEvent) => {
    const { pressed, released } = onLayer.current;
    onLayer.current = { pressed: false, released: false };
    if (pressed && released && e.target === e.currentTarget) onDismiss?.();
  };
  return (
    <div ref={layerRef} className="modal-overlay" onMouseDown={onMouseDown} onMouseUp={onMouseUp} onClick={onClick}>
      <div
        ref={frameRef}
        className={`modal-frame ${className}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>
  );
}

// The "✕" of a dialog's header.
export function ModalClose({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="icon-btn" title={t("common.close")} aria-label={t("common.close")} onClick={onClose}>
      ✕
    </button>
  );
}

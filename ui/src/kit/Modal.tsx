// The frame of every dialog on the dimmed layer. A click closes the dialog only when it was both
// pressed and released on the layer itself: the browser gives a press and a release on different
// elements to their common ancestor, so a selection dragged out of a field and released over the
// layer also ends in a click on the layer, and must not take what was typed with it.
import { useRef, type MouseEvent, type ReactNode } from "react";
import { useI18n } from "../i18n";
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
}

export function Modal({ className, label, onDismiss, children }: ModalProps) {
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
    <div className="modal-overlay" onMouseDown={onMouseDown} onMouseUp={onMouseUp} onClick={onClick}>
      <div className={`modal-frame ${className}`} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

// The "✕" of a dialog's header.
export function ModalClose({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="icon-btn" title={t("common.close")} onClick={onClose}>
      ✕
    </button>
  );
}

// The frame of every dialog on the dimmed layer. A click closes the dialog only when it was both
// pressed and released on the layer: a selection dragged out of a field and released over the layer
// also ends in a click there, and must not take what was typed with it.
import { useRef, type MouseEvent, type ReactNode } from "react";
import "./modal.css";

export interface ModalProps {
  // The dialog's own class (`compose`, `setup`, `mcp-panel`, and any further ones).
  className: string;
  label: string;
  // Called for a click on the layer outside the dialog; absent where the layer closes nothing.
  onDismiss?: () => void;
  children: ReactNode;
}

export function Modal({ className, label, onDismiss, children }: ModalProps) {
  const pressedOnLayer = useRef(false);
  const onMouseDown = (e: MouseEvent) => {
    pressedOnLayer.current = e.target === e.currentTarget;
  };
  const onClick = (e: MouseEvent) => {
    const pressed = pressedOnLayer.current;
    pressedOnLayer.current = false;
    if (pressed && e.target === e.currentTarget) onDismiss?.();
  };
  return (
    <div className="modal-overlay" onMouseDown={onMouseDown} onClick={onClick}>
      <div className={`modal-frame ${className}`} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

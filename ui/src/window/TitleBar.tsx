import { useEffect, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { closeWindow, isWindowMaximized, minimizeWindow, onWindowResized, toggleMaximizeWindow } from "../shell";
import { ignore } from "../kit/failure";
import "./titlebar.css";

// A window button: the window's answer is shown by the window itself, a refusal changes nothing.
function WindowButton(props: { label: string; onClick: () => Promise<unknown>; state?: string; className?: string; children: ReactNode }) {
  const { label, onClick, state, className, children } = props;
  return (
    <button
      type="button"
      className={className ? `titlebar-btn ${className}` : "titlebar-btn"}
      aria-label={label}
      title={label}
      data-state={state}
      onClick={() => void onClick().catch(ignore)}
    >
      {children}
    </button>
  );
}

function MaximizeIcon({ maximized }: { maximized: boolean }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      {maximized ? (
        <>
          <rect x="0" y="2" width="6" height="6" fill="none" stroke="currentColor" strokeWidth="1" />
          <rect x="2" y="0" width="6" height="6" fill="none" stroke="currentColor" strokeWidth="1" />
        </>
      ) : (
        <rect x="0" y="0" width="10" height="10" fill="none" stroke="currentColor" strokeWidth="1" />
      )}
    </svg>
  );
}

// The window has no system frame: this bar is its drag region and carries the window buttons.
export function TitleBar() {
  const { t } = useI18n();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const read = () => {
      isWindowMaximized().then((m) => live && setMaximized(m === true), ignore);
    };
    read();
    const stop = onWindowResized(read);
    return () => {
      live = false;
      void stop.then((s) => s());
    };
  }, []);

  const minimize = t("titlebar.minimize");
  const maximize = t("titlebar.maximize");
  const close = t("titlebar.close");
  return (
    <header className="titlebar" data-drag-region="">
      <div className="titlebar-left" data-drag-region="">
        <img className="titlebar-logo" src="/logo.png" alt="" draggable={false} />
        <span className="titlebar-title">Brindlex</span>
      </div>
      <div className="titlebar-controls">
        <WindowButton label={minimize} onClick={minimizeWindow}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <rect x="0" y="4.5" width="10" height="1" fill="currentColor" />
          </svg>
        </WindowButton>
        <WindowButton label={maximize} onClick={toggleMaximizeWindow} state={maximized ? "maximized" : "normal"}>
          <MaximizeIcon maximized={maximized} />
        </WindowButton>
        <WindowButton label={close} onClick={closeWindow} className="titlebar-close">
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0,0 L10,10 M10,0 L0,10" stroke="currentColor" strokeWidth="1" />
          </svg>
        </WindowButton>
      </div>
    </header>
  );
}

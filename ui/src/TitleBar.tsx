import { closeWindow, minimizeWindow, toggleMaximizeWindow } from "./shell";

// The window has no system frame: this bar is its drag region and carries the window buttons.
export function TitleBar() {
  const act = (op: () => Promise<unknown>) => () => void op().catch(() => undefined);
  return (
    <header className="titlebar" data-drag-region>
      <img className="titlebar-logo" src="/logo.png" alt="" data-drag-region />
      <span className="titlebar-title" data-drag-region>
        Brindlex
      </span>
      <div className="titlebar-buttons">
        <button type="button" aria-label="minimize" onClick={act(minimizeWindow)}>
          &#x2013;
        </button>
        <button type="button" aria-label="maximize" onClick={act(toggleMaximizeWindow)}>
          &#x25A1;
        </button>
        <button type="button" aria-label="close" className="close" onClick={act(closeWindow)}>
          &#x2715;
        </button>
      </div>
    </header>
  );
}

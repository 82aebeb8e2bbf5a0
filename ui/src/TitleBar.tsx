import { plugin } from "./bridge";

// The window has no system frame: this bar is its drag region and carries the window buttons.
export function TitleBar() {
  const act = (op: string) => () => void plugin(`window|${op}`).catch(() => undefined);
  return (
    <header className="titlebar" data-drag-region>
      <img className="titlebar-logo" src="/logo.png" alt="" data-drag-region />
      <span className="titlebar-title" data-drag-region>
        Brindlex
      </span>
      <div className="titlebar-buttons">
        <button type="button" aria-label="minimize" onClick={act("minimize")}>
          &#x2013;
        </button>
        <button type="button" aria-label="maximize" onClick={act("toggle_maximize")}>
          &#x25A1;
        </button>
        <button type="button" aria-label="close" className="close" onClick={act("close")}>
          &#x2715;
        </button>
      </div>
    </header>
  );
}

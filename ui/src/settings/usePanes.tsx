// Widths and visibility of the sidebar and the message list, changed by dragging their edges.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { load_list_width, load_sidebar_width, save_list_width, save_sidebar_width } from "../stores";
import { useI18n } from "../i18n";
import { dragWidth, LIST_WIDTH_RANGE, SIDEBAR_WIDTH_RANGE, type WidthRange } from "./panes";

type Pane = "sidebar" | "list";

// `onStoreFailed` hears of a width the storage refused to keep; the pane keeps it for this session.
export function usePanes(onStoreFailed: (e: unknown) => void = () => undefined) {
  const { t } = useI18n();
  const [sidebarWidth, setSidebarWidth] = useState<number>(load_sidebar_width);
  const [listWidth, setListWidth] = useState<number>(load_list_width);
  const [sidebarVisible, setSidebarVisible] = useState(true);
  const [listVisible, setListVisible] = useState(true);
  const [resizing, setResizing] = useState(false);
  const stop = useRef<(() => void) | null>(null);

  const failed = useRef(onStoreFailed);
  failed.current = onStoreFailed;
  useEffect(() => keep(() => save_sidebar_width(sidebarWidth), failed.current), [sidebarWidth]);
  useEffect(() => keep(() => save_list_width(listWidth), failed.current), [listWidth]);
  useEffect(() => () => stop.current?.(), []);

  const startDrag = (pane: Pane, e: ReactMouseEvent) => {
    e.preventDefault();
    const range: WidthRange = pane === "sidebar" ? SIDEBAR_WIDTH_RANGE : LIST_WIDTH_RANGE;
    const shown = pane === "sidebar" ? sidebarVisible : listVisible;
    const w0 = shown ? (pane === "sidebar" ? sidebarWidth : listWidth) : 0;
    const x0 = e.clientX;
    const setVisible = pane === "sidebar" ? setSidebarVisible : setListVisible;
    const setWidth = pane === "sidebar" ? setSidebarWidth : setListWidth;
    setResizing(true);
    document.body.style.cursor = "col-resize";
    let moved = false;
    const end = (ev?: MouseEvent) => {
      // The drag overlay takes the release, so the click of a handle never reaches it: a press and
      // release in place on a hidden pane's handle is that click.
      if (!shown && !moved && ev?.type === "mouseup") setVisible(true);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", end);
      document.body.style.cursor = "";
      setResizing(false);
      stop.current = null;
    };
    const move = (ev: MouseEvent) => {
      if (ev.buttons === 0) return end();
      if (ev.clientX === x0) return;
      moved = true;
      const w = dragWidth(range, w0, x0, ev.clientX);
      if (w === null) return setVisible(false);
      setVisible(true);
      setWidth(w);
    };
    stop.current?.();
    stop.current = end;
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", end);
  };

  // The strip after a pane: a resizer while it is shown, else the handle that brings it back.
  const edge = (pane: Pane): ReactNode => {
    const shown = pane === "sidebar" ? sidebarVisible : listVisible;
    if (shown) return <div className={`resizer ${pane}-resizer`} onMouseDown={(e) => startDrag(pane, e)} />;
    const show = pane === "sidebar" ? setSidebarVisible : setListVisible;
    return (
      <div
        className={`reveal-handle ${pane}-reveal`}
        title={pane === "sidebar" ? t("list.toggleSidebar") : t("list.showList")}
        onMouseDown={(e) => startDrag(pane, e)}
        onClick={() => show(true)}
      >
        <span className="reveal-caret">›</span>
      </div>
    );
  };

  const overlay = resizing ? <div className="drag-overlay" /> : null;
  return { sidebarWidth, listWidth, sidebarVisible, listVisible, setSidebarVisible, edge, overlay };
}

// A view setting written; a storage that refuses it is reported rather than ending the view.
export function keep(write: () => void, report: (e: unknown) => void): void {
  try {
    write();
  } catch (e) {
    report(e);
  }
}

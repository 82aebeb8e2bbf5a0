// The window's keyboard shortcuts. Keys typed into a field, with Meta, Ctrl or Alt, or while an
// overlay is open are no shortcuts.
import { rowKey, type ListRow, type RowKey } from "../state/rows";

export interface ShortcutContext {
  // The composer, the setup view, the assistant panel or the filter rules dialog is open.
  overlayOpen: boolean;
  hasMessage: boolean;
  selectedKey: RowKey | null;
  // In load order, snoozed rows included: the moves follow it, not the list's sort.
  messages: readonly ListRow[];
  onCompose: () => void;
  onReply: () => void;
  onReplyAll: () => void;
  onForward: () => void;
  onArchive: () => void;
  onDelete: () => void;
  onToggleStar: (key: RowKey, flagged: boolean) => void;
  onSelect: (key: RowKey) => void;
  focusSearch: () => void;
}

const FIELDS = new Set(["INPUT", "TEXTAREA", "SELECT"]);

// The row a step of j/k opens, or null without rows.
export function move_selection(messages: readonly ListRow[], selectedKey: RowKey | null, step: number): RowKey | null {
  if (messages.length === 0) return null;
  const i = selectedKey === null ? -1 : messages.findIndex((r) => rowKey(r) === selectedKey);
  return rowKey(messages[Math.min(messages.length - 1, Math.max(0, i + step))]);
}

export function handleShortcut(e: KeyboardEvent, c: ShortcutContext): void {
  const target = e.target as { tagName?: string; closest?: (selector: string) => unknown } | null;
  if (target?.tagName && FIELDS.has(target.tagName)) return;
  // The letter's own keys scroll it.
  if (target?.closest?.(".mv-body")) return;
  if (e.metaKey || e.ctrlKey || e.altKey || c.overlayOpen) return;
  const step = e.key === "j" || e.key === "ArrowDown" ? 1 : e.key === "k" || e.key === "ArrowUp" ? -1 : 0;
  if (step !== 0) {
    if (c.messages.length === 0) return;
    e.preventDefault();
    const next = move_selection(c.messages, c.selectedKey, step);
    if (next !== null) c.onSelect(next);
    return;
  }
  switch (e.key) {
    case "c":
      return c.onCompose();
    case "r":
      if (c.hasMessage) c.onReply();
      return;
    case "a":
      if (c.hasMessage) c.onReplyAll();
      return;
    case "f":
      if (c.hasMessage) c.onForward();
      return;
    case "e":
      if (c.selectedKey !== null) c.onArchive();
      return;
    case "#":
    case "Delete":
      if (c.selectedKey !== null) c.onDelete();
      return;
    case "s": {
      const row = c.selectedKey === null ? undefined : c.messages.find((r) => rowKey(r) === c.selectedKey);
      if (row && c.selectedKey !== null) c.onToggleStar(c.selectedKey, !row.flagged);
      return;
    }
    case "/":
      e.preventDefault();
      return c.focusSearch();
  }
}

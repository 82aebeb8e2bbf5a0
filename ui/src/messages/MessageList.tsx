// The middle pane: the rows of a folder, a search or the unified inbox, sorted, optionally grouped
// into threads, with the search bar, the advanced criteria and the bulk bar.
import { memo, useId, useLayoutEffect, useMemo, useRef, useState, type FormEvent } from "react";
import type { SearchCriteria } from "../commands";
import { useI18n, type TranslationKey } from "../i18n";
import { rowKey, type ListRow, type RowKey } from "../state/rows";
import { buildCriteria, format_list_date, groupThreads, SORT_ORDERS, sortRows, type AdvancedFields, type SortOrder, type ThreadGroup } from "./listLogic";
import { useListWindow } from "./useListWindow";
import "./messages.css";

export interface MessageListProps {
  messages: ListRow[];
  // Rows are addressed by `rowKey`: in the unified inbox two accounts may hold the same uid.
  selectedKey: RowKey | null;
  loading: boolean;
  folderLabel: string;
  searchQuery: string | null;
  checkedKeys: RowKey[];
  // A bulk action runs: its buttons wait until it has ended.
  bulkRunning?: boolean;
  onToggleSidebar: () => void;
  onSelect: (key: RowKey) => void;
  onRefresh: () => void;
  onSearch?: (query: string) => void;
  onAdvancedSearch?: (criteria: SearchCriteria) => void;
  onClearSearch?: () => void;
  onToggleStar?: (key: RowKey, flagged: boolean) => void;
  onToggleChecked?: (key: RowKey) => void;
  onClearChecked?: () => void;
  onBulkDelete?: () => void;
  onBulkArchive?: () => void;
  onBulkStar?: () => void;
  onBulkRead?: () => void;
}

const SORT_KEYS = {
  newest: "list.sortNewest",
  oldest: "list.sortOldest",
  sender: "list.sortSender",
  unread: "list.sortUnread",
} as const;

// The bulk bar's actions on the ticked rows, in the order shown.
const BULK_ACTIONS = [
  { label: "list.markRead", icon: "✓", run: "onBulkRead" },
  { label: "list.star", icon: "⭐", run: "onBulkStar" },
  { label: "list.archive", icon: "🗄", run: "onBulkArchive" },
  { label: "common.delete", icon: "🗑", run: "onBulkDelete" },
] as const satisfies readonly { label: TranslationKey; icon: string; run: keyof MessageListProps }[];

const NO_FIELDS: AdvancedFields = { from: "", subject: "", since: "", unseen: false };

// What the scrolling area draws, in order: plain rows, and per thread of two or more rows its header
// followed, while open, by its rows. `thread` groups the items of one thread block.
type Item =
  | { kind: "row" | "row-tag" | "thread-row" | "thread-row-tag"; key: RowKey; row: ListRow; thread: string | null }
  | { kind: "head"; key: string; group: ThreadGroup; open: boolean; unread: boolean; thread: string };

// Heights until the first rows have been measured.
const estimate = (kind: string) => (kind === "head" ? 40 : kind.endsWith("-tag") ? 80 : 64);

const headKey = (threadKey: string) => `thread:${threadKey}`;

function listItems(sorted: readonly ListRow[], groups: readonly ThreadGroup[] | null, openThreads: Record<string, boolean>) {
  const items: Item[] = [];
  // Rows hidden in a closed thread are shown by their thread's header.
  const shownAs = new Map<RowKey, string>();
  const plain = (row: ListRow, thread: string | null): Item => {
    const tagged = row.account_email !== undefined;
    const kind = thread === null ? (tagged ? "row-tag" : "row") : tagged ? "thread-row-tag" : "thread-row";
    return { kind, key: rowKey(row), row, thread };
  };
  if (!groups) {
    for (const row of sorted) items.push(plain(row, null));
    return { items, shownAs };
  }
  for (const g of groups) {
    if (g.rows.length === 1) {
      items.push(plain(g.rows[0], null));
      continue;
    }
    const open = openThreads[g.key] === true;
    const key = headKey(g.key);
    items.push({ kind: "head", key, group: g, open, unread: g.rows.some((r) => !r.seen), thread: g.key });
    for (const row of g.rows) {
      if (open) items.push(plain(row, g.key));
      else shownAs.set(rowKey(row), key);
    }
  }
  return { items, shownAs };
}

// The props' handlers, read at the time of the event: rows need not render again when the
// application view passes new functions.
type Handlers = Pick<MessageListProps, "onSelect" | "onToggleStar" | "onToggleChecked">;

interface RowProps {
  row: ListRow;
  rowKey: RowKey;
  checked: boolean;
  active: boolean;
  handlers: { current: Handlers };
  elRef: (el: HTMLElement | null) => void;
}

const Row = memo(function Row({ row: m, rowKey: key, checked, active, handlers, elRef }: RowProps) {
  const { t, locale } = useI18n();
  const id = useId();
  // A row holds its star, a control of its own, so it is a link (a button's content is one whole),
  // named by what it shows and whether it is unread; the open row is the current one.
  return (
    <div ref={elRef} className={`msg-row-wrap${checked ? " checked" : ""}`}>
      <input
        type="checkbox"
        className="msg-check"
        aria-labelledby={`${id}-from ${id}-subject`}
        checked={checked}
        onChange={() => handlers.current.onToggleChecked?.(key)}
        onClick={(e) => e.stopPropagation()}
      />
      <div
        role="link"
        tabIndex={0}
        aria-current={active ? "true" : undefined}
        className={`msg-row${active ? " active" : ""}${m.seen ? "" : " unread"}`}
        data-uid={m.uid}
        data-key={key}
        onClick={() => handlers.current.onSelect(key)}
        onKeyDown={(e) => {
          // Keys on the star are the star's.
          if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
          e.preventDefault();
          handlers.current.onSelect(key);
        }}
      >
        <div className="msg-row-top">
          <span className="msg-from" id={`${id}-from`}>
            {!m.seen && <span className="unread-dot" />}
            {m.from_name || m.from_addr || t("common.unknownSender")}
          </span>
          {!m.seen && (
            <span className="sr-only" id={`${id}-unread`}>
              {t("list.unread")}
            </span>
          )}
          <span className="msg-date" id={`${id}-date`}>
            {format_list_date(m.date, locale)}
          </span>
        </div>
        {m.account_email !== undefined && <div className="msg-account-tag">{m.account_email}</div>}
        <div className="msg-subject">
          <button
            type="button"
            className={`star-toggle${m.flagged ? " on" : ""}`}
            title={m.flagged ? t("list.removeStar") : t("list.addStar")}
            aria-label={t("list.star")}
            aria-pressed={m.flagged}
            onClick={(e) => {
              e.stopPropagation();
              handlers.current.onToggleStar?.(key, !m.flagged);
            }}
          >
            {m.flagged ? "⭐" : "☆"}
          </button>
          <span className="msg-subject-text" id={`${id}-subject`}>
            {m.subject || t("common.noSubject")}
          </span>
        </div>
      </div>
    </div>
  );
});

// Drawn again only when its props change: opening a message changes the view pane, not the list.
export const MessageList = memo(function MessageList(props: MessageListProps) {
  const { messages, selectedKey, loading, folderLabel, searchQuery, checkedKeys } = props;
  const { t, locale } = useI18n();
  const [searchText, setSearchText] = useState("");
  const [order, setOrder] = useState<SortOrder>("newest");
  const [threaded, setThreaded] = useState(false);
  const [openThreads, setOpenThreads] = useState<Record<string, boolean>>({});
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [fields, setFields] = useState<AdvancedFields>(NO_FIELDS);
  const handlers = useRef<Handlers>(props);
  handlers.current = props;

  const sorted = useMemo(() => sortRows(messages, order), [messages, order]);
  const groups = useMemo(() => (threaded ? groupThreads(sorted) : null), [sorted, threaded]);
  const { items, shownAs } = useMemo(() => listItems(sorted, groups, openThreads), [sorted, groups, openThreads]);
  const checked = useMemo(() => new Set(checkedKeys), [checkedKeys]);
  const searching = searchQuery !== null && searchQuery !== "";
  const win = useListWindow(items, estimate, selectedKey === null ? null : (shownAs.get(selectedKey) ?? selectedKey));
  const titleId = useId();

  // The open row gone (deleted, moved away) with the focus: the row that took its place takes it.
  const before = useRef({ items, selectedKey });
  const scrollRef = win.scrollRef;
  useLayoutEffect(() => {
    const was = before.current;
    before.current = { items, selectedKey };
    if (was.selectedKey === null || was.items === items) return;
    const at = was.items.findIndex((it) => it.key === was.selectedKey);
    if (at < 0 || items.some((it) => it.key === was.selectedKey)) return;
    const a = document.activeElement;
    if (a && a !== document.body && a.isConnected) return;
    const next = items[Math.min(at, items.length - 1)];
    if (next) focusItem(scrollRef.current, next.key);
  }, [items, selectedKey, scrollRef]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const q = searchText.trim();
    if (q !== "") props.onSearch?.(q);
  };

  const draw = (item: Item) => {
    if (item.kind !== "head") {
      return (
        <Row
          key={item.key}
          row={item.row}
          rowKey={item.key}
          checked={checked.has(item.key)}
          active={item.key === selectedKey}
          handlers={handlers}
          elRef={win.itemRef(item.key)}
        />
      );
    }
    const first = item.group.rows[0];
    return (
      <button
        key={item.key}
        ref={win.itemRef(item.key)}
        type="button"
        className={`thread-head${item.unread ? " unread" : ""}`}
        aria-expanded={item.open}
        data-key={item.key}
        onClick={() => setOpenThreads((m) => ({ ...m, [item.group.key]: !item.open }))}
      >
        <span className="thread-caret">{item.open ? "▾" : "▸"}</span>
        <span className="thread-count">{item.group.rows.length}</span>
        <span className="thread-subject">{first.subject || t("common.noSubject")}</span>
        <span className="msg-date">{format_list_date(first.date, locale)}</span>
      </button>
    );
  };

  // The rendered items, each part after its spacer; those of one thread go into one thread block.
  // The block that holds the focus keeps the thread's key wherever the window is, so the focused
  // item stays the same element; another block of that thread is told apart by where it starts.
  const focusedThread = win.focused === null ? null : items[win.focused].thread;
  const blockKey = (thread: string, first: number, last: number) => {
    const holdsFocus = win.focused !== null && win.focused >= first && win.focused < last;
    return thread !== focusedThread || holdsFocus ? headKey(thread) : `${headKey(thread)}@${first}`;
  };
  const rows = () => {
    const out = [];
    for (const [p, part] of win.parts.entries()) {
      out.push(<div key={`spacer-${p}`} className="list-spacer" style={{ height: part.before }} />);
      for (let i = part.start; i < part.end; ) {
        const thread = items[i].thread;
        if (thread === null) {
          out.push(draw(items[i++]));
          continue;
        }
        const first = i;
        const block = [];
        while (i < part.end && items[i].thread === thread) block.push(draw(items[i++]));
        out.push(
          <div key={blockKey(thread, first, i)} className="thread">
            {block}
          </div>,
        );
      }
    }
    return out;
  };

  const listTitle = searching ? `🔍 ${t("list.searchResults", { query: searchQuery })}` : folderLabel;
  return (
    <section className="message-list" data-state={loading ? "loading" : "idle"} aria-labelledby={titleId}>
      <div className="list-top">
        <div className={searching ? "list-header searching" : "list-header"}>
          <button
            type="button"
            className="icon-btn sidebar-toggle"
            title={t("list.toggleSidebar")}
            aria-label={t("list.toggleSidebar")}
            onClick={props.onToggleSidebar}
          >
            ☰
          </button>
          {/* Cut with an ellipsis when long, so the header keeps its height; a search's title is whole
              in its tooltip (a folder's name is in the tree beside it). */}
          <h1 className="list-title" id={titleId} title={searching ? listTitle : undefined}>
            {listTitle}
          </h1>
          <div className="list-header-actions">
            <button
              type="button"
              className={`thread-toggle${threaded ? " on" : ""}`}
              title={t("list.toggleThread")}
              aria-label={t("list.toggleThread")}
              aria-pressed={threaded}
              onClick={() => setThreaded((v) => !v)}
            >
              🧵
            </button>
            <select
              className="sort-select"
              title={t("list.sortNewest")}
              aria-label={t("list.sortBy")}
              value={order} onChange={(e) => setOrder(e.target.value as SortOrder)}>
              {SORT_ORDERS.map((o) => (
                <option key={o} value={o}>
                  {t(SORT_KEYS[o])}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="icon-btn"
              title={t("list.refresh")}
              aria-label={t("list.refresh")}
              disabled={loading}
              onClick={props.onRefresh}
            >
              {loading ? "⟳" : "↻"}
            </button>
          </div>
        </div>
      </div>
      <form className="search-bar" onSubmit={submit}>
        <span className="search-icon">🔍</span>
        <input
          className="search-input"
          aria-label={t("common.search")}
          placeholder={t("list.searchPlaceholder")}
          value={searchText}
          onChange={(e) => setSearchText(e.target.value)}
        />
        {(searching || searchText !== "") && (
          <button
            type="button"
            className="search-clear"
            title={t("common.clear")}
            aria-label={t("common.clear")}
            onClick={() => {
              setSearchText("");
              props.onClearSearch?.();
            }}
          >
            ✕
          </button>
        )}
        <button
          type="button"
          className={`search-clear${advancedOpen ? " on" : ""}`}
          title={t("list.advancedSearch")}
          aria-label={t("list.advancedSearch")}
          aria-expanded={advancedOpen}
          onClick={() => setAdvancedOpen((v) => !v)}
        >
          ⚙
        </button>
      </form>
      {advancedOpen && (
        <div className="adv-search">
          <input placeholder={t("list.from")} aria-label={t("list.from")} value={fields.from} onChange={(e) => setFields({ ...fields, from: e.target.value })} />
          <input
            placeholder={t("list.subject")}
            aria-label={t("list.subject")}
            value={fields.subject}
            onChange={(e) => setFields({ ...fields, subject: e.target.value })}
          />
          <label className="adv-since">
            {t("list.since")}
            <input type="date" value={fields.since} onChange={(e) => setFields({ ...fields, since: e.target.value })} />
          </label>
          <label className="adv-unseen">
            <input type="checkbox" checked={fields.unseen} onChange={(e) => setFields({ ...fields, unseen: e.target.checked })} />
            {t("list.unreadOnly")}
          </label>
          <button type="button" className="adv-run" onClick={() => props.onAdvancedSearch?.(buildCriteria(fields))}>
            {t("common.search")}
          </button>
        </div>
      )}
      {/* A strip as high as the bulk bar stays below the search whether or not rows are ticked, so no
          row moves under the pointer as the bar comes and goes. */}
      <div className="bulk-slot">
        {checkedKeys.length > 0 && (
          <div className="bulk-bar">
            <span className="bulk-count">{t("list.selectedCount", { count: checkedKeys.length })}</span>
            {BULK_ACTIONS.map(({ label, icon, run }) => (
              <button key={run} type="button" title={t(label)} aria-label={t(label)} disabled={props.bulkRunning} onClick={props[run]}>
                {icon}
              </button>
            ))}
            <button
              type="button"
              className="bulk-clear"
              title={t("list.clearSelection")}
              aria-label={t("list.clearSelection")}
              onClick={props.onClearChecked}
            >
              ✕
            </button>
          </div>
        )}
      </div>
      <div className="list-scroll" ref={win.scrollRef} onScroll={win.onScroll} onFocus={win.onFocus} onBlur={win.onBlur}>
        {messages.length === 0 ? (
          <div className="list-placeholder">
            {loading ? t("common.loading") : searching ? t("list.emptySearch") : t("list.empty")}
          </div>
        ) : (
          <>
            {rows()}
            <div className="list-spacer" style={{ height: win.after }} />
          </>
        )}
      </div>
    </section>
  );
});

// The focus on an item of the list by its key (a row, or a thread's header).
function focusItem(scroll: HTMLElement | null, key: string) {
  const el = [...(scroll?.querySelectorAll<HTMLElement>("[data-key]") ?? [])].find((e) => e.dataset.key === key);
  el?.focus();
}

// The focus into the list: the open row, else the first row, else the search field.
export function focusList(): void {
  const list = document.querySelector(".message-list");
  const to =
    list?.querySelector<HTMLElement>(".msg-row.active") ?? list?.querySelector<HTMLElement>(".msg-row, .thread-head") ?? list?.querySelector<HTMLElement>(".search-input");
  to?.focus();
}

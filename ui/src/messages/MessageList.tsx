// A plain list of the loaded rows until the full message list takes this place: same props.
import type { SearchCriteria } from "../commands";
import { useI18n } from "../i18n";
import { rowKey, type ListRow, type RowKey } from "../view/rows";
import "../view/view.css";

export interface MessageListProps {
  messages: ListRow[];
  // Rows are addressed by `rowKey`: in the unified inbox two accounts may hold the same uid.
  selectedKey: RowKey | null;
  loading: boolean;
  folderLabel: string;
  searchQuery: string | null;
  checkedKeys: RowKey[];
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

export function MessageList({ messages, selectedKey, loading, folderLabel, searchQuery, onSelect, onRefresh }: MessageListProps) {
  const { t, locale } = useI18n();
  const title = searchQuery === null ? folderLabel : t("list.searchResults", { query: searchQuery });
  const date = (d: string) => (d ? new Date(d).toLocaleDateString(locale) : "");
  return (
    <section className="message-list" data-state={loading ? "loading" : "idle"}>
      <div className="list-header">
        <h2 className="list-title">{title}</h2>
        <button type="button" className="list-refresh" title={t("list.refresh")} aria-label={t("list.refresh")} onClick={onRefresh}>
          ⟳
        </button>
      </div>
      <div className="list-rows">
        {messages.length === 0 && (
          <div className="list-empty">{loading ? t("common.loading") : searchQuery === null ? t("list.empty") : t("list.emptySearch")}</div>
        )}
        {messages.map((m) => {
          const key = rowKey(m);
          return (
            <button
              type="button"
              key={key}
              className={`msg-row${key === selectedKey ? " active" : ""}${m.seen ? "" : " unread"}`}
              data-uid={m.uid}
              onClick={() => onSelect(key)}
            >
              <span className="msg-row-top">
                <span className="msg-from">{m.from_name || m.from_addr || t("common.unknownSender")}</span>
                <span className="msg-date">{date(m.date)}</span>
              </span>
              <span className="msg-subject">{m.subject || t("common.noSubject")}</span>
              {m.account_email !== undefined && <span className="msg-account">{m.account_email}</span>}
            </button>
          );
        })}
      </div>
    </section>
  );
}

// What the application view does when the user acts on messages: star, delete, archive, spam,
// move, snooze, bulk actions, searches and Refresh, saving into Downloads, replies and forwards.
import { useRef, type Dispatch, type SetStateAction } from "react";
import {
  advanced_search,
  archive_message,
  move_message,
  move_to_trash,
  report_spam,
  save_attachment,
  save_eml,
  search_messages,
  set_flagged,
  set_seen,
} from "../api";
import type { AccountConfig, MessageBody, MessageMeta, SearchCriteria } from "../commands";
import { useI18n } from "../i18n";
import { add_snooze } from "../stores";
import { findRow, listViewKey, PAGE_SIZE, rowKey, rowSource, type ListRow, type RowKey } from "../view/rows";
import type { ListLoads } from "./listLoads";
import { build_reply, local_date_time, signature_block, type ComposeInitial, type ReplyMode } from "./reply";

export interface MessageActionsDeps {
  accounts: AccountConfig[];
  activeAccount: AccountConfig | null;
  selectedFolder: string | null;
  unified: boolean;
  messages: ListRow[];
  message: MessageBody | null;
  searchQuery: string | null;
  checkedKeys: RowKey[];
  // The selection as of now, which may be newer than this rendering's.
  currentSelectedKey: () => RowKey | null;
  // The loads of the list; the shown key is set at once when a search replaces the shown list.
  listLoads: ListLoads;
  setMessages: Dispatch<SetStateAction<ListRow[]>>;
  setSelectedKey: Dispatch<SetStateAction<RowKey | null>>;
  setMessage: Dispatch<SetStateAction<MessageBody | null>>;
  setCheckedKeys: Dispatch<SetStateAction<RowKey[]>>;
  setSearchQuery: Dispatch<SetStateAction<string | null>>;
  setSnoozeTick: Dispatch<SetStateAction<number>>;
  report: (e: unknown) => void;
  showToast: (text: string) => void;
  reloadList: () => void;
  refreshUnreadCounts: (account: AccountConfig) => void;
  openComposer: (initial: ComposeInitial) => void;
}

type RowCommand = (account: AccountConfig, folder: string, uid: number) => Promise<unknown>;

type Search = { kind: "text"; query: string } | { kind: "advanced"; criteria: SearchCriteria };
// The search shown, and its title in the list.
type LastSearch = { search: Search; title: string };

// The uid a row key stands for: the part after the account, when there is one.
export const uidOfKey = (key: RowKey): number => Number(key.slice(key.lastIndexOf("/") + 1));

export function useMessageActions(d: MessageActionsDeps) {
  const { t, locale } = useI18n();
  const lastSearch = useRef<LastSearch | null>(null);

  const clearOpen = (key: RowKey | null) => {
    // Only the message the action was about; one opened meanwhile stays.
    if (key !== null && d.currentSelectedKey() !== key) return;
    d.setSelectedKey(null);
    d.setMessage(null);
  };

  const setFlag = (key: RowKey, flagged: boolean) =>
    d.setMessages((rows) => rows.map((r) => (rowKey(r) === key ? { ...r, flagged } : r)));

  const onToggleStar = (key: RowKey, flagged: boolean) => {
    const row = findRow(d.messages, key);
    if (!row) return;
    const source = rowSource(row, d.accounts, d.activeAccount, d.selectedFolder);
    if (!source) return;
    setFlag(key, flagged);
    set_flagged(source.account, source.folder, row.uid, flagged).catch((e: unknown) => {
      d.report(e);
      setFlag(key, !flagged);
    });
  };

  // The open message, as opening its row addressed it: the active account's open folder.
  const openTarget = () => {
    const key = d.currentSelectedKey();
    if (!d.activeAccount || d.selectedFolder === null || key === null) return null;
    const uid = findRow(d.messages, key)?.uid ?? d.message?.uid ?? uidOfKey(key);
    return { account: d.activeAccount, folder: d.selectedFolder, uid, key };
  };

  const actOnOpen = (command: RowCommand, refreshCounts: boolean) => {
    const target = openTarget();
    if (!target) return;
    command(target.account, target.folder, target.uid).then(() => {
      d.setMessages((rows) => rows.filter((r) => rowKey(r) !== target.key));
      clearOpen(target.key);
      if (refreshCounts) d.refreshUnreadCounts(target.account);
    }, d.report);
  };

  const onDelete = () => actOnOpen(move_to_trash, false);
  const onArchive = () => actOnOpen(archive_message, true);
  const onSpam = () => actOnOpen(report_spam, true);
  const onMove = (folder: string) => actOnOpen((a, f, u) => move_message(a, f, u, folder), true);

  const onToggleChecked = (key: RowKey) =>
    d.setCheckedKeys((keys) => (keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key]));
  const onClearChecked = () => d.setCheckedKeys([]);

  const runBulkAction = async (command: RowCommand) => {
    const keys = d.checkedKeys.slice();
    if (keys.length === 0) return;
    const rows = d.messages;
    const { accounts, activeAccount, selectedFolder, unified } = d;
    for (const key of keys) {
      const row = findRow(rows, key);
      let source = row ? rowSource(row, accounts, activeAccount, selectedFolder) : null;
      if (!row && !unified && activeAccount && selectedFolder !== null) source = { account: activeAccount, folder: selectedFolder };
      if (!source) continue;
      try {
        await command(source.account, source.folder, row?.uid ?? uidOfKey(key));
      } catch (e) {
        d.report(e);
      }
    }
    d.setCheckedKeys([]);
    d.setSelectedKey(null);
    d.setMessage(null);
    d.reloadList();
    d.showToast(t("app.processedCount", { count: keys.length }));
  };
  const bulk = (command: RowCommand) => () => {
    if (!d.activeAccount || d.selectedFolder === null) return;
    void runBulkAction(command);
  };
  const onBulkDelete = bulk(move_to_trash);
  const onBulkArchive = bulk(archive_message);
  const onBulkStar = bulk((a, f, u) => set_flagged(a, f, u, true));
  const onBulkRead = bulk((a, f, u) => set_seen(a, f, u, true));

  const onSnooze = (until: number) => {
    const target = openTarget();
    if (!target) return;
    add_snooze(target.account.id, target.folder, target.uid, until);
    clearOpen(null);
    d.setSnoozeTick((n) => n + 1);
    d.showToast(t("app.hiddenUntil", { time: local_date_time(until, locale) }));
  };

  // Searches run in the active account's open folder, also from the unified inbox.
  const runSearch = (search: Search, title: string) => {
    const account = d.activeAccount;
    const folder = d.selectedFolder;
    if (!account || folder === null) return;
    lastSearch.current = { search, title };
    const key = listViewKey({ accountId: account.id, folder, unified: d.unified, search: title });
    const shown = d.listLoads.shown;
    // Rows of another list never stand under this search's title.
    if (shown.current !== key) d.setMessages([]);
    shown.current = key;
    const load = d.listLoads.begin(key);
    d.setSearchQuery(title);
    d.setSelectedKey(null);
    d.setMessage(null);
    const call: Promise<MessageMeta[]> =
      search.kind === "text"
        ? search_messages(account, folder, search.query, PAGE_SIZE)
        : advanced_search(account, folder, search.criteria, PAGE_SIZE);
    call
      .then(
        (rows) => {
          if (load.current()) d.setMessages(rows);
        },
        (e: unknown) => {
          if (load.current()) d.report(e);
        },
      )
      .finally(load.finish);
  };
  const onSearch = (query: string) => runSearch({ kind: "text", query }, query);
  const onAdvancedSearch = (criteria: SearchCriteria) =>
    runSearch({ kind: "advanced", criteria }, t("list.advancedSearch"));
  const searchAgain = () => {
    const last = lastSearch.current;
    if (!last) return false;
    runSearch(last.search, last.title);
    return true;
  };
  const onRefresh = () => {
    if (d.searchQuery === null || !searchAgain()) d.reloadList();
  };
  const onClearSearch = () => {
    if (d.searchQuery === null) return;
    lastSearch.current = null;
    d.setSearchQuery(null);
    // The folder's rows are the list from now on.
    d.listLoads.shown.current = listViewKey({ accountId: d.activeAccount?.id ?? null, folder: d.selectedFolder, unified: d.unified, search: null });
    d.reloadList();
  };

  const saved = (p: Promise<string>) => p.then((path) => d.showToast(t("app.saved", { path })), d.report);
  const onExportEml = () => {
    const target = openTarget();
    if (target && d.message) void saved(save_eml(target.account, target.folder, target.uid, d.message.subject));
  };
  const onSaveAttachment = (index: number) => {
    const target = openTarget();
    if (target) void saved(save_attachment(target.account, target.folder, target.uid, index));
  };

  const reply = (mode: ReplyMode) => () =>
    d.openComposer(
      build_reply(
        mode,
        d.message,
        d.activeAccount,
        (date, from) => t("app.quoteHeader", { date, from }),
        (date) => local_date_time(date, locale),
      ),
    );
  const onCompose = () => d.openComposer({ body: signature_block(d.activeAccount) });

  return {
    onToggleStar,
    onDelete,
    onArchive,
    onSpam,
    onMove,
    onToggleChecked,
    onClearChecked,
    onBulkDelete,
    onBulkArchive,
    onBulkStar,
    onBulkRead,
    onSnooze,
    onSearch,
    onAdvancedSearch,
    onRefresh,
    onClearSearch,
    searchAgain,
    onExportEml,
    onSaveAttachment,
    onReply: reply("reply"),
    onReplyAll: reply("replyAll"),
    onForward: reply("forward"),
    onCompose,
  };
}

export type MessageActions = ReturnType<typeof useMessageActions>;

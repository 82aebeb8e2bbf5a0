// What the application view does when the user acts on messages: star, delete, archive, spam,
// move, snooze, bulk actions, searches and Refresh, saving into Downloads, replies and forwards.
import { useRef, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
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
  // The list an answer must still belong to; set at once when a search replaces the shown list.
  shownList: MutableRefObject<string>;
  setMessages: Dispatch<SetStateAction<ListRow[]>>;
  setSelectedKey: Dispatch<SetStateAction<RowKey | null>>;
  setMessage: Dispatch<SetStateAction<MessageBody | null>>;
  setCheckedKeys: Dispatch<SetStateAction<RowKey[]>>;
  setSearchQuery: Dispatch<SetStateAction<string | null>>;
  setListLoading: Dispatch<SetStateAction<boolean>>;
  setSnoozeTick: Dispatch<SetStateAction<number>>;
  report: (e: unknown) => void;
  showToast: (text: string) => void;
  reloadList: () => void;
  refreshUnreadCounts: (account: AccountConfig) => void;
  openComposer: (initial: ComposeInitial) => void;
}

type RowCommand = (account: AccountConfig, folder: string, uid: number) => Promise<unknown>;

type LastSearch = { kind: "text"; query: string } | { kind: "advanced"; criteria: SearchCriteria };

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
  const runSearch = (search: LastSearch, title: string) => {
    const account = d.activeAccount;
    const folder = d.selectedFolder;
    if (!account || folder === null) return;
    lastSearch.current = search;
    const key = listViewKey({ accountId: account.id, folder, unified: d.unified, search: title });
    d.shownList.current = key;
    d.setSearchQuery(title);
    d.setSelectedKey(null);
    d.setMessage(null);
    d.setListLoading(true);
    const call: Promise<MessageMeta[]> =
      search.kind === "text"
        ? search_messages(account, folder, search.query, PAGE_SIZE)
        : advanced_search(account, folder, search.criteria, PAGE_SIZE);
    call
      .then(
        (rows) => {
          if (d.shownList.current === key) d.setMessages(rows);
        },
        (e: unknown) => {
          if (d.shownList.current === key) d.report(e);
        },
      )
      .finally(() => {
        if (d.shownList.current === key) d.setListLoading(false);
      });
  };
  const onSearch = (query: string) => runSearch({ kind: "text", query }, query);
  const onAdvancedSearch = (criteria: SearchCriteria) =>
    runSearch({ kind: "advanced", criteria }, t("list.advancedSearch"));
  const onRefresh = () => {
    const last = lastSearch.current;
    if (d.searchQuery !== null && last) runSearch(last, d.searchQuery);
    else d.reloadList();
  };
  const onClearSearch = () => {
    if (d.searchQuery === null) return;
    d.setSearchQuery(null);
    // The folder's rows are the list from now on.
    d.shownList.current = listViewKey({ accountId: d.activeAccount?.id ?? null, folder: d.selectedFolder, unified: d.unified, search: null });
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
    onExportEml,
    onSaveAttachment,
    onReply: reply("reply"),
    onReplyAll: reply("replyAll"),
    onForward: reply("forward"),
    onCompose,
  };
}

export type MessageActions = ReturnType<typeof useMessageActions>;

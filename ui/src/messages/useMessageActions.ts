// What the application view does when the user acts on messages: open, star, delete, archive, spam,
// move, snooze, bulk actions, saving into Downloads, replies and forwards. Each call names the
// message it acts on by account, folder and uid, and its answer changes only that message.
import { useEffect } from "react";
import {
  archive_message,
  get_message,
  move_message,
  move_to_trash,
  report_spam,
  save_attachment,
  save_eml,
  set_flagged,
  set_seen,
  set_ui_context,
} from "../api";
import type { AccountConfig } from "../commands";
import { useI18n } from "../i18n";
import { add_snooze } from "../stores";
import { parseKey, refKey, rowKey, rowSource, type ListRow, type MessageRef, type RowKey } from "../state/rows";
import { afterPaint } from "../kit/paint";
import { lastLoadToken, nextBodyRequest, viewOf, type AppState, type ViewArea } from "../state/appState";
import { errorText, ignore } from "../kit/failure";
import type { Loaders } from "../state/loaders";
import { build_reply, local_date_time, signature_block, type ReplyMode } from "./reply";

type RowCommand = (account: AccountConfig, folder: string, uid: number) => Promise<unknown>;

// A row's full identity and the account to reach it with; null for a row without a source.
export function rowTarget(
  row: ListRow,
  s: Pick<AppState, "accounts" | "activeAccount" | "selectedFolder">,
): { account: AccountConfig; ref: MessageRef; key: RowKey } | null {
  const source = rowSource(row, s.accounts, s.activeAccount, s.selectedFolder);
  if (!source) return null;
  const ref = { accountId: source.account.id, folder: source.folder, uid: row.uid };
  return { account: source.account, ref, key: refKey(ref) };
}

export function useMessageActions({ state, dispatch, latest }: ViewArea, mailbox: Pick<Loaders, "report" | "refreshUnreadCounts" | "reloadList" | "activate">) {
  const { t, locale } = useI18n();
  const { accounts, activeAccount, selectedFolder, unified, open, list } = state;
  const rows = list.rows;
  const { report, refreshUnreadCounts } = mailbox;
  const toast = (text: string) => dispatch({ type: "toastShown", text });
  const accountOf = (ref: MessageRef) => accounts.find((a) => a.id === ref.accountId) ?? (activeAccount?.id === ref.accountId ? activeAccount : null);
  const find = (key: RowKey) => rows.find((r) => rowKey(r) === key);

  // Opens a row where it was loaded from.
  const onSelect = (key: RowKey) => {
    const row = find(key);
    const target = row && rowTarget(row, state);
    if (!target) return;
    // Opening the same message again supersedes this request: only the newest one's answer counts.
    const request = nextBodyRequest();
    dispatch({ type: "rowOpened", ref: target.ref, account: target.account, request });
    set_ui_context(target.ref.folder, row.uid).catch(ignore);
    get_message(target.account, target.ref.folder, row.uid).then(
      (body) => dispatch({ type: "bodyLoaded", key: target.key, request, body }),
      (e: unknown) => dispatch({ type: "bodyFailed", key: target.key, request, error: errorText(e) }),
    );
    // A row of the unified inbox from another account makes that account active.
    mailbox.activate();
  };

  // The read mark, in the list and on the server, once the body shown has been painted.
  const shown = open?.body ? open : null;
  useEffect(() => {
    if (!shown) return;
    const account = accountOf(shown.ref);
    if (!account) return;
    const { key, ref } = shown;
    return afterPaint(() => {
      dispatch({ type: "seenMarked", key });
      set_seen(account, ref.folder, ref.uid, true).catch(ignore);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown?.key, shown?.body]);

  const onToggleStar = (key: RowKey, flagged: boolean) => {
    const row = find(key);
    const target = row && rowTarget(row, state);
    if (!target) return;
    dispatch({ type: "flagShown", key: target.key, flagged });
    set_flagged(target.account, target.ref.folder, target.ref.uid, flagged).catch((e: unknown) => {
      report(e);
      dispatch({ type: "flagShown", key: target.key, flagged: !flagged });
    });
  };

  // The open message, as opening its row addressed it.
  const openTarget = () => {
    if (!open) return null;
    const account = accountOf(open.ref);
    return account ? { account, ...open.ref, key: open.key } : null;
  };

  const actOnOpen = (command: RowCommand, refreshCounts: boolean) => {
    const target = openTarget();
    // A second press while the first runs would fail on a message already gone.
    if (!target || state.acting.includes(target.key)) return;
    dispatch({ type: "actStarted", key: target.key });
    command(target.account, target.folder, target.uid)
      .then(() => {
        // Lists asked for before this answer no longer hold the message.
        dispatch({ type: "messageGone", key: target.key, before: lastLoadToken() });
        if (refreshCounts) refreshUnreadCounts(target.account);
      }, report)
      .finally(() => dispatch({ type: "actEnded", key: target.key }));
  };

  const onDelete = () => actOnOpen(move_to_trash, false);
  const onArchive = () => actOnOpen(archive_message, true);
  const onSpam = () => actOnOpen(report_spam, true);
  const onMove = (folder: string) => actOnOpen((a, f, u) => move_message(a, f, u, folder), true);

  const onToggleChecked = (key: RowKey) => dispatch({ type: "checkToggled", key });
  const onClearChecked = () => dispatch({ type: "checksCleared" });

  const view = viewOf(state);
  const runBulkAction = async (command: RowCommand) => {
    const keys = state.checked.slice();
    dispatch({ type: "bulkStarted", view });
    for (const key of keys) {
      const row = find(key);
      // A row gone from the list meanwhile is still named by its key; not so in the unified inbox.
      const ref = row ? (rowTarget(row, state)?.ref ?? null) : unified ? null : parseKey(key);
      const account = ref && accountOf(ref);
      if (!ref || !account) continue;
      try {
        await command(account, ref.folder, ref.uid);
      } catch (e) {
        report(e);
      }
    }
    // Only the list it ran in is loaded again.
    const here = viewOf(latest()) === view;
    dispatch({ type: "bulkEnded", view });
    if (here) mailbox.reloadList();
    toast(t("app.processedCount", { count: keys.length }));
  };
  const bulk = (command: RowCommand) => () => {
    // One run at a time: a second press while it runs starts nothing.
    if (!activeAccount || selectedFolder === null || state.bulkRuns.includes(view) || state.checked.length === 0) return;
    void runBulkAction(command);
  };
  const onBulkDelete = bulk(move_to_trash);
  const onBulkArchive = bulk(archive_message);
  const onBulkStar = bulk((a, f, u) => set_flagged(a, f, u, true));
  const onBulkRead = bulk((a, f, u) => set_seen(a, f, u, true));

  const onSnooze = (until: number) => {
    const target = openTarget();
    if (!target) return;
    try {
      add_snooze(target.account.id, target.folder, target.uid, until);
    } catch (e) {
      // Not stored: the message stays shown.
      return report(e);
    }
    dispatch({ type: "snoozed" });
    toast(t("app.hiddenUntil", { time: local_date_time(until, locale) }));
  };

  // One save of a file at a time: a second press would write a second copy beside the first.
  const saveOnce = (key: RowKey, start: () => Promise<string>) => {
    if (state.acting.includes(key)) return;
    dispatch({ type: "actStarted", key });
    start()
      .then((path) => toast(t("app.saved", { path })), report)
      .finally(() => dispatch({ type: "actEnded", key }));
  };
  const onExportEml = () => {
    const target = openTarget();
    const subject = open?.body?.subject;
    if (target && subject !== undefined) saveOnce(`${target.key}#eml`, () => save_eml(target.account, target.folder, target.uid, subject));
  };
  const onSaveAttachment = (index: number) => {
    const target = openTarget();
    if (target) saveOnce(`${target.key}#${index}`, () => save_attachment(target.account, target.folder, target.uid, index));
  };

  const message = open?.body ?? null;
  const reply = (mode: ReplyMode) => () =>
    dispatch({
      type: "composerOpened",
      initial: build_reply(
        mode,
        message,
        activeAccount,
        (date, from) => t("app.quoteHeader", { date, from }),
        (date) => local_date_time(date, locale),
      ),
    });
  const onCompose = () => dispatch({ type: "composerOpened", initial: { body: signature_block(activeAccount) } });

  return {
    onSelect,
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
    onExportEml,
    onSaveAttachment,
    onReply: reply("reply"),
    onReplyAll: reply("replyAll"),
    onForward: reply("forward"),
    onCompose,
  };
}

export type MessageActions = ReturnType<typeof useMessageActions>;

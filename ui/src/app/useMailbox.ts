// Loading what the view shows: folder lists, unread counts and the new-mail notice, the rows of a
// folder, the unified inbox and searches, the poll, the folder choice and the opening of a folder.
// Every load carries a token; its answers name it, and the reducer drops those of a list left since.
import { useCallback, useEffect, useRef } from "react";
import {
  advanced_search,
  cached_messages,
  list_folders,
  list_messages,
  search_messages,
  set_active_account,
  set_ui_context,
  unread_counts,
} from "../api";
import type { AccountConfig, FolderInfo, MessageMeta, SearchCriteria } from "../commands";
import { isInboxName } from "../folders/folderTree";
import { useI18n } from "../i18n";
import { errorText, ignore } from "../kit/failure";
import { notificationPermission, requestNotificationPermission, sendNotification } from "../shell";
import { merge_contacts } from "../stores";
import type { Loaders } from "../state/loaders";
import { nextLoadToken, searchQuery, viewOf, type Search, type ViewArea } from "../state/appState";
import { mergeUnified, newMailCount, PAGE_SIZE, POLL_MS, tagRows, tagSource, UNIFIED_INBOX_LIMIT, unreadMap } from "../state/rows";

export function useMailbox({ state, dispatch, latest }: ViewArea) {
  const { t } = useI18n();
  const { accounts, activeAccount, selectedFolder, unified, foldersByAccount } = state;
  const query = searchQuery(state);
  const report = useCallback((e: unknown) => dispatch({ type: "failed", error: errorText(e) }), [dispatch]);

  // Outside the rendered state: the new-mail baseline per account, and the folder lists on their way.
  const lastInboxUnread = useRef<Record<string, number>>({});
  // Per account, the newest count asked for and the newest applied: an older answer that arrives
  // last would put back a count the newer one replaced.
  const unreadAsked = useRef<Record<string, number>>({});
  const unreadApplied = useRef<Record<string, number>>({});
  const foldersInFlight = useRef(new Set<string>());
  // Through a ref: a change of language must not restart the loaders that use it.
  const tRef = useRef(t);
  tRef.current = t;

  const notifyNewMail = useCallback(async (email: string, count: number) => {
    const tr = tRef.current;
    try {
      let permitted = (await notificationPermission()) === "granted";
      if (!permitted) permitted = (await requestNotificationPermission()) === "granted";
      if (permitted) await sendNotification({ title: tr("app.newMailTitle"), body: tr("app.newMailBody", { count, email }) });
    } catch {
      // A notice that cannot be shown leaves no trace.
    }
  }, []);

  const refreshUnreadCounts = useCallback(
    (account: AccountConfig) => {
      const asked = (unreadAsked.current[account.id] ?? 0) + 1;
      unreadAsked.current[account.id] = asked;
      unread_counts(account).then((pairs) => {
        if (asked < (unreadApplied.current[account.id] ?? 0)) return;
        unreadApplied.current[account.id] = asked;
        const counts = unreadMap(pairs);
        dispatch({ type: "unreadLoaded", accountId: account.id, counts });
        const n = counts["INBOX"] ?? 0;
        const rise = newMailCount(lastInboxUnread.current[account.id], n);
        if (rise > 0) void notifyNewMail(account.email, rise);
        lastInboxUnread.current[account.id] = n;
      }, ignore);
    },
    [dispatch, notifyNewMail],
  );

  // Resolves to the list loaded, or null when none was asked for or the load failed.
  const loadAccountFolders = (account: AccountConfig, force: boolean): Promise<FolderInfo[] | null> => {
    if (!force && (foldersByAccount[account.id] || foldersInFlight.current.has(account.id))) return Promise.resolve(null);
    foldersInFlight.current.add(account.id);
    const loaded = list_folders(account)
      .then(
        (folders) => {
          dispatch({ type: "foldersLoaded", accountId: account.id, folders });
          return folders;
        },
        (e: unknown) => {
          report(e);
          return null;
        },
      )
      .finally(() => foldersInFlight.current.delete(account.id));
    refreshUnreadCounts(account);
    return loaded;
  };

  // The calls of a folder load whose token the state already holds.
  const fetchFolder = (account: AccountConfig, folder: string, token: number) => {
    const own = (rows: MessageMeta[]) => tagSource(rows, account.id, folder);
    cached_messages(account.id, folder).then((rows) => dispatch({ type: "cachedRows", token, rows: own(rows) }), ignore);
    list_messages(account, folder, PAGE_SIZE)
      .then(
        (rows) => {
          dispatch({ type: "rowsLoaded", token, rows: own(rows) });
          try {
            merge_contacts(rows.map((r) => ({ address: r.from_addr, name: r.from_name })));
          } catch (e) {
            // A full storage learns no senders; the rows are shown all the same.
            report(e);
          }
        },
        (e: unknown) => dispatch({ type: "loadFailed", token, error: errorText(e) }),
      )
      .finally(() => dispatch({ type: "loadEnded", token }));
    refreshUnreadCounts(account);
  };

  const fetchUnified = (token: number) => {
    // An account whose server fails adds nothing and shows nothing.
    Promise.all(latest().accounts.map((a) => list_messages(a, "INBOX", UNIFIED_INBOX_LIMIT).then((rows) => tagRows(rows, a), () => [])))
      .then((perAccount) => dispatch({ type: "rowsLoaded", token, rows: mergeUnified(perAccount) }))
      .finally(() => dispatch({ type: "loadEnded", token }));
  };

  // Searches run in the active account's open folder, also from the unified inbox.
  const runSearch = (search: Search, title: string) => {
    const { activeAccount: account, selectedFolder: folder } = latest();
    if (!account || folder === null) return;
    const token = nextLoadToken();
    dispatch({ type: "searchStarted", token, title, search });
    const call: Promise<MessageMeta[]> =
      search.kind === "text"
        ? search_messages(account, folder, search.query, PAGE_SIZE)
        : advanced_search(account, folder, search.criteria, PAGE_SIZE);
    call
      .then(
        (rows) => dispatch({ type: "rowsLoaded", token, rows: tagSource(rows, account.id, folder) }),
        (e: unknown) => dispatch({ type: "loadFailed", token, error: errorText(e) }),
      )
      .finally(() => dispatch({ type: "loadEnded", token }));
  };

  // The rows of the folder or the unified inbox shown, loaded again.
  const reloadRows = () => {
    const { unified, activeAccount, selectedFolder } = latest();
    if (!unified && (!activeAccount || selectedFolder === null)) return;
    const token = nextLoadToken();
    dispatch({ type: "loadStarted", token });
    if (unified) fetchUnified(token);
    else fetchFolder(activeAccount!, selectedFolder!, token);
  };
  // A shown search is what the list holds: it is run again rather than replaced by its folder. It
  // runs with the state of the moment it is asked for (after a send, a saved draft, a bulk run, the
  // rules).
  const reloadList = () => {
    const { search } = latest();
    if (search) runSearch(search.search, search.title);
    else reloadRows();
  };

  const onOpenUnified = () => {
    if (accounts.length === 0) return;
    const token = nextLoadToken();
    dispatch({ type: "unifiedOpened", token });
    fetchUnified(token);
  };
  const onSearch = (q: string) => runSearch({ kind: "text", query: q }, q);
  const onAdvancedSearch = (criteria: SearchCriteria) => runSearch({ kind: "advanced", criteria }, t("list.advancedSearch"));
  const onRefresh = reloadList;
  const onClearSearch = () => {
    if (state.search === null) return;
    dispatch({ type: "searchCleared" });
    reloadRows();
  };

  // The poll: unread counts of every account, and the rows of the open folder unless a search or
  // the unified inbox is shown; with the state of the moment it is due.
  const poll = useCallback(() => {
    const s = latest();
    for (const a of s.accounts) refreshUnreadCounts(a);
    const { activeAccount: account, selectedFolder: folder } = s;
    if (!account || folder === null || searchQuery(s) !== null || s.unified) return;
    const view = viewOf(s);
    const token = nextLoadToken();
    list_messages(account, folder, PAGE_SIZE).then(
      (rows) => dispatch({ type: "polled", token, view, rows: tagSource(rows, account.id, folder) }),
      ignore,
    );
  }, [latest, refreshUnreadCounts, dispatch]);
  // The poll starts its period anew when the accounts, the account, the folder or the search change.
  useEffect(() => {
    const timer = setInterval(poll, POLL_MS);
    return () => clearInterval(timer);
  }, [accounts, activeAccount, selectedFolder, query, poll]);

  // Activating an account (also a changed copy of the same one), once the assistant's events are
  // listened to.
  useEffect(() => {
    if (!activeAccount || !state.listening) return;
    dispatch({ type: "errorCleared" });
    set_active_account(activeAccount).catch(ignore);
    loadAccountFolders(activeAccount, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeAccount, state.listening]);

  // The folder choice: the inbox, else the first selectable folder.
  useEffect(() => {
    if (unified || !activeAccount || selectedFolder !== null) return;
    const list = foldersByAccount[activeAccount.id];
    if (!list) return;
    const choice = list.find((f) => isInboxName(f.name)) ?? list.find((f) => f.selectable);
    if (choice) dispatch({ type: "folderChosen", name: choice.name });
  }, [activeAccount, foldersByAccount, selectedFolder, unified, dispatch]);

  // Opening the folder.
  useEffect(() => {
    if (unified || !activeAccount || selectedFolder === null) return;
    const token = nextLoadToken();
    dispatch({ type: "folderOpened", token });
    fetchFolder(activeAccount, selectedFolder, token);
    set_ui_context(selectedFolder, null).catch(ignore);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeAccount, selectedFolder, unified]);

  const loaders: Loaders = { report, refreshUnreadCounts, loadAccountFolders, reloadList };
  return {
    ...loaders,
    onOpenUnified,
    onSearch,
    onAdvancedSearch,
    onRefresh,
    onClearSearch,
  };
}

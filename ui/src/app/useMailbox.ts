// Loading what the view shows: folder lists, unread counts and the new-mail notice, the rows of a
// folder, the unified inbox and searches, the poll, the opening of a folder and the first choice of one.
// Every load carries a token; its answers name it, and the reducer drops those of a list left since.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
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
import { chooseFolder } from "../folders/folderTree";
import { useI18n } from "../i18n";
import { errorText, ignore } from "../kit/failure";
import { useStableHandlers } from "../kit/stable";
import { notificationPermission, requestNotificationPermission, sendNotification } from "../shell";
import { merge_contacts } from "../stores";
import type { Loaders } from "../state/loaders";
import { nextLoadToken, searchQuery, viewOf, type Search, type ViewArea } from "../state/appState";
import { mergeUnified, newMailCount, PAGE_SIZE, POLL_MS, tagRows, tagSource, UNIFIED_INBOX_LIMIT, unreadMap } from "../state/rows";

export function useMailbox({ state, dispatch, latest }: ViewArea) {
  const { t } = useI18n();
  const { accounts, activeAccount, selectedFolder, unified, foldersByAccount, listening } = state;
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

  // The account the core last heard of, and the folder load last started: what the activation
  // below needs to leave alone.
  const activated = useRef<AccountConfig | null>(null);
  const loadedFolder = useRef<{ account: AccountConfig; name: string } | null>(null);
  // A folder opened that no render has shown yet: React may still run the effects of the render
  // before it (a click right as the tree appears), whose "no folder open" is already out of date.
  const openUnrendered = useRef(false);
  useLayoutEffect(() => {
    openUnrendered.current = false;
  });

  // The core hears of the account before any of its folders is loaded.
  const activateAccount = (account: AccountConfig) => {
    activated.current = account;
    dispatch({ type: "errorCleared" });
    set_active_account(account).catch(ignore);
    loadAccountFolders(account, false);
  };

  const loadFolder = (account: AccountConfig, name: string) => {
    loadedFolder.current = { account, name };
    openUnrendered.current = true;
    const token = nextLoadToken();
    dispatch({ type: "folderOpened", account, name, token });
    fetchFolder(account, name, token);
    set_ui_context(name, null).catch(ignore);
  };

  // A click on a folder: the folder shown outside the unified inbox only closes its message; any
  // other is opened and loaded, after its account is made active.
  const openFolder = (account: AccountConfig, name: string) => {
    const s = latest();
    const sameAccount = s.activeAccount?.id === account.id;
    if (!s.unified && sameAccount && s.selectedFolder === name) {
      dispatch({ type: "messageClosed" });
      return;
    }
    if (!sameAccount && s.listening) activateAccount(account);
    loadFolder(sameAccount ? s.activeAccount! : account, name);
  };
  // The same steps for the effects below, each reaching this rendering's state.
  const steps = useStableHandlers({ activateAccount, loadFolder, openFolder });

  // Activating an account the state made active (start-up, an edit of it, the removal of the one
  // before, a row of the unified inbox), once the assistant's events are listened to; an edited
  // account shows its open folder again, loaded with what it now holds.
  useEffect(() => {
    if (!activeAccount || !listening || activated.current === activeAccount) return;
    steps.activateAccount(activeAccount);
    const { unified, selectedFolder } = latest();
    const loaded = loadedFolder.current;
    if (unified || selectedFolder === null || (loaded?.account === activeAccount && loaded.name === selectedFolder)) return;
    steps.loadFolder(activeAccount, selectedFolder);
  }, [activeAccount, listening, latest, steps]);

  // The folder list arrived for an account with no folder open: it opens on its inbox, else its first
  // selectable folder.
  useEffect(() => {
    if (unified || !activeAccount || selectedFolder !== null || openUnrendered.current) return;
    const choice = chooseFolder(foldersByAccount[activeAccount.id] ?? []);
    if (choice) steps.openFolder(activeAccount, choice.name);
  }, [activeAccount, foldersByAccount, selectedFolder, unified, steps]);

  const loaders: Loaders = { report, refreshUnreadCounts, loadAccountFolders, reloadList, openFolder: steps.openFolder };
  return {
    ...loaders,
    onOpenUnified,
    onSearch,
    onAdvancedSearch,
    onRefresh,
    onClearSearch,
  };
}

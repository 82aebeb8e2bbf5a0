// The mailbox controller, apart from React: the loads (folder lists, unread counts and the new-mail
// notice, the rows of a folder, the unified inbox, searches), the poll, the activation of an account
// and the first choice of a folder, the undo-send slot and the scheduled sends, the reads of the
// assistant's queue and log. `App` makes it once over the state store and the core. Each intent
// dispatches, calls the core, and sends the answer back with the token its load put into the state
// record: the reducer drops an answer whose token the record no longer holds.
import type * as Api from "../api";
import type * as Shell from "../shell";
import type { AccountConfig, DraftInput, FolderInfo, MessageMeta, PendingAction, SearchCriteria } from "../commands";
import { draftToInitial } from "../composer/draft";
import { dueEntries, UNDO_SEND_MS, UndoSlot } from "../composer/sendQueue";
import { chooseFolder } from "../folders/folderTree";
import type { Translate } from "../i18n";
import { errorText, ignore } from "../kit/failure";
import { local_date_time } from "../messages/reply";
import { add_scheduled, load_scheduled, merge_contacts, remove_scheduled, snoozed_uids } from "../stores";
import { nextLoadToken, searchQuery, viewOf, type AppState, type Search } from "../state/appState";
import type { AssistantReads, Loaders, Sending } from "../state/loaders";
import {
  mergeUnified,
  newMailCount,
  PAGE_SIZE,
  POLL_MS,
  SCHEDULE_CHECK_MS,
  SNOOZE_TICK_MS,
  tagRows,
  tagSource,
  UNIFIED_INBOX_LIMIT,
  unreadMap,
  type ListRow,
} from "../state/rows";
import type { Store } from "../state/store";

// What the controller asks of the core and the shell.
export type MailboxCore = Pick<
  typeof Api,
  | "advanced_search"
  | "cached_messages"
  | "check_data_folder"
  | "get_activity_log"
  | "list_folders"
  | "list_messages"
  | "list_pending_actions"
  | "search_messages"
  | "send_email"
  | "set_active_account"
  | "set_ui_context"
  | "unread_counts"
> &
  Pick<typeof Shell, "notificationPermission" | "requestNotificationPermission" | "sendNotification">;

// The texts of the language shown, read when an answer comes: a change of language restarts nothing.
export interface Texts {
  t: Translate;
  locale: string;
}

export type Mailbox = ReturnType<typeof createMailbox>;

export function createMailbox(store: Store, core: MailboxCore, texts: Texts) {
  const { dispatch } = store;
  const now = store.getState;
  const report = (e: unknown) => dispatch({ type: "failed", error: errorText(e) });
  const toast = (text: string) => dispatch({ type: "toastShown", text });

  // The controller's own: the new-mail baseline per account, and the folder lists on their way.
  const inboxUnread: Record<string, number> = {};
  const foldersInFlight = new Set<string>();

  const notifyNewMail = async (email: string, count: number) => {
    const { t } = texts;
    try {
      let permitted = (await core.notificationPermission()) === "granted";
      if (!permitted) permitted = (await core.requestNotificationPermission()) === "granted";
      if (permitted) await core.sendNotification({ title: t("app.newMailTitle"), body: t("app.newMailBody", { count, email }) });
    } catch {
      // A notice that cannot be shown leaves no trace.
    }
  };

  const refreshUnreadCounts = (account: AccountConfig) => {
    const token = nextLoadToken();
    core.unread_counts(account).then((pairs) => {
      const counts = unreadMap(pairs);
      dispatch({ type: "unreadLoaded", accountId: account.id, counts, token });
      if (now().unreadFrom[account.id] !== token) return;
      const n = counts["INBOX"] ?? 0;
      const rise = newMailCount(inboxUnread[account.id], n);
      if (rise > 0) void notifyNewMail(account.email, rise);
      inboxUnread[account.id] = n;
    }, ignore);
  };

  // The state's active account with no folder open outside the unified inbox opens on its inbox,
  // else its first selectable folder, once its folder list is there.
  const chooseFirstFolder = (account: AccountConfig) => {
    const s = now();
    if (s.unified || s.activeAccount?.id !== account.id || s.selectedFolder !== null) return;
    const choice = chooseFolder(s.foldersByAccount[account.id] ?? []);
    if (choice) openFolder(s.activeAccount, choice.name);
  };

  // Resolves to the list loaded, or null when none was asked for or the load failed.
  const loadAccountFolders = (account: AccountConfig, force: boolean): Promise<FolderInfo[] | null> => {
    if (!force && (now().foldersByAccount[account.id] || foldersInFlight.has(account.id))) return Promise.resolve(null);
    foldersInFlight.add(account.id);
    const loaded = core
      .list_folders(account)
      .then(
        (folders) => {
          dispatch({ type: "foldersLoaded", accountId: account.id, folders });
          chooseFirstFolder(account);
          return folders;
        },
        (e: unknown) => {
          report(e);
          return null;
        },
      )
      .finally(() => foldersInFlight.delete(account.id));
    refreshUnreadCounts(account);
    return loaded;
  };

  // The calls of a folder load whose token the state already holds.
  const fetchFolder = (account: AccountConfig, folder: string, token: number) => {
    const own = (rows: MessageMeta[]) => tagSource(rows, account.id, folder);
    core.cached_messages(account.id, folder).then((rows) => dispatch({ type: "cachedRows", token, rows: own(rows) }), ignore);
    core
      .list_messages(account, folder, PAGE_SIZE)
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
    Promise.all(now().accounts.map((a) => core.list_messages(a, "INBOX", UNIFIED_INBOX_LIMIT).then((rows) => tagRows(rows, a), () => [])))
      .then((perAccount) => dispatch({ type: "rowsLoaded", token, rows: mergeUnified(perAccount) }))
      .finally(() => dispatch({ type: "loadEnded", token }));
  };

  // Searches run in the active account's open folder, also from the unified inbox.
  const runSearch = (search: Search, title: string) => {
    const { activeAccount: account, selectedFolder: folder } = now();
    if (!account || folder === null) return;
    const token = nextLoadToken();
    dispatch({ type: "searchStarted", token, title, search });
    const call: Promise<MessageMeta[]> =
      search.kind === "text"
        ? core.search_messages(account, folder, search.query, PAGE_SIZE)
        : core.advanced_search(account, folder, search.criteria, PAGE_SIZE);
    call
      .then(
        (rows) => dispatch({ type: "rowsLoaded", token, rows: tagSource(rows, account.id, folder) }),
        (e: unknown) => dispatch({ type: "loadFailed", token, error: errorText(e) }),
      )
      .finally(() => dispatch({ type: "loadEnded", token }));
  };

  // The rows of the folder or the unified inbox shown, loaded again.
  const reloadRows = () => {
    const { unified, activeAccount, selectedFolder } = now();
    if (!unified && (!activeAccount || selectedFolder === null)) return;
    const token = nextLoadToken();
    dispatch({ type: "loadStarted", token });
    if (unified) fetchUnified(token);
    else fetchFolder(activeAccount!, selectedFolder!, token);
  };
  // A shown search is what the list holds: it is run again rather than replaced by its folder, with
  // the state of the moment it is asked for (after a send, a saved draft, a bulk run, the rules).
  const reloadList = () => {
    const { search } = now();
    if (search) runSearch(search.search, search.title);
    else reloadRows();
  };

  const openUnified = () => {
    if (now().accounts.length === 0) return;
    const token = nextLoadToken();
    dispatch({ type: "unifiedOpened", token });
    fetchUnified(token);
  };
  const clearSearch = () => {
    if (now().search === null) return;
    dispatch({ type: "searchCleared" });
    reloadRows();
  };

  // The poll: unread counts of every account, and the rows of the open folder unless a search or
  // the unified inbox is shown; with the state of the moment it is due.
  const poll = () => {
    const s = now();
    for (const a of s.accounts) refreshUnreadCounts(a);
    const { activeAccount: account, selectedFolder: folder } = s;
    if (!account || folder === null || searchQuery(s) !== null || s.unified) return;
    const view = viewOf(s);
    const token = nextLoadToken();
    core.list_messages(account, folder, PAGE_SIZE).then(
      (rows) => dispatch({ type: "polled", token, view, rows: tagSource(rows, account.id, folder) }),
      ignore,
    );
  };

  // What the page stores lives in the data folder: told at start when it takes no write, and again
  // once another account's activation has cleared the banner.
  const unwritable = () => dispatch({ type: "failed", error: texts.t("app.dataFolderUnwritable") });
  const checkDataFolder = () => void core.check_data_folder().catch(unwritable);

  // The core hears of the account before any of its folders is loaded.
  const activateAccount = (account: AccountConfig) => {
    const before = now().activated;
    dispatch({ type: "accountActivated", account });
    dispatch({ type: "errorCleared" });
    core.set_active_account(account).catch(ignore);
    void loadAccountFolders(account, false);
    if (before?.id !== account.id) checkDataFolder();
  };

  const loadFolder = (account: AccountConfig, name: string) => {
    const token = nextLoadToken();
    dispatch({ type: "folderOpened", account, name, token });
    fetchFolder(account, name, token);
    core.set_ui_context(name, null).catch(ignore);
  };

  // A click on a folder: the folder shown outside the unified inbox only closes its message; any
  // other is opened and loaded, after its account is made active.
  const openFolder = (account: AccountConfig, name: string) => {
    const s = now();
    const sameAccount = s.activeAccount?.id === account.id;
    if (!s.unified && sameAccount && s.selectedFolder === name) {
      dispatch({ type: "messageClosed" });
      return;
    }
    if (!sameAccount && s.listening) activateAccount(account);
    loadFolder(sameAccount ? s.activeAccount! : account, name);
  };

  // The state made another account active (an edit of it, the removal of the one before, a row of
  // the unified inbox, the start): the core hears of it once the assistant's events are listened to;
  // an edited account shows its open folder again, loaded with what it now holds.
  const activate = () => {
    const s = now();
    const account = s.activeAccount;
    if (!account) return;
    if (s.listening && s.activated !== account) {
      activateAccount(account);
      const { unified, selectedFolder, loadedFolder } = now();
      const loaded = loadedFolder?.account === account && loadedFolder.name === selectedFolder;
      if (!unified && selectedFolder !== null && !loaded) loadFolder(account, selectedFolder);
    }
    chooseFirstFolder(account);
  };

  // The assistant's events are listened to: the start goes on with the active account.
  const listened = () => {
    if (now().listening) return;
    dispatch({ type: "listening" });
    if (now().activeAccount) activate();
    else checkDataFolder();
  };

  // ---- sending ----
  const giveBack = (draft: DraftInput, account: AccountConfig | null = null) =>
    dispatch({ type: "draftGivenBack", initial: draftToInitial(draft), account });
  const sendFailed = (e: unknown, draft: DraftInput, account: AccountConfig) => {
    report(e);
    giveBack(draft, account);
  };

  // Sends that wait out their delay, and sends under way: a close of the window waits for both.
  let delayed = 0;
  const underWay = new Set<Promise<boolean>>();
  const counted = () => dispatch({ type: "sendsWaiting", count: delayed + underWay.size });
  const track = (send: Promise<boolean>) => {
    const tracked: Promise<boolean> = send.finally(() => {
      underWay.delete(tracked);
      counted();
    });
    underWay.add(tracked);
    counted();
    return tracked;
  };
  const sent = (account: AccountConfig, draft: DraftInput, text: () => string, after: () => void = ignore) =>
    track(
      core.send_email(account, draft).then(
        () => {
          toast(text());
          after();
          return true;
        },
        (e: unknown) => {
          sendFailed(e, draft, account);
          return false;
        },
      ),
    );

  const slot = new UndoSlot<AccountConfig>(
    UNDO_SEND_MS,
    (visible) => dispatch({ type: "undoShown", visible }),
    (count) => {
      delayed = count;
      counted();
    },
  );
  slot.setSender((account, draft) => sent(account, draft, () => texts.t("app.sent"), reloadList));

  // Sends or schedules from `from` (the active account when null); a store write that fails gives
  // its text back and closes nothing.
  const onSend = (draft: DraftInput, at?: number, from: AccountConfig | null = null): string | null => {
    // The account the draft was written in, else the one active at this moment.
    const account = from ?? now().activeAccount;
    if (!account) return null;
    if (at !== undefined) {
      try {
        add_scheduled(account.id, draft, at);
      } catch (e) {
        // The storage is full: the composer stays open with what was typed.
        return errorText(e);
      }
      dispatch({ type: "composerClosed" });
      toast(texts.t("app.scheduledAt", { time: local_date_time(at, texts.locale) }));
      return null;
    }
    dispatch({ type: "composerClosed" });
    slot.start(account, draft);
    return null;
  };

  const undoSend = () => {
    const back = slot.takeBack();
    if (back) giveBack(back.draft, back.account);
  };

  const onSavedDraft = (composerId: number, text: string) => {
    // Only the composer that saved closes; one opened since keeps what is being typed.
    dispatch({ type: "composerClosed", id: composerId });
    toast(text);
    reloadList();
  };

  const due = (s: AppState) => dueEntries(load_scheduled(), s.accounts, Date.now()).filter(({ entry }) => !s.scheduledStarted.includes(entry.id));
  const sendDue = () => {
    for (const { entry, account } of due(now())) {
      dispatch({ type: "scheduledStarted", id: entry.id });
      if (account) void sent(account, entry.draft, () => texts.t("app.scheduledSent"));
      // Right after the send started, so one entry never goes out twice.
      try {
        remove_scheduled(entry.id);
      } catch (e) {
        report(e);
      }
    }
  };
  // A removal that the data folder cannot keep would send the entry again after a restart: due
  // entries wait until it takes a write. One check at a time; its answer counts while it is the
  // check the state holds.
  const checkScheduled = () => {
    const s = now();
    if (s.scheduleCheck !== null || due(s).length === 0) return;
    const token = nextLoadToken();
    dispatch({ type: "scheduleChecking", token });
    core.check_data_folder().then(
      () => {
        if (now().scheduleCheck !== token) return;
        dispatch({ type: "scheduleChecking", token: null });
        sendDue();
      },
      () => {
        if (now().scheduleCheck !== token) return;
        dispatch({ type: "scheduleChecking", token: null });
        unwritable();
      },
    );
  };

  // Sends every waiting message at once; resolves when each send under way has answered (scheduled
  // ones too), true when all went out.
  const flush = async () => {
    let allSent = await slot.flush();
    // Until nothing is under way: a send may start while others answer.
    while (underWay.size > 0) {
      const answers = await Promise.all([...underWay]);
      allSent = allSent && answers.every(Boolean);
    }
    return allSent;
  };

  // ---- the assistant's queue and log ----
  // Only the newest read asked for is shown.
  const readPending = (): Promise<PendingAction[]> => {
    const token = nextLoadToken();
    dispatch({ type: "pendingAsked", token });
    return core.list_pending_actions().then((pending) => {
      dispatch({ type: "pendingLoaded", token, pending });
      return pending;
    });
  };
  const reloadPending = () => void readPending().catch(ignore);
  const reloadActivity = () => {
    const token = nextLoadToken();
    dispatch({ type: "activityAsked", token });
    core.get_activity_log().then((activity) => dispatch({ type: "activityLoaded", token, activity }), ignore);
  };

  // ---- what the list shows ----
  // The unified inbox shows all its rows, a folder its rows without those a snooze hides: read again
  // when the rows, the account, the folder or the view change, and at each `snoozeTick` (each tick
  // and each snooze), as the snoozes' times pass. The same rows keep their identity.
  let shown: { from: unknown[]; rows: ListRow[] } | null = null;
  const visibleRows = (s: AppState): ListRow[] => {
    const from = [s.list.rows, s.activeAccount, s.selectedFolder, s.unified, s.snoozeTick];
    if (shown && from.every((v, i) => v === shown!.from[i])) return shown.rows;
    const { rows } = s.list;
    let visible = rows;
    if (!s.unified && s.activeAccount && s.selectedFolder !== null) {
      const hidden = snoozed_uids(s.activeAccount.id, s.selectedFolder);
      if (hidden.size > 0) visible = rows.filter((r) => !hidden.has(r.uid));
    }
    shown = { from, rows: visible };
    return visible;
  };

  // ---- the timers ----
  const poller = every(poll, POLL_MS);
  const checker = every(checkScheduled, SCHEDULE_CHECK_MS);
  const ticker = every(() => dispatch({ type: "snoozeTicked" }), SNOOZE_TICK_MS);
  // The poll starts its period anew when the accounts, the account, the folder or the search
  // change; the scheduled-send check when the accounts change.
  const pollKey = (s: AppState) => [s.accounts, s.activeAccount, s.selectedFolder, searchQuery(s)];
  const checkKey = (s: AppState) => [s.accounts];
  let unsubscribe: (() => void) | null = null;

  // The start: the timers run and the data folder is checked; the account is activated once the
  // assistant's events are listened to (`listened`). `stop` undoes it.
  const start = () => {
    stop();
    const restarts = [poller.restartOn(pollKey, now()), checker.restartOn(checkKey, now())];
    ticker.restart();
    unsubscribe = store.subscribe(() => restarts.forEach((r) => r(now())));
    checkDataFolder();
  };
  const stop = () => {
    [poller, checker, ticker].forEach((t) => t.stop());
    unsubscribe?.();
    unsubscribe = null;
  };
  // The view goes: nothing waiting goes out any more.
  const dispose = () => {
    stop();
    slot.dispose();
  };

  const loaders: Loaders = { report, refreshUnreadCounts, loadAccountFolders, reloadList, openFolder, activate };
  const sending: Sending = { onSend, undoSend, onSavedDraft, giveBack, flush };
  const assistant: AssistantReads = { readPending, reloadPending, reloadActivity, listened };
  return {
    ...loaders,
    ...sending,
    ...assistant,
    onOpenUnified: openUnified,
    onSearch: (q: string) => runSearch({ kind: "text", query: q }, q),
    onAdvancedSearch: (criteria: SearchCriteria) => runSearch({ kind: "advanced", criteria }, texts.t("list.advancedSearch")),
    onRefresh: reloadList,
    onClearSearch: clearSearch,
    visibleRows,
    poll,
    checkScheduled,
    start,
    stop,
    dispose,
    // The language shown changed.
    speak(next: Texts) {
      texts = next;
    },
  };
}

// A timer that runs `run` every `ms`. `restartOn` starts it and gives the step that starts its period
// anew whenever the values `key` picks out of a state are no longer the same.
function every(run: () => void, ms: number) {
  let timer: ReturnType<typeof setInterval> | undefined;
  const restart = () => {
    clearInterval(timer);
    timer = setInterval(run, ms);
  };
  return {
    restart,
    stop: () => clearInterval(timer),
    restartOn(key: (s: AppState) => unknown[], first: AppState) {
      let seen = key(first);
      restart();
      return (s: AppState) => {
        const next = key(s);
        if (next.some((v, i) => v !== seen[i])) restart();
        seen = next;
      };
    },
  };
}

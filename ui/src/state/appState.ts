// The application view's state as one record, and every change of it as a named action. Answers of
// the core come back as actions that name what they were asked for (a load by its token, a message
// by its key, a composer by its id); the reducer applies them only while that is still shown.
import type { Dispatch } from "react";
import type { AccountConfig, ActivityEntry, FolderInfo, McpStatus, MessageBody, PendingAction, SearchCriteria } from "../commands";
import { listViewKey, refKey, rowKey, type ListRow, type MessageRef, type RowKey } from "./rows";

export type Search = { kind: "text"; query: string } | { kind: "advanced"; criteria: SearchCriteria };

// A load of the list: its token, the view it was started for, and whether the server has answered
// (after which the cache's rows no longer count).
export interface ListLoad {
  token: number;
  view: string;
  answered: boolean;
}

export interface OpenMessage {
  key: RowKey;
  ref: MessageRef;
  // The request that fetches the body: opening the same message again supersedes the earlier one.
  request: number;
  body: MessageBody | null;
  loading: boolean;
}

// Values that open the composer.
export interface ComposeInitial {
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  body?: string; // plain text
  // The formatted body, when the message had one: it opens in place of `body`.
  html?: string;
  in_reply_to?: string | null;
  attachments?: string[]; // local file paths
  read_receipt?: boolean;
}

export interface Composer {
  // A new id for every composer that opens: a save that answers late knows whether its composer is
  // still the open one.
  id: number;
  initial: ComposeInitial;
  // The account a draft given back was written in; it goes out from there again. Null for a new
  // message, which is written in the active account.
  account: AccountConfig | null;
}

// A draft that comes back to the composer, with the account it was written in.
export interface GivenBack {
  initial: ComposeInitial;
  account: AccountConfig | null;
}

// A message removed by the user: answers of loads started before (token up to `before`) do not
// bring its row back.
export interface Removed {
  key: RowKey;
  before: number;
}

// Runs of one command per row, which must not start twice.
export type RunKind = "filters";

export interface AppState {
  accounts: AccountConfig[];
  activeAccount: AccountConfig | null;
  foldersByAccount: Record<string, FolderInfo[]>;
  unreadByAccount: Record<string, Record<string, number>>;
  // Per account, the token of the counts shown: an older answer that arrives last is dropped.
  unreadFrom: Record<string, number>;
  // The account the core last heard of, and the folder load last started with its account: what an
  // activation leaves alone.
  activated: AccountConfig | null;
  loadedFolder: { account: AccountConfig; name: string } | null;
  expandedAccounts: Record<string, boolean>;
  expandedGroups: Record<string, boolean>;
  selectedFolder: string | null;
  unified: boolean;
  // The rows shown, and the token of the load that gave them (null for none yet).
  list: { rows: ListRow[]; from: number | null };
  // The newest load while it runs; the list shows its loading state meanwhile.
  load: ListLoad | null;
  // The search shown: its title in the list and what Refresh runs again.
  search: { title: string; search: Search } | null;
  checked: RowKey[];
  // The selected row and its message (the body once it has arrived).
  open: OpenMessage | null;
  composer: Composer | null;
  // Drafts given back while a composer was open; each opens once the composer closes.
  heldDrafts: GivenBack[];
  composersOpened: number;
  setup: { open: boolean; editing: AccountConfig | null };
  filtersOpen: boolean;
  mcp: {
    open: boolean;
    status: McpStatus;
    starting: boolean;
    pending: PendingAction[];
    activity: ActivityEntry[];
    // The newest read of the queue and of the log asked for: only its answer is shown, so an entry
    // approved meanwhile never comes back from an older read.
    reads: { pending: number; activity: number };
  };
  errorText: string | null;
  // `n` tells two equal texts apart, so the second one shows its full time too.
  toast: { text: string; n: number } | null;
  undoVisible: boolean;
  sendsWaiting: number;
  // The scheduled-send check under way (its token), and the entries whose send has started: one
  // the storage failed to remove never goes out twice.
  scheduleCheck: number | null;
  scheduledStarted: string[];
  running: Record<RunKind, boolean>;
  // The views whose bulk run is under way: a run belongs to the list it was started in.
  bulkRuns: string[];
  // Messages an action of the message view (delete, archive, spam, move) runs on: a second press
  // while it runs starts nothing.
  acting: RowKey[];
  // Messages the user removed whose rows an answer still on its way may hold.
  removed: Removed[];
  snoozeTick: number;
  // The assistant's events are listened to: the account is activated only then.
  listening: boolean;
}

export const IDLE_STATUS: McpStatus = { running: false, port: null, token: null, url: null };

export const initialState: AppState = {
  accounts: [],
  activeAccount: null,
  foldersByAccount: {},
  unreadByAccount: {},
  unreadFrom: {},
  activated: null,
  loadedFolder: null,
  expandedAccounts: {},
  expandedGroups: {},
  selectedFolder: null,
  unified: false,
  list: { rows: [], from: null },
  load: null,
  search: null,
  checked: [],
  open: null,
  composer: null,
  heldDrafts: [],
  composersOpened: 0,
  setup: { open: false, editing: null },
  filtersOpen: false,
  mcp: { open: false, status: IDLE_STATUS, starting: false, pending: [], activity: [], reads: { pending: 0, activity: 0 } },
  errorText: null,
  toast: null,
  undoVisible: false,
  sendsWaiting: 0,
  scheduleCheck: null,
  scheduledStarted: [],
  running: { filters: false },
  bulkRuns: [],
  acting: [],
  removed: [],
  snoozeTick: 0,
  listening: false,
};

export type Action =
  // accounts and folders
  | { type: "accountsLoaded"; accounts: AccountConfig[] }
  | { type: "accountSaved"; accounts: AccountConfig[]; account: AccountConfig; isNew: boolean }
  | { type: "accountRemoved"; accounts: AccountConfig[]; id: string }
  | { type: "foldersLoaded"; accountId: string; folders: FolderInfo[] }
  | { type: "unreadLoaded"; accountId: string; counts: Record<string, number>; token: number }
  | { type: "accountActivated"; account: AccountConfig }
  | { type: "accountToggled"; accountId: string; open: boolean }
  | { type: "groupToggled"; key: string }
  | { type: "folderDeleted"; accountId: string; name: string }
  | { type: "folderRenamed"; accountId: string; from: string; to: string }
  // the list and its loads
  | { type: "folderOpened"; account: AccountConfig; name: string; token: number }
  | { type: "unifiedOpened"; token: number }
  | { type: "loadStarted"; token: number }
  | { type: "searchStarted"; token: number; title: string; search: Search }
  | { type: "searchCleared" }
  | { type: "cachedRows"; token: number; rows: ListRow[] }
  | { type: "rowsLoaded"; token: number; rows: ListRow[] }
  | { type: "loadFailed"; token: number; error: string }
  | { type: "loadEnded"; token: number }
  | { type: "polled"; token: number; view: string; rows: ListRow[] }
  // messages
  | { type: "rowOpened"; ref: MessageRef; account: AccountConfig; request: number }
  | { type: "bodyLoaded"; key: RowKey; request: number; body: MessageBody }
  | { type: "bodyFailed"; key: RowKey; request: number; error: string }
  | { type: "seenMarked"; key: RowKey }
  | { type: "flagShown"; key: RowKey; flagged: boolean }
  | { type: "messageGone"; key: RowKey; before: number }
  | { type: "messageClosed" }
  | { type: "checkToggled"; key: RowKey }
  | { type: "checksCleared" }
  | { type: "runStarted"; run: RunKind }
  | { type: "bulkStarted"; view: string }
  | { type: "actStarted"; key: RowKey }
  | { type: "actEnded"; key: RowKey }
  | { type: "bulkEnded"; view: string }
  | { type: "runEnded"; run: RunKind }
  | { type: "snoozed" }
  | { type: "snoozeTicked" }
  // composer and sending
  | { type: "composerOpened"; initial: ComposeInitial }
  | { type: "draftGivenBack"; initial: ComposeInitial; account: AccountConfig | null }
  | { type: "composerClosed"; id?: number }
  | { type: "undoShown"; visible: boolean }
  | { type: "sendsWaiting"; count: number }
  | { type: "scheduleChecking"; token: number | null }
  | { type: "scheduledStarted"; id: string }
  // overlays and the assistant server
  | { type: "setupOpened"; editing: AccountConfig | null }
  | { type: "setupClosed" }
  | { type: "filtersShown"; open: boolean }
  | { type: "mcpShown"; open: boolean }
  | { type: "mcpStatus"; status: McpStatus }
  | { type: "mcpStarting"; starting: boolean }
  | { type: "pendingAsked"; token: number }
  | { type: "pendingLoaded"; token: number; pending: PendingAction[] }
  | { type: "activityAsked"; token: number }
  | { type: "activityLoaded"; token: number; activity: ActivityEntry[] }
  | { type: "listening" }
  // banner and toast
  | { type: "failed"; error: string }
  | { type: "errorCleared" }
  | { type: "toastShown"; text: string }
  | { type: "toastCleared" };

// What every area gets: the state of this rendering and the one way to change it.
export interface ViewArea {
  state: AppState;
  dispatch: Dispatch<Action>;
  // The store's state of this moment, for what runs after an answer: the render's `state` may be older.
  latest: () => AppState;
}

// The list shown: account, folder, unified mode and search.
export function viewOf(s: Pick<AppState, "activeAccount" | "selectedFolder" | "unified" | "search">): string {
  return listViewKey({ accountId: s.activeAccount?.id ?? null, folder: s.selectedFolder, unified: s.unified, search: s.search?.title ?? null });
}

// True while an answer of this load may still change the list.
export function loadIsShown(s: AppState, token: number): boolean {
  return s.load !== null && s.load.token === token && s.load.view === viewOf(s);
}

export const searchQuery = (s: AppState): string | null => s.search?.title ?? null;
export const selectedKey = (s: AppState): RowKey | null => s.open?.key ?? null;

const closed = { open: null };

function startLoad<S extends AppState>(s: S, token: number): S {
  return { ...s, load: { token, view: viewOf(s), answered: false } };
}

function setRows(s: AppState, rows: ListRow[], token: number | null): AppState {
  return { ...s, list: { rows, from: token } };
}

// The rows of an answer of load `token` without those it must not bring back: messages the user
// removed after the load started, and rows of an account removed meanwhile.
function answered(s: AppState, rows: ListRow[], token: number): ListRow[] {
  const gone = new Set(s.removed.filter((r) => token <= r.before).map((r) => r.key));
  return rows.filter(
    (r) => !gone.has(rowKey(r)) && (r.account_id === undefined || s.accounts.some((a) => a.id === r.account_id) || s.activeAccount?.id === r.account_id),
  );
}

// Removals that no answer still on its way can undo: those older than the rows shown.
function pruneRemoved(s: AppState): AppState {
  const from = s.list.from;
  if (from === null || !s.removed.some((r) => r.before < from)) return s;
  return { ...s, removed: s.removed.filter((r) => r.before >= from) };
}

function mapRows(s: AppState, key: RowKey, change: (r: ListRow) => ListRow): AppState {
  if (!s.list.rows.some((r) => rowKey(r) === key)) return s;
  return { ...s, list: { ...s.list, rows: s.list.rows.map((r) => (rowKey(r) === key ? change(r) : r)) } };
}

function openComposer(s: AppState, initial: ComposeInitial, account: AccountConfig | null): AppState {
  return { ...s, composer: { id: s.composersOpened + 1, initial, account }, composersOpened: s.composersOpened + 1 };
}

function closeComposer(s: AppState): AppState {
  const [next, ...rest] = s.heldDrafts;
  if (next === undefined) return { ...s, composer: null };
  return { ...openComposer(s, next.initial, next.account), heldDrafts: rest };
}

export function appReducer(s: AppState, a: Action): AppState {
  switch (a.type) {
    case "accountsLoaded": {
      if (a.accounts.length === 0) return { ...s, accounts: [], setup: { open: true, editing: null } };
      const first = a.accounts[0];
      return { ...s, accounts: a.accounts, activeAccount: first, expandedAccounts: { [first.id]: true } };
    }
    case "accountSaved": {
      // A new account opens its own inbox rather than a folder of the name open before.
      const fresh = a.isNew ? { unified: false, selectedFolder: null, ...closed, list: { rows: [], from: null } } : {};
      return {
        ...s,
        ...fresh,
        accounts: a.accounts,
        activeAccount: a.account,
        expandedAccounts: { ...s.expandedAccounts, [a.account.id]: true },
        setup: { ...s.setup, open: false },
      };
    }
    case "accountRemoved": {
      const folders = { ...s.foldersByAccount };
      delete folders[a.id];
      const next = { ...s, accounts: a.accounts, foldersByAccount: folders, setup: { ...s.setup, open: false } };
      if (s.activeAccount?.id !== a.id) return next;
      if (a.accounts.length > 0) return { ...next, activeAccount: a.accounts[0], selectedFolder: null, ...closed };
      return {
        ...next,
        activeAccount: null,
        selectedFolder: null,
        ...closed,
        list: { rows: [], from: null },
        setup: { open: true, editing: null },
      };
    }
    case "foldersLoaded":
      // An account removed while its list was on the way keeps no entry.
      if (!s.accounts.some((x) => x.id === a.accountId)) return s;
      return { ...s, foldersByAccount: { ...s.foldersByAccount, [a.accountId]: a.folders } };
    case "unreadLoaded":
      if (a.token < (s.unreadFrom[a.accountId] ?? 0)) return s;
      return {
        ...s,
        unreadByAccount: { ...s.unreadByAccount, [a.accountId]: a.counts },
        unreadFrom: { ...s.unreadFrom, [a.accountId]: a.token },
      };
    case "accountActivated":
      return { ...s, activated: a.account };
    case "accountToggled":
      return { ...s, expandedAccounts: { ...s.expandedAccounts, [a.accountId]: a.open } };
    case "groupToggled":
      return { ...s, expandedGroups: { ...s.expandedGroups, [a.key]: s.expandedGroups[a.key] === false } };
    case "folderRenamed":
      // The folder open in the unified inbox follows its new name (searches run in it).
      if (s.activeAccount?.id !== a.accountId || s.selectedFolder !== a.from) return s;
      return { ...s, selectedFolder: a.to };
    case "folderDeleted":
      if (s.activeAccount?.id !== a.accountId || s.selectedFolder !== a.name) return s;
      return { ...s, selectedFolder: null, ...closed, list: { rows: [], from: null } };

    case "folderOpened": {
      // A folder of another account makes that account active; the view left keeps nothing.
      const activeAccount = a.account.id === s.activeAccount?.id ? s.activeAccount : a.account;
      const list = { rows: [], from: null };
      const loadedFolder = { account: activeAccount, name: a.name };
      return startLoad({ ...s, unified: false, activeAccount, selectedFolder: a.name, search: null, checked: [], list, loadedFolder, ...closed }, a.token);
    }
    case "unifiedOpened":
      if (s.accounts.length === 0) return s;
      return startLoad({ ...s, unified: true, search: null, checked: [], ...closed }, a.token);
    case "loadStarted":
      return startLoad(s, a.token);
    case "searchStarted":
      // The rows shown stay until the results replace them; a failed search keeps them.
      return startLoad({ ...s, search: { title: a.title, search: a.search }, ...closed }, a.token);
    case "searchCleared":
      return s.search === null ? s : { ...s, search: null };
    case "cachedRows": {
      // The cache only fills an empty list: it never replaces what the server answered.
      if (!loadIsShown(s, a.token) || s.load!.answered || s.list.rows.length > 0) return s;
      const rows = answered(s, a.rows, a.token);
      return rows.length === 0 ? s : setRows(s, rows, a.token);
    }
    case "rowsLoaded":
      if (!loadIsShown(s, a.token)) return s;
      return pruneRemoved(setRows({ ...s, load: { ...s.load!, answered: true } }, answered(s, a.rows, a.token), a.token));
    case "loadFailed":
      return loadIsShown(s, a.token) ? { ...s, errorText: a.error } : s;
    case "loadEnded":
      return s.load?.token === a.token ? { ...s, load: null } : s;
    case "polled":
      // A poll older than the rows shown would put back what they no longer hold.
      if (a.view !== viewOf(s) || (s.list.from !== null && a.token < s.list.from)) return s;
      return pruneRemoved(setRows(s, answered(s, a.rows, a.token), a.token));

    case "rowOpened": {
      const fromUnified = s.unified && a.account.id !== s.activeAccount?.id;
      const placed = s.unified ? { activeAccount: fromUnified ? a.account : s.activeAccount, selectedFolder: a.ref.folder } : {};
      return { ...s, ...placed, open: { key: refKey(a.ref), ref: a.ref, request: a.request, body: null, loading: true } };
    }
    case "bodyLoaded":
      if (s.open?.key !== a.key || s.open.request !== a.request) return s;
      return { ...s, open: { ...s.open, body: a.body, loading: false } };
    case "bodyFailed":
      if (s.open?.key !== a.key || s.open.request !== a.request) return s;
      return { ...s, open: { ...s.open, loading: false }, errorText: a.error };
    case "seenMarked":
      return mapRows(s, a.key, (r) => (r.seen ? r : { ...r, seen: true }));
    case "flagShown":
      return mapRows(s, a.key, (r) => ({ ...r, flagged: a.flagged }));
    case "messageGone": {
      const rows = s.list.rows.filter((r) => rowKey(r) !== a.key);
      const kept = rows.length === s.list.rows.length ? s : setRows(s, rows, s.list.from);
      const next = { ...kept, removed: [...kept.removed, { key: a.key, before: a.before }] };
      // Only the message the action was about; one opened meanwhile stays.
      return next.open?.key === a.key ? { ...next, ...closed } : next;
    }
    case "messageClosed":
      return s.open === null ? s : { ...s, ...closed };
    case "checkToggled":
      return { ...s, checked: s.checked.includes(a.key) ? s.checked.filter((k) => k !== a.key) : [...s.checked, a.key] };
    case "checksCleared":
      return s.checked.length === 0 ? s : { ...s, checked: [] };
    case "runStarted":
      return { ...s, running: { ...s.running, [a.run]: true } };
    case "runEnded":
      return { ...s, running: { ...s.running, [a.run]: false } };
    case "actStarted":
      return { ...s, acting: [...s.acting, a.key] };
    case "actEnded":
      return s.acting.includes(a.key) ? { ...s, acting: s.acting.filter((k) => k !== a.key) } : s;
    case "bulkStarted":
      return { ...s, bulkRuns: [...s.bulkRuns, a.view] };
    case "bulkEnded": {
      const i = s.bulkRuns.indexOf(a.view);
      const runs = i < 0 ? s.bulkRuns : [...s.bulkRuns.slice(0, i), ...s.bulkRuns.slice(i + 1)];
      // Only the list it ran in: another folder's ticks, open message and rows are its own.
      if (a.view !== viewOf(s)) return { ...s, bulkRuns: runs };
      return { ...s, checked: [], ...closed, bulkRuns: runs };
    }
    case "snoozed":
      return { ...s, ...closed, snoozeTick: s.snoozeTick + 1 };
    case "snoozeTicked":
      return { ...s, snoozeTick: s.snoozeTick + 1 };

    case "composerOpened":
      // An open composer keeps its id: it does not read its first values again.
      if (s.composer) return { ...s, composer: { ...s.composer, initial: a.initial } };
      return openComposer(s, a.initial, null);
    case "draftGivenBack":
      // Never over what is being typed: it waits until the open composer closes.
      if (s.composer) return { ...s, heldDrafts: [...s.heldDrafts, { initial: a.initial, account: a.account }] };
      return openComposer(s, a.initial, a.account);
    case "composerClosed":
      if (!s.composer || (a.id !== undefined && a.id !== s.composer.id)) return s;
      return closeComposer(s);
    case "undoShown":
      return { ...s, undoVisible: a.visible };
    case "sendsWaiting":
      return s.sendsWaiting === a.count ? s : { ...s, sendsWaiting: a.count };
    case "scheduleChecking":
      return { ...s, scheduleCheck: a.token };
    case "scheduledStarted":
      return { ...s, scheduledStarted: [...s.scheduledStarted, a.id] };

    case "setupOpened":
      return { ...s, setup: { open: true, editing: a.editing } };
    case "setupClosed":
      return { ...s, setup: { ...s.setup, open: false } };
    case "filtersShown":
      return { ...s, filtersOpen: a.open };
    case "mcpShown":
      return { ...s, mcp: { ...s.mcp, open: a.open } };
    case "mcpStatus":
      return { ...s, mcp: { ...s.mcp, status: a.status } };
    case "mcpStarting":
      return { ...s, mcp: { ...s.mcp, starting: a.starting } };
    case "pendingAsked":
      return { ...s, mcp: { ...s.mcp, reads: { ...s.mcp.reads, pending: a.token } } };
    case "pendingLoaded":
      if (a.token !== s.mcp.reads.pending) return s;
      return { ...s, mcp: { ...s.mcp, pending: a.pending } };
    case "activityAsked":
      return { ...s, mcp: { ...s.mcp, reads: { ...s.mcp.reads, activity: a.token } } };
    case "activityLoaded":
      if (a.token !== s.mcp.reads.activity) return s;
      return { ...s, mcp: { ...s.mcp, activity: a.activity } };
    case "listening":
      return { ...s, listening: true };

    case "failed":
      return { ...s, errorText: a.error };
    case "errorCleared":
      return s.errorText === null ? s : { ...s, errorText: null };
    case "toastShown":
      return { ...s, toast: { text: a.text, n: (s.toast?.n ?? 0) + 1 } };
    case "toastCleared":
      return s.toast === null ? s : { ...s, toast: null };
  }
}

// A unique token per load, for answers to name the load they belong to.
let loadTokens = 0;
export const nextLoadToken = (): number => ++loadTokens;
// The newest token given out: loads up to it started before this moment.
export const lastLoadToken = (): number => loadTokens;

// A unique number per request of a message body.
let bodyRequests = 0;
export const nextBodyRequest = (): number => ++bodyRequests;

// The root view: every piece of state that more than one view needs, the start-up, the loading of
// folders, rows and unread counts, the poll and the new-mail notice, and the assistant's events.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import {
  cached_messages,
  create_folder,
  delete_account_secret,
  delete_folder,
  get_activity_log,
  get_message,
  list_folders,
  list_messages,
  list_pending_actions,
  mcp_start,
  mcp_status,
  mcp_stop,
  onActivity,
  onCreateDraft,
  onPendingChanged,
  rename_folder,
  set_account_secret,
  set_active_account,
  set_seen,
  set_ui_context,
  unread_counts,
} from "./api";
import type { AccountConfig, ActivityEntry, DraftInput, FolderInfo, McpStatus, MessageBody, PendingAction } from "./commands";
import { AccountSetup } from "./accounts/AccountSetup";
import { folderListLabel, folderNameAnswer, isInboxName, renamedFolderName, treeDelimiter } from "./folders/folderTree";
import { Sidebar } from "./folders/Sidebar";
import { useI18n } from "./i18n";
import { handleShortcut } from "./messages/keyboard";
import { useListLoads } from "./messages/listLoads";
import { MessageList } from "./messages/MessageList";
import type { ComposeInitial } from "./messages/reply";
import { useMessageActions } from "./messages/useMessageActions";
import { MessageView } from "./reader/MessageView";
import { notificationPermission, requestNotificationPermission, sendNotification } from "./shell";
import {
  load_accounts,
  load_density,
  load_theme,
  merge_contacts,
  remove_account,
  save_account,
  save_density,
  save_theme,
  snoozed_uids,
} from "./stores";
import { TitleBar } from "./TitleBar";
import { UpdateBanner } from "./UpdateBanner";
import { FiltersDialog } from "./filters/FiltersDialog";
import { useFilters } from "./filters/useFilters";
import { usePanes } from "./settings/usePanes";
import { askConfirm, askText } from "./view/dialogs";
import {
  findRow,
  listViewKey,
  mergeUnified,
  newMailCount,
  PAGE_SIZE,
  POLL_MS,
  rowKey,
  rowSource,
  SNOOZE_TICK_MS,
  tagRows,
  TOAST_MS,
  UNIFIED_INBOX_LIMIT,
  unreadMap,
  type ListRow,
  type ListView,
  type RowKey,
} from "./view/rows";
import { afterPaint } from "./view/paint";
import { useStableHandlers } from "./view/stable";
import "./view/view.css";
// ---- writing: composer, sending and the assistant panel ----
import { ComposeDialog } from "./composer/ComposeDialog";
import { useSending } from "./composer/useSending";
import { McpPanel } from "./assistant/McpPanel";
import { useCloseRequest } from "./composer/useCloseRequest";
// ---- end writing ----

// Values that open the composer.
export type { ComposeInitial } from "./messages/reply";

const IDLE_STATUS: McpStatus = { running: false, port: null, token: null, url: null };
const ignore = () => undefined;
const text = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function App() {
  const { t, locale } = useI18n();

  const [accounts, setAccounts] = useState<AccountConfig[]>([]);
  const [activeAccount, setActiveAccount] = useState<AccountConfig | null>(null);
  const [foldersByAccount, setFoldersByAccount] = useState<Record<string, FolderInfo[]>>({});
  const [unreadByAccount, setUnreadByAccount] = useState<Record<string, Record<string, number>>>({});
  const [expandedAccounts, setExpandedAccounts] = useState<Record<string, boolean>>({});
  const [expandedGroups, setExpandedGroups] = useState<Record<string, boolean>>({});
  const [selectedFolder, setSelectedFolder] = useState<string | null>(null);
  const [unified, setUnified] = useState(false);
  const [messages, setMessages] = useState<ListRow[]>([]);
  const [selectedKey, setSelectedKey] = useState<RowKey | null>(null);
  const [checkedKeys, setCheckedKeys] = useState<RowKey[]>([]);
  const [message, setMessage] = useState<MessageBody | null>(null);
  const [searchQuery, setSearchQuery] = useState<string | null>(null);
  const [listLoading, setListLoading] = useState(false);
  const [messageLoading, setMessageLoading] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [toast, setToast] = useState<{ text: string; n: number } | null>(null);
  const [composeInitial, setComposeInitial] = useState<ComposeInitial | null>(null);
  const [setupOpen, setSetupOpen] = useState(false);
  const [editingAccount, setEditingAccount] = useState<AccountConfig | null>(null);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [mcpPanelOpen, setMcpPanelOpen] = useState(false);
  const [status, setStatus] = useState<McpStatus>(IDLE_STATUS);
  const [starting, setStarting] = useState(false);
  const [pending, setPending] = useState<PendingAction[]>([]);
  const [activity, setActivity] = useState<ActivityEntry[]>([]);
  const [snoozeTick, setSnoozeTick] = useState(0);

  const [theme, setTheme] = useState<string>(load_theme);
  const [density, setDensity] = useState<string>(load_density);
  // ---- panes ----
  const { sidebarWidth, listWidth, sidebarVisible, listVisible, setSidebarVisible, edge, overlay } = usePanes();

  // Outside the rendered state: the new-mail baseline per account, and what answers are checked against.
  const lastInboxUnread = useRef<Record<string, number>>({});
  const foldersInFlight = useRef(new Set<string>());
  const loads = useListLoads(setListLoading);
  // Runs the shown search again, if one is shown; set by the message actions.
  const searchAgain = useRef<() => boolean>(() => false);
  const latest = useRef({ accounts, activeAccount, selectedFolder, unified, searchQuery, foldersByAccount, selectedKey });
  const shownList = loads.shown;
  const view: ListView = { accountId: activeAccount?.id ?? null, folder: selectedFolder, unified, search: searchQuery };
  const viewKey = listViewKey(view);
  // Synced right after each commit, before any answer of the core can be handled.
  useLayoutEffect(() => {
    latest.current = { accounts, activeAccount, selectedFolder, unified, searchQuery, foldersByAccount, selectedKey };
    shownList.current = viewKey;
  });
  const stillShown = (key: string) => shownList.current === key;

  const showToast = useCallback((s: string) => setToast((old) => ({ text: s, n: (old?.n ?? 0) + 1 })), []);
  const report = useCallback((e: unknown) => setErrorText(text(e)), []);

  // ---- unread counts and the new-mail notice ----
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
      unread_counts(account).then((pairs) => {
        const map = unreadMap(pairs);
        setUnreadByAccount((m) => ({ ...m, [account.id]: map }));
        const n = map["INBOX"] ?? 0;
        const rise = newMailCount(lastInboxUnread.current[account.id], n);
        if (rise > 0) void notifyNewMail(account.email, rise);
        lastInboxUnread.current[account.id] = n;
      }, ignore);
    },
    [notifyNewMail],
  );

  // ---- folder lists ----
  const loadAccountFolders = useCallback(
    (account: AccountConfig, force: boolean) => {
      if (!force && (latest.current.foldersByAccount[account.id] || foldersInFlight.current.has(account.id))) return;
      foldersInFlight.current.add(account.id);
      list_folders(account)
        .then((list) => setFoldersByAccount((m) => ({ ...m, [account.id]: list })), report)
        .finally(() => foldersInFlight.current.delete(account.id));
      refreshUnreadCounts(account);
    },
    [refreshUnreadCounts, report],
  );

  // ---- list loading ----
  const reloadFolder = useCallback(
    (account: AccountConfig, folder: string) => {
      const load = loads.begin(listViewKey({ accountId: account.id, folder, unified: false, search: null }));
      let serverAnswered = false;
      cached_messages(account.id, folder).then((rows) => {
        // The cache only fills an empty list: it never replaces what the server answered.
        if (serverAnswered || !load.current() || rows.length === 0) return;
        setMessages((shown) => (shown.length === 0 ? rows : shown));
      }, ignore);
      list_messages(account, folder, PAGE_SIZE)
        .then(
          (rows) => {
            serverAnswered = true;
            if (!load.current()) return;
            setMessages(rows);
            merge_contacts(rows.map((r) => ({ address: r.from_addr, name: r.from_name })));
          },
          (e: unknown) => {
            if (load.current()) report(e);
          },
        )
        .finally(load.finish);
      refreshUnreadCounts(account);
    },
    [loads, refreshUnreadCounts, report],
  );

  const fetchUnifiedInbox = useCallback(() => {
    const load = loads.begin(listViewKey({ accountId: null, folder: null, unified: true, search: null }));
    const all = latest.current.accounts;
    // An account whose server fails adds nothing and shows nothing.
    Promise.all(all.map((a) => list_messages(a, "INBOX", UNIFIED_INBOX_LIMIT).then((rows) => tagRows(rows, a), () => [])))
      .then((perAccount) => {
        if (load.current()) setMessages(mergeUnified(perAccount));
      })
      .finally(load.finish);
  }, [loads]);

  const reloadList = useCallback(() => {
    const s = latest.current;
    // A shown search is what the list holds: it is run again rather than replaced by its folder.
    if (s.searchQuery !== null && searchAgain.current()) return;
    if (s.unified) return fetchUnifiedInbox();
    if (s.activeAccount && s.selectedFolder !== null) reloadFolder(s.activeAccount, s.selectedFolder);
  }, [fetchUnifiedInbox, reloadFolder]);

  // ---- assistant server ----
  const reloadPending = useCallback(() => void list_pending_actions().then(setPending, ignore), []);
  const reloadActivity = useCallback(() => void get_activity_log().then(setActivity, ignore), []);

  // ---- start-up, in order ----
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
    save_theme(theme);
  }, [theme]);
  useEffect(() => save_density(density), [density]);

  useEffect(() => {
    const stored = load_accounts();
    setAccounts(stored);
    if (stored.length > 0) {
      setActiveAccount(stored[0]);
      setExpandedAccounts({ [stored[0].id]: true });
    } else {
      setEditingAccount(null);
      setSetupOpen(true);
    }
    mcp_status().then(setStatus, ignore);
  }, []);

  const onKey = useRef<(e: KeyboardEvent) => void>(ignore);
  useEffect(() => {
    const handler = (e: KeyboardEvent) => onKey.current(e);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);

  // The poll starts its period anew when the accounts, the account, the folder or the search change.
  useEffect(() => {
    const timer = setInterval(() => {
      const s = latest.current;
      for (const a of s.accounts) refreshUnreadCounts(a);
      if (!s.activeAccount || s.selectedFolder === null || s.searchQuery !== null || s.unified) return;
      const key = listViewKey({ accountId: s.activeAccount.id, folder: s.selectedFolder, unified: false, search: null });
      list_messages(s.activeAccount, s.selectedFolder, PAGE_SIZE).then((rows) => {
        if (stillShown(key)) setMessages(rows);
      }, ignore);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [accounts, activeAccount, selectedFolder, searchQuery, refreshUnreadCounts]);

  useEffect(() => {
    const stops = [
      onCreateDraft((p) =>
        setComposeInitial({
          to: p.to || "",
          ...(p.cc ? { cc: p.cc } : {}),
          subject: p.subject || "",
          body: p.body || "",
          in_reply_to: p.in_reply_to ?? null,
        }),
      ),
      onPendingChanged(reloadPending),
      onActivity(reloadActivity),
    ];
    return () => stops.forEach((s) => void s.then((stop) => stop(), ignore));
  }, [reloadPending, reloadActivity]);

  useEffect(() => {
    const timer = setInterval(() => setSnoozeTick((n) => n + 1), SNOOZE_TICK_MS);
    return () => clearInterval(timer);
  }, []);

  // ---- activating an account (also a changed copy of the same one) ----
  useEffect(() => {
    if (!activeAccount) return;
    setErrorText(null);
    set_active_account(activeAccount).catch(ignore);
    loadAccountFolders(activeAccount, false);
  }, [activeAccount, loadAccountFolders]);

  // ---- the folder choice: the inbox, else the first selectable folder ----
  useEffect(() => {
    if (unified || !activeAccount || selectedFolder !== null) return;
    const list = foldersByAccount[activeAccount.id];
    if (!list) return;
    const choice = list.find((f) => isInboxName(f.name)) ?? list.find((f) => f.selectable);
    // A folder the user chose meanwhile stays chosen.
    if (choice) setSelectedFolder((current) => current ?? choice.name);
  }, [activeAccount, foldersByAccount, selectedFolder, unified]);

  // ---- opening the folder ----
  useEffect(() => {
    if (unified || !activeAccount || selectedFolder === null) return;
    setSearchQuery(null);
    setCheckedKeys([]);
    setMessages([]);
    // The folder is the list from now on, also before the state above commits.
    shownList.current = listViewKey({ accountId: activeAccount.id, folder: selectedFolder, unified: false, search: null });
    reloadFolder(activeAccount, selectedFolder);
    setSelectedKey(null);
    setMessage(null);
    set_ui_context(selectedFolder, null).catch(ignore);
  }, [activeAccount, selectedFolder, unified, reloadFolder, shownList]);

  // ---- toast ----
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // ---- handlers ----
  const onOpenUnified = () => {
    if (accounts.length === 0) return;
    setUnified(true);
    setSearchQuery(null);
    setCheckedKeys([]);
    setSelectedKey(null);
    setMessage(null);
    // The list shown from now on is the unified one; the answer is checked against it.
    shownList.current = listViewKey({ accountId: null, folder: null, unified: true, search: null });
    fetchUnifiedInbox();
  };

  const onSelectFolder = (account: AccountConfig, name: string) => {
    setUnified(false);
    if (account.id !== activeAccount?.id) setActiveAccount(account);
    setSelectedKey(null);
    setMessage(null);
    setSelectedFolder(name);
  };

  // Opens a row where it was loaded from: account and folder as well as uid.
  const onSelect = (key: RowKey) => {
    const row = findRow(messages, key);
    if (!row) return;
    const source = rowSource(row, accounts, activeAccount, selectedFolder);
    if (!source) return;
    if (row.account_email !== undefined) {
      if (source.account.id !== activeAccount?.id) setActiveAccount(source.account);
      setSelectedFolder(source.folder);
    }
    setSelectedKey(key);
    setMessage(null);
    setMessageLoading(true);
    set_ui_context(source.folder, row.uid).catch(ignore);
    latest.current = { ...latest.current, selectedKey: key };
    get_message(source.account, source.folder, row.uid)
      .then(
        (body) => {
          if (latest.current.selectedKey !== key) return;
          setMessage(body);
          setMessageLoading(false);
          // The read mark, in the list and on the server, waits until the body has been painted.
          afterPaint(() => {
            setMessages((rows) => rows.map((r) => (rowKey(r) === key ? { ...r, seen: true } : r)));
            set_seen(source.account, source.folder, row.uid, true).catch(ignore);
          });
        },
        (e: unknown) => {
          if (latest.current.selectedKey === key) report(e);
        },
      )
      .finally(() => {
        if (latest.current.selectedKey === key) setMessageLoading(false);
      });
  };

  const onCreateFolder = async (account: AccountConfig) => {
    const name = folderNameAnswer(await askText(t("app.newFolderPrompt"), ""));
    if (name === null) return;
    create_folder(account, name).then(() => {
      loadAccountFolders(account, true);
      showToast(t("app.folderCreated", { name }));
    }, report);
  };

  const onRenameFolder = async (account: AccountConfig, name: string, label: string) => {
    const answer = folderNameAnswer(await askText(t("app.renameFolderPrompt"), label), label);
    if (answer === null) return;
    const folders = latest.current.foldersByAccount[account.id] ?? [];
    const display = folders.find((f) => f.name === name)?.display_name ?? name;
    const to = renamedFolderName(display, treeDelimiter(folders), answer);
    rename_folder(account, name, to).then(() => loadAccountFolders(account, true), report);
  };

  const onDeleteFolder = async (account: AccountConfig, name: string, label: string) => {
    if (!(await askConfirm(t("app.deleteFolderConfirm", { label })))) return;
    delete_folder(account, name).then(() => {
      loadAccountFolders(account, true);
      const s = latest.current;
      if (s.activeAccount?.id === account.id && s.selectedFolder === name) {
        setSelectedFolder(null);
        setSelectedKey(null);
        setMessage(null);
        setMessages([]);
      }
    }, report);
  };

  const onToggleAccount = (account: AccountConfig) => {
    const open = expandedAccounts[account.id] !== true;
    setExpandedAccounts((m) => ({ ...m, [account.id]: open }));
    if (open) loadAccountFolders(account, false);
  };

  const onToggleGroup = (accountId: string, nodeName: string) => {
    const key = `${accountId}:${nodeName}`;
    setExpandedGroups((m) => ({ ...m, [key]: m[key] === false }));
  };

  const onSaveAccount = async (account: AccountConfig) => {
    if (account.password !== "") {
      try {
        await set_account_secret(account.id, account.password);
      } catch (e) {
        report(e);
        return;
      }
    }
    const isNew = !accounts.some((a) => a.id === account.id);
    const list = save_account(account);
    const stored = list.find((a) => a.id === account.id) ?? { ...account, password: "" };
    setAccounts(list);
    if (isNew) {
      // A new account opens its own inbox rather than a folder of the name open before.
      setUnified(false);
      setSelectedFolder(null);
      setSelectedKey(null);
      setMessage(null);
      setMessages([]);
    }
    setActiveAccount(stored);
    setExpandedAccounts((m) => ({ ...m, [stored.id]: true }));
    loadAccountFolders(stored, true);
    setSetupOpen(false);
  };

  const onRemoveAccount = () => {
    const gone = editingAccount;
    if (!gone) return;
    delete_account_secret(gone.id).catch(ignore);
    const list = remove_account(gone.id);
    setAccounts(list);
    setFoldersByAccount((m) => {
      const rest = { ...m };
      delete rest[gone.id];
      return rest;
    });
    setSetupOpen(false);
    if (activeAccount?.id !== gone.id) return;
    setSelectedFolder(null);
    setSelectedKey(null);
    setMessage(null);
    if (list.length > 0) {
      setActiveAccount(list[0]);
    } else {
      setActiveAccount(null);
      setMessages([]);
      setEditingAccount(null);
      setSetupOpen(true);
    }
  };

  const onOpenMcp = () => {
    reloadPending();
    reloadActivity();
    mcp_status().then(setStatus, ignore);
    setMcpPanelOpen(true);
  };
  const onStartMcp = (port: number | null) => {
    setStarting(true);
    mcp_start(port)
      .then((s) => {
        setStatus(s);
        reloadPending();
        reloadActivity();
      }, report)
      .finally(() => setStarting(false));
  };
  const onStopMcp = () => void mcp_stop().then(setStatus, report);
  const onMcpChanged = () => {
    reloadPending();
    reloadActivity();
  };

  // ---- writing: sending with undo, scheduled sends, drafts given back, the close of the window ----
  const sending = useSending({
    accounts,
    activeAccount,
    composeInitial,
    setComposeInitial,
    toast: showToast,
    report,
    reloadList,
    texts: {
      sent: t("app.sent"),
      scheduledSent: t("app.scheduledSent"),
      scheduledAt: (at) => t("app.scheduledAt", { time: new Date(at).toLocaleString(locale) }),
    },
  });
  useCloseRequest(sending);
  const onSavedDraft = (savedText: string) => {
    setComposeInitial(null);
    showToast(savedText);
    reloadList();
  };
  const onMcpFailed = (error: string, draft: DraftInput | null) => {
    report(error);
    if (draft) sending.giveBack(draft);
    onMcpChanged();
  };
  // ---- end writing ----

  // ---- acting on messages, and the keyboard ----
  const actions = useMessageActions({
    accounts,
    activeAccount,
    selectedFolder,
    unified,
    messages,
    message,
    searchQuery,
    checkedKeys,
    currentSelectedKey: () => latest.current.selectedKey,
    listLoads: loads,
    setMessages,
    setSelectedKey,
    setMessage,
    setCheckedKeys,
    setSearchQuery,
    setSnoozeTick,
    report,
    showToast,
    reloadList,
    refreshUnreadCounts,
    openComposer: setComposeInitial,
  });
  const onCompose = actions.onCompose;
  searchAgain.current = actions.searchAgain;
  const filters = useFilters({
    current: () => latest.current,
    messages,
    close: () => setFiltersOpen(false),
    reloadList,
    report,
    showToast,
    appliedText: (count) => t("app.rulesApplied", { count }),
  });
  onKey.current = (e: KeyboardEvent) =>
    handleShortcut(e, {
      ...actions,
      overlayOpen: composeInitial !== null || setupOpen || mcpPanelOpen || filtersOpen,
      hasMessage: message !== null,
      selectedKey,
      messages,
      onSelect,
      focusSearch: () => document.querySelector<HTMLElement>(".search-input")?.focus(),
    });

  // ---- what is shown ----
  // The list and the sidebar are drawn again only when what they show changes.
  const stableList = useStableHandlers({
    onToggleSidebar: () => setSidebarVisible((v) => !v),
    onSelect,
    onRefresh: actions.onRefresh,
    onSearch: actions.onSearch,
    onAdvancedSearch: actions.onAdvancedSearch,
    onClearSearch: actions.onClearSearch,
    onToggleStar: actions.onToggleStar,
    onToggleChecked: actions.onToggleChecked,
    onClearChecked: actions.onClearChecked,
    onBulkDelete: actions.onBulkDelete,
    onBulkArchive: actions.onBulkArchive,
    onBulkStar: actions.onBulkStar,
    onBulkRead: actions.onBulkRead,
  });
  const stableSidebar = useStableHandlers({
    onOpenUnified,
    onToggleAccount,
    onToggleGroup,
    onSelectFolder,
    onAddAccount: () => {
      setEditingAccount(null);
      setSetupOpen(true);
    },
    onEditAccount: (a: AccountConfig) => {
      setEditingAccount(a);
      setSetupOpen(true);
    },
    onCreateFolder: (a: AccountConfig) => void onCreateFolder(a),
    onRenameFolder: (a: AccountConfig, n: string, l: string) => void onRenameFolder(a, n, l),
    onDeleteFolder: (a: AccountConfig, n: string, l: string) => void onDeleteFolder(a, n, l),
    onCompose,
    onOpenMcp,
    onOpenFilters: () => setFiltersOpen(true),
    onToggleTheme: () => setTheme((x) => (x === "dark" ? "light" : "dark")),
    onToggleDensity: () => setDensity((x) => (x === "compact" ? "comfortable" : "compact")),
  });

  const visibleRows = useMemo(() => {
    if (unified || !activeAccount || selectedFolder === null) return messages;
    // Each tick re-evaluates the snoozes as their times pass.
    void snoozeTick;
    const hidden = snoozed_uids(activeAccount.id, selectedFolder);
    return hidden.size === 0 ? messages : messages.filter((r) => !hidden.has(r.uid));
  }, [messages, activeAccount, selectedFolder, unified, snoozeTick]);

  const activeFolders = activeAccount ? (foldersByAccount[activeAccount.id] ?? []) : [];
  const folderLabel = unified
    ? "📥 " + t("sidebar.unifiedInbox")
    : folderListLabel(
        selectedFolder === null ? null : (activeFolders.find((f) => f.name === selectedFolder)?.display_name ?? selectedFolder),
        t("folder.inbox"),
      );

  const banner = errorText !== null && (
    <div className="global-error" role="alert" onClick={() => setErrorText(null)}>
      {"⚠️ " + errorText}
    </div>
  );

  if (setupOpen) {
    return (
      <div className="app" data-view="setup">
        <TitleBar />
        <UpdateBanner />
        <AccountSetup
          key={editingAccount?.id ?? "new"}
          existing={editingAccount}
          canCancel={accounts.length > 0}
          onSave={(a) => void onSaveAccount(a)}
          onRemove={editingAccount ? onRemoveAccount : undefined}
          onCancel={() => setSetupOpen(false)}
        />
        {banner}
      </div>
    );
  }

  const bodyStyle = { "--sidebar-w": `${sidebarWidth}px`, "--list-w": `${listWidth}px` } as CSSProperties;
  return (
    <div className={`app ${density}`} data-view="main">
      <TitleBar />
      <UpdateBanner />
      <div className="app-body" style={bodyStyle}>
        {sidebarVisible && (
          <Sidebar
            accounts={accounts}
            activeAccountId={activeAccount?.id ?? null}
            unified={unified}
            foldersByAccount={foldersByAccount}
            unreadByAccount={unreadByAccount}
            selectedFolder={selectedFolder}
            expandedAccounts={expandedAccounts}
            expandedGroups={expandedGroups}
            mcpRunning={status.running}
            pendingCount={pending.length}
            theme={theme}
            density={density}
            {...stableSidebar}
          />
        )}
        {edge("sidebar")}
        {listVisible && (
          <MessageList
            messages={visibleRows}
            selectedKey={selectedKey}
            loading={listLoading}
            folderLabel={folderLabel}
            searchQuery={searchQuery}
            checkedKeys={checkedKeys}
            {...stableList}
          />
        )}
        {edge("list")}
        <MessageView
          message={message}
          loading={messageLoading}
          folders={activeFolders.filter((f) => f.selectable && f.name !== selectedFolder)}
          {...actions}
        />
      </div>
      {banner}
      {toast && (
        <div className="toast" role="status" onClick={() => setToast(null)}>
          {"✅ " + toast.text}
        </div>
      )}
      {/* ---- writing ---- */}
      {sending.undoVisible && (
        <div className="toast undo-toast" role="status">
          <span>{"📤 " + t("app.sending")}</span>
          <button type="button" onClick={sending.undoSend}>
            {t("app.undo")}
          </button>
        </div>
      )}
      {composeInitial && activeAccount && (
        <ComposeDialog
          account={activeAccount}
          initial={composeInitial}
          onClose={() => setComposeInitial(null)}
          onSend={sending.onSend}
          onSavedDraft={onSavedDraft}
        />
      )}
      {/* ---- filters ---- */}
      {filtersOpen && (
        <FiltersDialog
          folders={activeFolders.filter((f) => f.selectable)}
          onClose={() => setFiltersOpen(false)}
          onApply={() => void filters.onApply()}
        />
      )}
      {overlay}
      {mcpPanelOpen && (
        <McpPanel
          status={status}
          pending={pending}
          activity={activity}
          starting={starting}
          account={activeAccount}
          onStart={(port) => onStartMcp(port ?? null)}
          onStop={onStopMcp}
          onClose={() => setMcpPanelOpen(false)}
          onChanged={onMcpChanged}
          onFailed={onMcpFailed}
        />
      )}
      {/* ---- end writing ---- */}
    </div>
  );
}

// The root view: the one record that every area reads and changes by actions, the start-up (theme,
// density, accounts, the assistant's status), the mailbox controller and the areas' hooks over it,
// the keyboard, the toasts and the layout of the panes and dialogs.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { AccountSetup } from "../accounts/AccountSetup";
import { useAccounts } from "../accounts/useAccounts";
import { useAssistant } from "../assistant/useAssistant";
import { folderListLabel } from "../folders/folderTree";
import { Sidebar } from "../folders/Sidebar";
import { useFolderActions } from "../folders/useFolderActions";
import { useI18n } from "../i18n";
import { handleShortcut } from "../messages/keyboard";
import { focusList, MessageList } from "../messages/MessageList";
import { useMessageActions } from "../messages/useMessageActions";
import { MessageView } from "../reader/MessageView";
import * as api from "../api";
import { notificationPermission, requestNotificationPermission, sendNotification } from "../shell";
import { load_accounts, load_density, load_theme, save_density, save_theme } from "../stores";
import { TitleBar } from "../window/TitleBar";
import { UpdateBanner } from "../window/UpdateBanner";
import { useFilters } from "../filters/useFilters";
import { keep, usePanes } from "../settings/usePanes";
import type { AccountConfig } from "../commands";
import { appReducer, initialState, searchQuery, selectedKey, viewOf } from "../state/appState";
import { TOAST_MS } from "../state/rows";
import { createStore } from "../state/store";
import { ignore } from "../kit/failure";
import { createMailbox } from "./mailbox";
import { useStableHandlers } from "../kit/stable";
import { focusHome, markOpener, setFocusHome } from "../kit/focus";
import { useNoticeInset } from "./noticeInset";
import "./app.css";
import { ComposeDialog, FiltersDialog, McpPanel } from "./lazyViews";
import { useCloseRequest } from "../composer/useCloseRequest";

const core = { ...api, notificationPermission, requestNotificationPermission, sendNotification };

// A handler that opens a dialog from the control that holds the focus, which the dialog gives the
// focus back to as it closes.
const opening =
  <A extends unknown[]>(fn: (...a: A) => void) =>
  (...a: A) => {
    markOpener();
    fn(...a);
  };

export function App() {
  const { t, locale } = useI18n();
  // The store and the controller over it live as long as the view. The stored accounts are in the
  // first state, so the first frame already shows the setup or the account rather than an empty
  // mail view for a moment.
  const [{ store, mailbox }] = useState(() => {
    const store = createStore(appReducer(initialState, { type: "accountsLoaded", accounts: load_accounts() }));
    return { store, mailbox: createMailbox(store, core, { t, locale }) };
  });
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const { dispatch } = store;
  const area = { state, dispatch, latest: store.getState };
  const { accounts, activeAccount, foldersByAccount, selectedFolder, unified, list, open, composer, setup, mcp } = state;

  const [theme, setTheme] = useState<string>(load_theme);
  const [density, setDensity] = useState<string>(load_density);
  // ---- panes ----
  const storeFailed = mailbox.report;
  const { sidebarWidth, listWidth, sidebarVisible, listVisible, setSidebarVisible, edge, overlay } = usePanes(storeFailed);

  // ---- start-up, in order ----
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
    keep(() => save_theme(theme), storeFailed);
  }, [theme, storeFailed]);
  useEffect(() => keep(() => save_density(density), storeFailed), [density, storeFailed]);

  useEffect(() => {
    api.mcp_status().then((status) => dispatch({ type: "mcpStatus", status }), ignore);
  }, [dispatch]);
  useEffect(() => {
    mailbox.start();
    return mailbox.dispose;
  }, [mailbox]);
  useLayoutEffect(() => mailbox.speak({ t, locale }), [mailbox, t, locale]);

  const onKey = useRef<(e: KeyboardEvent) => void>(() => undefined);
  useEffect(() => {
    const handler = (e: KeyboardEvent) => onKey.current(e);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);

  useEffect(() => setFocusHome(focusList), []);

  // ---- the areas: each reads the state and dispatches ----
  const opened = useMessageActions(area, mailbox);
  const actions = {
    ...opened,
    onCompose: opening(opened.onCompose),
    onReply: opening(opened.onReply),
    onReplyAll: opening(opened.onReplyAll),
    onForward: opening(opened.onForward),
  };
  const folderActions = useFolderActions(area, mailbox);
  const accountActions = useAccounts(area, mailbox);
  const filters = useFilters(area, mailbox);
  // ---- writing: sending with undo, scheduled sends, drafts given back, the close of the window ----
  const closing = useCloseRequest({ flush: mailbox.flush, waiting: state.sendsWaiting });
  const assistant = useAssistant(area, mailbox, mailbox.giveBack);

  // ---- toast ----
  useNoticeInset();
  const toast = state.toast;
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => dispatch({ type: "toastCleared" }), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast, dispatch]);

  const message = open?.body ?? null;
  const selected = selectedKey(state);
  // The account a draft given back was written in, as now stored; the active one for a new message
  // or when that account is gone.
  const composerAccount = accounts.find((a) => a.id === composer?.account?.id) ?? activeAccount;
  const query = searchQuery(state);
  onKey.current = (e: KeyboardEvent) =>
    handleShortcut(e, {
      ...actions,
      overlayOpen: composer !== null || setup.open || mcp.open || state.filtersOpen,
      hasMessage: message !== null,
      selectedKey: selected,
      messages: list.rows,
      focusSearch: () => document.querySelector<HTMLElement>(".search-input")?.focus(),
    });

  // ---- what is shown ----
  // The list and the sidebar are drawn again only when what they show changes.
  const stableList = useStableHandlers({
    onToggleSidebar: () => setSidebarVisible((v) => !v),
    onSelect: actions.onSelect,
    onRefresh: mailbox.onRefresh,
    onSearch: mailbox.onSearch,
    onAdvancedSearch: mailbox.onAdvancedSearch,
    onClearSearch: mailbox.onClearSearch,
    onToggleStar: actions.onToggleStar,
    onToggleChecked: actions.onToggleChecked,
    onClearChecked: actions.onClearChecked,
    onBulkDelete: actions.onBulkDelete,
    onBulkArchive: actions.onBulkArchive,
    onBulkStar: actions.onBulkStar,
    onBulkRead: actions.onBulkRead,
  });
  const stableSidebar = useStableHandlers({
    onOpenUnified: mailbox.onOpenUnified,
    onSelectFolder: mailbox.openFolder,
    onAddAccount: opening(() => dispatch({ type: "setupOpened", editing: null })),
    onEditAccount: opening((a: AccountConfig) => dispatch({ type: "setupOpened", editing: a })),
    ...folderActions,
    onCompose: actions.onCompose,
    onOpenMcp: opening(assistant.onOpen),
    onOpenFilters: opening(() => dispatch({ type: "filtersShown", open: true })),
    onToggleTheme: () => setTheme((x) => (x === "dark" ? "light" : "dark")),
    onToggleDensity: () => setDensity((x) => (x === "compact" ? "comfortable" : "compact")),
  });

  const visibleRows = mailbox.visibleRows(state);

  const activeFolders = activeAccount ? (foldersByAccount[activeAccount.id] ?? []) : [];
  const folderLabel = unified
    ? "📥 " + t("sidebar.unifiedInbox")
    : folderListLabel(
        selectedFolder === null ? null : (activeFolders.find((f) => f.name === selectedFolder)?.display_name ?? selectedFolder),
        t("folder.inbox"),
      );

  // The live regions are there from the start: a notice put into one is announced (errors at once).
  // The banner goes with Enter or Space as with a click.
  const clearError = () => dispatch({ type: "errorCleared" });
  const banner = (
    <div className="notice-live" role="alert" data-notices="">
      {state.errorText !== null && (
        <div
          className="global-error"
          role="button"
          tabIndex={0}
          onClick={clearError}
          onKeyDown={(e) => {
            if (e.key !== "Enter" && e.key !== " ") return;
            e.preventDefault();
            clearError();
          }}
        >
          {"⚠️ " + state.errorText}
        </div>
      )}
    </div>
  );

  // After Send the focus waits on Undo while it shows, then goes to the message list.
  const undoButton = useRef<HTMLButtonElement>(null);
  const undoShown = useRef(false);
  useLayoutEffect(() => {
    if (state.undoVisible === undoShown.current) return;
    undoShown.current = state.undoVisible;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (state.undoVisible) undoButton.current?.focus();
    else if (lost) focusHome();
  }, [state.undoVisible]);

  if (setup.open) {
    return (
      <div className="app" data-view="setup">
        <TitleBar />
        <UpdateBanner />
        <AccountSetup
          key={setup.editing?.id ?? "new"}
          existing={setup.editing}
          canCancel={accounts.length > 0}
          onSave={(a) => void accountActions.onSave(a)}
          onRemove={setup.editing ? accountActions.onRemove : undefined}
          onCancel={() => dispatch({ type: "setupClosed" })}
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
            unreadByAccount={state.unreadByAccount}
            selectedFolder={selectedFolder}
            expandedAccounts={state.expandedAccounts}
            expandedGroups={state.expandedGroups}
            mcpRunning={mcp.status.running}
            pendingCount={mcp.pending.length}
            theme={theme}
            density={density}
            {...stableSidebar}
          />
        )}
        {edge("sidebar")}
        {listVisible && (
          <MessageList
            messages={visibleRows}
            selectedKey={selected}
            loading={state.load !== null}
            folderLabel={folderLabel}
            searchQuery={query}
            checkedKeys={state.checked}
            bulkRunning={state.bulkRuns.includes(viewOf(state))}
            {...stableList}
          />
        )}
        {edge("list")}
        <MessageView
          message={message}
          loading={open?.loading ?? false}
          folders={activeFolders.filter((f) => f.selectable && f.name !== selectedFolder)}
          {...actions}
        />
      </div>
      {banner}
      <div className="notice-live" role="status" data-notices="">
        {toast && (
          <div className="toast" onClick={() => dispatch({ type: "toastCleared" })}>
            {"✅ " + toast.text}
          </div>
        )}
        {/* ---- writing ---- */}
        {closing && !state.undoVisible && <div className="toast closing-toast">{"📤 " + t("app.sending")}</div>}
        {state.undoVisible && (
          <div className="toast undo-toast">
            <span>{"📤 " + t("app.sending")}</span>
            <button type="button" ref={undoButton} onClick={mailbox.undoSend}>
              {t("app.undo")}
            </button>
          </div>
        )}
      </div>
      {composer && activeAccount && (
        <ComposeDialog
          key={composer.id}
          account={composerAccount ?? activeAccount}
          initial={composer.initial}
          onClose={() => dispatch({ type: "composerClosed", id: composer.id })}
          onSend={(draft, at) => mailbox.onSend(draft, at, composerAccount)}
          onSavedDraft={(text) => mailbox.onSavedDraft(composer.id, text)}
          onDraftFailed={(draft, error) => {
            dispatch({ type: "failed", error });
            mailbox.giveBack(draft, composerAccount);
          }}
        />
      )}
      {/* ---- filters ---- */}
      {state.filtersOpen && (
        <FiltersDialog
          folders={activeFolders.filter((f) => f.selectable)}
          applying={filters.applying}
          onClose={() => dispatch({ type: "filtersShown", open: false })}
          onApply={() => void filters.onApply()}
          onFailed={storeFailed}
        />
      )}
      {overlay}
      {mcp.open && (
        <McpPanel
          status={mcp.status}
          pending={mcp.pending}
          activity={mcp.activity}
          starting={mcp.starting}
          account={activeAccount}
          onStart={(port) => assistant.onStart(port ?? null)}
          onStop={assistant.onStop}
          onClose={() => dispatch({ type: "mcpShown", open: false })}
          onChanged={assistant.onChanged}
          onFailed={assistant.onFailed}
        />
      )}
      {/* ---- end writing ---- */}
    </div>
  );
}

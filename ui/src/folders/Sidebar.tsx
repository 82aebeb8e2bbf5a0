import { memo, type MouseEvent } from "react";
import type { AccountConfig, FolderInfo } from "../commands";
import { LOCALES, useI18n, type LocaleCode } from "../i18n";
import {
  buildFolderTree,
  folderIcon,
  folderNodeLabel,
  groupKey,
  hasFolderActions,
  type FolderNode,
} from "./folderTree";
import "./folders.css";

export interface SidebarProps {
  accounts: AccountConfig[];
  activeAccountId: string | null;
  unified: boolean;
  onOpenUnified: () => void;
  foldersByAccount: Record<string, FolderInfo[]>;
  unreadByAccount: Record<string, Record<string, number>>;
  selectedFolder: string | null;
  expandedAccounts: Record<string, boolean>;
  expandedGroups: Record<string, boolean>;
  onToggleAccount: (account: AccountConfig) => void;
  onToggleGroup: (accountId: string, nodeName: string) => void;
  onSelectFolder: (account: AccountConfig, folderName: string) => void;
  onAddAccount: () => void;
  onEditAccount: (account: AccountConfig) => void;
  onCreateFolder: (account: AccountConfig) => void;
  onRenameFolder: (account: AccountConfig, folderName: string, shownLabel: string) => void;
  onDeleteFolder: (account: AccountConfig, folderName: string, shownLabel: string) => void;
  onCompose: () => void;
  onOpenMcp: () => void;
  onOpenFilters: () => void;
  mcpRunning: boolean;
  pendingCount: number;
  theme: string;
  onToggleTheme: () => void;
  density: string;
  onToggleDensity: () => void;
}

function Badge({ count }: { count: number | undefined }) {
  return count !== undefined && count > 0 ? <span className="unread-badge">{count}</span> : null;
}

interface TreeProps {
  node: FolderNode;
  depth: number;
  account: AccountConfig;
  props: SidebarProps;
}

function TreeNode({ node, depth, account, props }: TreeProps) {
  const { t } = useI18n();
  const key = groupKey(account.id, node.name);
  const hasChildren = node.children.length > 0;
  const expanded = props.expandedGroups[key] !== false;
  const label = folderNodeLabel(node, t("folder.inbox"));
  const active = account.id === props.activeAccountId && props.selectedFolder === node.name;
  const toggle = () => props.onToggleGroup(account.id, node.name);
  return (
    <>
      <div className="tree-row" style={{ paddingLeft: 10 + 14 * depth }}>
        {hasChildren ? (
          <button
            type="button"
            className="tree-caret"
            title={expanded ? t("sidebar.collapse") : t("sidebar.expand")}
            aria-label={expanded ? t("sidebar.collapse") : t("sidebar.expand")}
            aria-expanded={expanded}
            onClick={toggle}
          >
            {expanded ? "▾" : "▸"}
          </button>
        ) : (
          <span className="tree-caret-spacer" />
        )}
        {node.selectable ? (
          <button
            type="button"
            className={active ? "folder-item active" : "folder-item"}
            title={label}
            aria-current={active ? "true" : undefined}
            data-folder={node.name}
            onClick={() => props.onSelectFolder(account, node.name)}
          >
            <span className="folder-icon">{folderIcon(node.label)}</span>
            <span className="folder-name">{label}</span>
            <Badge count={props.unreadByAccount[account.id]?.[node.name]} />
          </button>
        ) : (
          <div
            className="folder-group-row"
            title={node.label}
            data-folder={node.name}
            onClick={hasChildren ? toggle : undefined}
          >
            {node.label}
          </div>
        )}
        {hasFolderActions(node) && (
          <span className="folder-actions">
            <button
              type="button"
              title={t("sidebar.rename")}
              aria-label={t("sidebar.rename")}
              onClick={() => props.onRenameFolder(account, node.name, label)}
            >
              ✎
            </button>
            <button
              type="button"
              title={t("common.delete")}
              aria-label={t("common.delete")}
              onClick={() => props.onDeleteFolder(account, node.name, label)}
            >
              🗑
            </button>
          </span>
        )}
      </div>
      {hasChildren &&
        expanded &&
        node.children.map((child) => (
          <TreeNode key={child.name} node={child} depth={depth + 1} account={account} props={props} />
        ))}
    </>
  );
}

function AccountBlock({ account, props }: { account: AccountConfig; props: SidebarProps }) {
  const { t } = useI18n();
  const expanded = props.expandedAccounts[account.id] === true;
  const folders = props.foldersByAccount[account.id];
  const own = (handler: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    handler();
  };
  return (
    <div className="account-block" data-account={account.email}>
      <div className={account.id === props.activeAccountId ? "account-head active" : "account-head"}>
        <button
          type="button"
          className="account-head-main"
          aria-expanded={expanded}
          onClick={() => props.onToggleAccount(account)}
        >
          <span className="account-caret">{expanded ? "▾" : "▸"}</span>
          <span className="account-avatar">{account.email.charAt(0).toUpperCase()}</span>
          <span className="account-email">{account.email}</span>
          <Badge count={props.unreadByAccount[account.id]?.["INBOX"]} />
        </button>
        <button
          type="button"
          className="account-gear"
          title={t("sidebar.createFolder")}
          aria-label={t("sidebar.createFolder")}
          onClick={own(() => props.onCreateFolder(account))}
        >
          ＋
        </button>
        <button
          type="button"
          className="account-gear"
          title={t("sidebar.accountSettings")}
          aria-label={t("sidebar.accountSettings")}
          onClick={own(() => props.onEditAccount(account))}
        >
          ⚙
        </button>
      </div>
      {expanded && (
        <div className="folder-list">
          {folders === undefined ? (
            <div className="folder-empty">{t("common.loading")}</div>
          ) : (
            buildFolderTree(folders).map((node) => (
              <TreeNode key={node.name} node={node} depth={0} account={account} props={props} />
            ))
          )}
        </div>
      )}
    </div>
  );
}

export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { t, locale, setLocale } = useI18n();
  const dark = props.theme === "dark";
  const compact = props.density === "compact";
  return (
    <aside className="sidebar">
      <button type="button" className="compose-btn" disabled={props.activeAccountId === null} onClick={props.onCompose}>
        <span className="compose-icon">✎</span> {t("sidebar.compose")}
      </button>
      <div className="account-tree">
        {props.accounts.length >= 2 && (
          <button
            type="button"
            className={props.unified ? "unified-btn active" : "unified-btn"}
            onClick={props.onOpenUnified}
          >
            {"📥 " + t("sidebar.unifiedInbox")}
          </button>
        )}
        {props.accounts.map((account) => (
          <AccountBlock key={account.id} account={account} props={props} />
        ))}
      </div>
      <div className="sidebar-footer">
        <button type="button" className="add-account-btn" onClick={props.onAddAccount}>
          {"＋ " + t("sidebar.addAccount")}
        </button>
        <button type="button" className="mcp-nav-btn" onClick={props.onOpenMcp}>
          <span className={props.mcpRunning ? "mcp-nav-dot on" : "mcp-nav-dot off"} />
          <span className="mcp-nav-label">{"🤖 " + t("sidebar.aiIntegration")}</span>
          {props.pendingCount > 0 && <span className="mcp-nav-badge">{props.pendingCount}</span>}
        </button>
        <button type="button" className="theme-toggle" onClick={props.onOpenFilters}>
          {"🧹 " + t("sidebar.filters")}
        </button>
        <button type="button" className="theme-toggle" onClick={props.onToggleTheme}>
          {dark ? "☀ " + t("sidebar.lightMode") : "🌙 " + t("sidebar.darkMode")}
        </button>
        <button type="button" className="theme-toggle" onClick={props.onToggleDensity}>
          {compact ? "↕ " + t("sidebar.standardView") : "≡ " + t("sidebar.compactView")}
        </button>
        <label className="lang-select-row" title={t("sidebar.language")}>
          <span className="lang-select-icon">🌐</span>
          <select
            className="lang-select"
            aria-label={t("sidebar.language")}
            value={locale}
            onChange={(e) => setLocale(e.target.value as LocaleCode)}
          >
            {LOCALES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
        </label>
      </div>
    </aside>
  );
});

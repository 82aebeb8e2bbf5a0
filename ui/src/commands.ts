// The page's contract with the core and the shell: every core command with its argument object and
// result, every event payload, and every shell operation the window may call. Names are closed
// sets, so a misspelt command, event or operation does not type-check.
//
// Records mirror the core's JSON forms field for field: keys are the field names, and a field the
// core writes as null when absent is typed `T | null`.

export interface AccountConfig {
  id: string;
  email: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  username: string;
  // Empty except while a typed password is being tested.
  password: string;
  display_name: string | null;
  // "password" when absent; exactly "oauth" selects OAuth login.
  auth_type: string;
  oauth_client_id: string | null;
  // Filled by the core's credential resolution; the page never sets or stores it.
  access_token?: string | null;
  signature: string | null;
}

export interface MessageMeta {
  uid: number;
  subject: string;
  from_name: string;
  from_addr: string;
  // RFC 3339, empty when the message has no date.
  date: string;
  seen: boolean;
  flagged: boolean;
}

export interface AttachmentMeta {
  name: string;
  size: number;
  content_type: string;
}

export interface MessageBody {
  uid: number;
  subject: string;
  from_name: string;
  from_addr: string;
  to: string;
  cc: string;
  date: string;
  message_id: string | null;
  html: string | null;
  text: string | null;
  attachments: AttachmentMeta[];
}

export interface DraftInput {
  to: string;
  cc: string | null;
  bcc: string | null;
  subject: string;
  body: string;
  in_reply_to: string | null;
  // Local file paths.
  attachments: string[];
  html: string | null;
  read_receipt: boolean;
}

// Only the keys that are set are sent; an unset key is absent, never null or empty.
export interface SearchCriteria {
  text?: string;
  from?: string;
  subject?: string;
  // YYYY-MM-DD
  since?: string;
  unseen?: boolean;
}

export interface FolderInfo {
  name: string;
  display_name: string;
  delimiter: string | null;
  selectable: boolean;
}

// [raw folder name, unseen count]
export type UnreadCount = [string, number];

export interface McpStatus {
  running: boolean;
  port: number | null;
  token: string | null;
  url: string | null;
}

export interface PendingAction {
  id: string;
  kind: string;
  summary: string;
  draft: DraftInput;
  time_ms: number;
}

export interface ActivityEntry {
  id: string;
  time_ms: number;
  tool: string;
  summary: string;
  ok: boolean;
}

export interface UiContext {
  folder: string | null;
  uid: number | null;
}

type NoArgs = Record<string, never>;
type AccountArgs = { account: AccountConfig };
type MessageArgs = { account: AccountConfig; folder: string; uid: number };

// Every command of the core, with the keys it reads and what it answers.
export interface Commands {
  mcp_status: { args: NoArgs; result: McpStatus };
  mcp_stop: { args: NoArgs; result: McpStatus };
  mcp_start: { args: { port: number | null }; result: McpStatus };
  set_active_account: { args: AccountArgs; result: null };
  set_ui_context: { args: UiContext; result: null };
  // null when the data folder takes a small synced write, else why not.
  check_data_folder: { args: NoArgs; result: null };
  list_pending_actions: { args: NoArgs; result: PendingAction[] };
  get_activity_log: { args: NoArgs; result: ActivityEntry[] };
  approve_action: { args: { id: string }; result: null };
  reject_action: { args: { id: string }; result: null };
  set_google_oauth_client: { args: { clientId: string; clientSecret: string }; result: null };
  has_google_oauth_client: { args: NoArgs; result: boolean };
  has_account_secret: { args: { accountId: string }; result: boolean };
  set_account_secret: { args: { accountId: string; password: string }; result: null };
  delete_account_secret: { args: { accountId: string }; result: null };
  oauth_authorize: { args: { accountId: string; email: string }; result: null };
  cached_messages: { args: { accountId: string; folder: string }; result: MessageMeta[] };
  list_messages: { args: { account: AccountConfig; folder: string; limit: number }; result: MessageMeta[] };
  search_messages: {
    args: { account: AccountConfig; folder: string; query: string; limit: number };
    result: MessageMeta[];
  };
  advanced_search: {
    args: { account: AccountConfig; folder: string; criteria: SearchCriteria; limit: number };
    result: MessageMeta[];
  };
  get_message: { args: MessageArgs; result: MessageBody };
  save_eml: { args: MessageArgs & { subject: string }; result: string };
  save_attachment: { args: MessageArgs & { index: number }; result: string };
  list_folders: { args: AccountArgs; result: FolderInfo[] };
  create_folder: { args: AccountArgs & { name: string }; result: null };
  rename_folder: { args: AccountArgs & { from: string; to: string }; result: null };
  delete_folder: { args: AccountArgs & { name: string }; result: null };
  unread_counts: { args: AccountArgs; result: UnreadCount[] };
  test_connection: { args: AccountArgs; result: null };
  set_seen: { args: MessageArgs & { seen: boolean }; result: null };
  set_flagged: { args: MessageArgs & { flagged: boolean }; result: null };
  move_message: { args: MessageArgs & { target: string }; result: null };
  move_to_trash: { args: MessageArgs; result: null };
  archive_message: { args: MessageArgs; result: null };
  report_spam: { args: MessageArgs; result: null };
  save_draft: { args: AccountArgs & { draft: DraftInput }; result: null };
  send_email: { args: AccountArgs & { draft: DraftInput }; result: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type ResultOf<C extends CommandName> = Commands[C]["result"];

// Exactly one entry per command: a missing or extra name fails to compile.
type ExactNames<T extends readonly CommandName[]> = [CommandName] extends [T[number]] ? T : never;
function commandNames<const T extends readonly CommandName[]>(names: ExactNames<T>): T {
  return names;
}

// The runtime list of the core's commands, compared with the core's own table by the drift test.
export const COMMAND_NAMES = commandNames([
  "mcp_status",
  "mcp_stop",
  "set_active_account",
  "set_ui_context",
  "check_data_folder",
  "list_pending_actions",
  "get_activity_log",
  "reject_action",
  "set_google_oauth_client",
  "has_google_oauth_client",
  "has_account_secret",
  "set_account_secret",
  "delete_account_secret",
  "cached_messages",
  "list_messages",
  "search_messages",
  "advanced_search",
  "get_message",
  "save_eml",
  "save_attachment",
  "list_folders",
  "create_folder",
  "rename_folder",
  "delete_folder",
  "unread_counts",
  "test_connection",
  "oauth_authorize",
  "set_seen",
  "set_flagged",
  "move_message",
  "move_to_trash",
  "archive_message",
  "report_spam",
  "save_draft",
  "send_email",
  "mcp_start",
  "approve_action",
] as const);

// The core's commands the page never calls; every other command has a binding.
export const UNCALLED_COMMANDS = ["oauth_authorize", "set_google_oauth_client", "has_google_oauth_client"] as const;
export type PageCommandName = Exclude<CommandName, (typeof UNCALLED_COMMANDS)[number]>;

// What "mcp:create-draft" carries: texts (empty when the assistant gave none) and `in_reply_to` or null.
export interface CreateDraftPayload {
  to: string;
  cc: string;
  subject: string;
  body: string;
  in_reply_to: string | null;
}

// Reports of a download-and-install of the offer `rid`, in order: started (with the total length when
// known), one per received chunk, finished.
export type UpdateProgress =
  | { rid: number; event: "Started"; contentLength: number | null }
  | { rid: number; event: "Progress"; chunkLength: number }
  | { rid: number; event: "Finished" };

// Every event the page can receive: the core's three and the shell's own.
export interface EventPayloads {
  "mcp:create-draft": CreateDraftPayload;
  "mcp:pending-changed": null;
  "mcp:activity": ActivityEntry;
  "window:resized": { width: number; height: number };
  "updater:progress": UpdateProgress;
  "window:close-requested": null;
}
export type EventName = keyof EventPayloads;

// Every shell operation granted to window "main", one per line of config/page-grants.txt (a test
// holds the two equal). The shell refuses any other.
export const SHELL_OPERATIONS = [
  // application (8)
  "app|name",
  "app|version",
  "app|identifier",
  "app|installer_type",
  "app|shell_version",
  "app|default_window_icon",
  "app|register_listener",
  "app|remove_listener",
  // dialogs (3)
  "dialog|message",
  "dialog|open",
  "dialog|save",
  // events (4)
  "event|emit",
  "event|emit_to",
  "event|listen",
  "event|unlisten",
  // images (5)
  "image|new",
  "image|from_bytes",
  "image|from_path",
  "image|rgba",
  "image|size",
  // menus (22)
  "menu|new",
  "menu|append",
  "menu|prepend",
  "menu|insert",
  "menu|remove",
  "menu|remove_at",
  "menu|items",
  "menu|get",
  "menu|popup",
  "menu|create_default",
  "menu|set_as_app_menu",
  "menu|set_as_window_menu",
  "menu|set_as_windows_menu",
  "menu|set_as_help_menu",
  "menu|text",
  "menu|set_text",
  "menu|is_enabled",
  "menu|set_enabled",
  "menu|set_accelerator",
  "menu|is_checked",
  "menu|set_checked",
  "menu|set_icon",
  // notifications (16)
  "notification|is_permission_granted",
  "notification|request_permission",
  "notification|permission_state",
  "notification|check_permissions",
  "notification|notify",
  "notification|show",
  "notification|batch",
  "notification|cancel",
  "notification|get_pending",
  "notification|get_active",
  "notification|remove_active",
  "notification|register_action_types",
  "notification|register_listener",
  "notification|create_channel",
  "notification|delete_channel",
  "notification|list_channels",
  // address opener (2)
  "opener|open_url",
  "opener|reveal_item_in_dir",
  // paths (8)
  "path|resolve_directory",
  "path|resolve",
  "path|normalize",
  "path|join",
  "path|dirname",
  "path|extname",
  "path|basename",
  "path|is_absolute",
  // process (2)
  "process|exit",
  "process|restart",
  // resources (1)
  "resources|close",
  // tray (12)
  "tray|new",
  "tray|get_by_id",
  "tray|remove_by_id",
  "tray|set_icon",
  "tray|set_menu",
  "tray|set_tooltip",
  "tray|set_title",
  "tray|set_visible",
  "tray|set_temp_dir_path",
  "tray|set_icon_as_template",
  "tray|set_show_menu_on_left_click",
  "tray|rect",
  // updater (4)
  "updater|check",
  "updater|download",
  "updater|install",
  "updater|download_and_install",
  // web view (4)
  "webview|get_all",
  "webview|position",
  "webview|size",
  "webview|toggle_devtools",
  // window (34): state queries, then the six actions
  "window|get_all",
  "window|title",
  "window|scale_factor",
  "window|inner_position",
  "window|outer_position",
  "window|inner_size",
  "window|outer_size",
  "window|is_fullscreen",
  "window|is_minimized",
  "window|is_maximized",
  "window|is_focused",
  "window|is_decorated",
  "window|is_resizable",
  "window|is_maximizable",
  "window|is_minimizable",
  "window|is_closable",
  "window|is_visible",
  "window|is_enabled",
  "window|is_always_on_top",
  "window|is_skip_taskbar",
  "window|current_monitor",
  "window|primary_monitor",
  "window|monitor_from_point",
  "window|available_monitors",
  "window|cursor_position",
  "window|theme",
  "window|focused",
  "window|register_listener",
  "window|close",
  "window|maximize",
  "window|minimize",
  "window|start_dragging",
  "window|toggle_maximize",
  "window|unmaximize",
  // close request (1)
  "close_request|hold",
  // frame documents (1): the window's transport puts a message frame's document (bridge.ts)
  "frame_document|keep",
] as const;
export type ShellOperation = (typeof SHELL_OPERATIONS)[number];

// The permission answers of the notification service; "prompt" answers count as "default" on the page.
export type PermissionAnswer = "granted" | "denied" | "default" | "prompt" | "prompt-with-rationale";

// An update the updater offers; `rid` names it to the download-and-install.
export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

// The argument object and result of each shell operation. Operations the page does not call take
// any object and answer what the shell gives.
interface KnownShellOperations {
  "window|minimize": { args: NoArgs; result: null };
  "window|toggle_maximize": { args: NoArgs; result: null };
  "window|is_maximized": { args: NoArgs; result: boolean };
  "window|close": { args: NoArgs; result: null };
  "close_request|hold": { args: { hold: boolean }; result: null };
  // The document's address path on the shell's scheme ("/frame-documents/ID").
  "frame_document|keep": { args: { html: string }; result: string };
  "dialog|open": { args: { multiple: true; title?: string }; result: string[] | null };
  "opener|open_url": { args: { url: string }; result: null };
  "notification|permission_state": { args: NoArgs; result: PermissionAnswer };
  "notification|request_permission": { args: NoArgs; result: PermissionAnswer };
  "notification|notify": { args: { title: string; body?: string; icon?: string }; result: null };
  "updater|check": { args: NoArgs; result: UpdateOffer | null };
  "updater|download_and_install": { args: { rid: number }; result: null };
  "process|exit": { args: { code: number }; result: null };
  "process|restart": { args: NoArgs; result: null };
  "event|listen": { args: { event: string; target: { kind: "Any" }; handler: number }; result: number };
  "event|unlisten": { args: { event: string; eventId: number }; result: null };
}
export type ShellArgsOf<O extends ShellOperation> = O extends keyof KnownShellOperations
  ? KnownShellOperations[O]["args"]
  : Record<string, unknown>;
export type ShellResultOf<O extends ShellOperation> = O extends keyof KnownShellOperations
  ? KnownShellOperations[O]["result"]
  : unknown;
// Compile-time check: every typed operation is granted.
const knownAreGranted: keyof KnownShellOperations extends ShellOperation ? true : never = true;
void knownAreGranted;

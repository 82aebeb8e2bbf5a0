// One binding per core command the page calls, named after the command, taking its argument values
// in the order of the keys it sends, and returning the bridge's promise unchanged: no checks, no
// defaults, no retry, no time-out, no cache. A rejection carries the core's or the shell's text.
import { invoke, listen } from "./bridge";
import type {
  AccountConfig,
  CreateDraftPayload,
  DraftInput,
  FolderInfo,
  McpStatus,
  MessageBody,
  MessageMeta,
  PageCommandName,
  SearchCriteria,
  ActivityEntry,
  PendingAction,
  UnreadCount,
} from "./commands";

export const test_connection = (account: AccountConfig): Promise<null> => invoke("test_connection", { account });

export const list_folders = (account: AccountConfig): Promise<FolderInfo[]> => invoke("list_folders", { account });

export const list_messages = (account: AccountConfig, folder: string, limit: number): Promise<MessageMeta[]> =>
  invoke("list_messages", { account, folder, limit });

export const search_messages = (
  account: AccountConfig,
  folder: string,
  query: string,
  limit: number,
): Promise<MessageMeta[]> => invoke("search_messages", { account, folder, query, limit });

export const advanced_search = (
  account: AccountConfig,
  folder: string,
  criteria: SearchCriteria,
  limit: number,
): Promise<MessageMeta[]> => invoke("advanced_search", { account, folder, criteria, limit });

export const get_message = (account: AccountConfig, folder: string, uid: number): Promise<MessageBody> =>
  invoke("get_message", { account, folder, uid });

export const cached_messages = (accountId: string, folder: string): Promise<MessageMeta[]> =>
  invoke("cached_messages", { accountId, folder });

export const unread_counts = (account: AccountConfig): Promise<UnreadCount[]> => invoke("unread_counts", { account });

export const create_folder = (account: AccountConfig, name: string): Promise<null> =>
  invoke("create_folder", { account, name });

export const rename_folder = (account: AccountConfig, from: string, to: string): Promise<null> =>
  invoke("rename_folder", { account, from, to });

export const delete_folder = (account: AccountConfig, name: string): Promise<null> =>
  invoke("delete_folder", { account, name });

export const set_seen = (account: AccountConfig, folder: string, uid: number, seen: boolean): Promise<null> =>
  invoke("set_seen", { account, folder, uid, seen });

export const send_email = (account: AccountConfig, draft: DraftInput): Promise<null> =>
  invoke("send_email", { account, draft });

export const save_draft = (account: AccountConfig, draft: DraftInput): Promise<null> =>
  invoke("save_draft", { account, draft });

export const set_flagged = (account: AccountConfig, folder: string, uid: number, flagged: boolean): Promise<null> =>
  invoke("set_flagged", { account, folder, uid, flagged });

export const move_to_trash = (account: AccountConfig, folder: string, uid: number): Promise<null> =>
  invoke("move_to_trash", { account, folder, uid });

export const move_message = (account: AccountConfig, folder: string, uid: number, target: string): Promise<null> =>
  invoke("move_message", { account, folder, uid, target });

export const archive_message = (account: AccountConfig, folder: string, uid: number): Promise<null> =>
  invoke("archive_message", { account, folder, uid });

export const report_spam = (account: AccountConfig, folder: string, uid: number): Promise<null> =>
  invoke("report_spam", { account, folder, uid });

export const save_attachment = (account: AccountConfig, folder: string, uid: number, index: number): Promise<string> =>
  invoke("save_attachment", { account, folder, uid, index });

export const save_eml = (account: AccountConfig, folder: string, uid: number, subject: string): Promise<string> =>
  invoke("save_eml", { account, folder, uid, subject });

export const set_active_account = (account: AccountConfig): Promise<null> =>
  invoke("set_active_account", { account });

export const set_ui_context = (folder: string | null, uid: number | null): Promise<null> =>
  invoke("set_ui_context", { folder, uid });

// Rejects with the core's text when the data folder (the page's storage among it) takes no write.
export const check_data_folder = (): Promise<null> => invoke("check_data_folder", {});

export const set_account_secret = (accountId: string, password: string): Promise<null> =>
  invoke("set_account_secret", { accountId, password });

export const delete_account_secret = (accountId: string): Promise<null> =>
  invoke("delete_account_secret", { accountId });

export const has_account_secret = (accountId: string): Promise<boolean> => invoke("has_account_secret", { accountId });

// `port` null asks for a port chosen by the system; the key is always sent.
export const mcp_start = (port: number | null): Promise<McpStatus> => invoke("mcp_start", { port });

export const mcp_stop = (): Promise<McpStatus> => invoke("mcp_stop", {});

export const mcp_status = (): Promise<McpStatus> => invoke("mcp_status", {});

export const get_activity_log = (): Promise<ActivityEntry[]> => invoke("get_activity_log", {});

export const list_pending_actions = (): Promise<PendingAction[]> => invoke("list_pending_actions", {});

export const approve_action = (id: string): Promise<null> => invoke("approve_action", { id });

export const reject_action = (id: string): Promise<null> => invoke("reject_action", { id });

// The bindings by command name; the type requires one for every command the page calls.
export const BINDINGS = {
  test_connection,
  list_folders,
  list_messages,
  search_messages,
  advanced_search,
  get_message,
  cached_messages,
  unread_counts,
  create_folder,
  rename_folder,
  delete_folder,
  set_seen,
  send_email,
  save_draft,
  set_flagged,
  move_to_trash,
  move_message,
  archive_message,
  report_spam,
  save_attachment,
  save_eml,
  set_active_account,
  set_ui_context,
  check_data_folder,
  set_account_secret,
  delete_account_secret,
  has_account_secret,
  mcp_start,
  mcp_stop,
  mcp_status,
  get_activity_log,
  list_pending_actions,
  approve_action,
  reject_action,

} satisfies Record<PageCommandName, (...args: never[]) => Promise<unknown>>;

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// "mcp:create-draft": the handler gets the five members as texts, `in_reply_to` or null, whatever the
// event carried (a missing or malformed member reads as empty).
export function onCreateDraft(handler: (draft: CreateDraftPayload) => void): Promise<() => void> {
  return listen("mcp:create-draft", (payload) => {
    const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
    handler({
      to: text(p.to),
      cc: text(p.cc),
      subject: text(p.subject),
      body: text(p.body),
      in_reply_to: typeof p.in_reply_to === "string" ? p.in_reply_to : null,
    });
  });
}

// "mcp:pending-changed": no payload; the handler re-reads the queue.
export function onPendingChanged(handler: () => void): Promise<() => void> {
  return listen("mcp:pending-changed", () => handler());
}

// "mcp:activity": the payload is not read, so a malformed one still leads to a refresh of the log.
export function onActivity(handler: () => void): Promise<() => void> {
  return listen("mcp:activity", () => handler());
}

// The core's commands that the page calls, with their argument objects and results. Names are a
// closed set: a misspelt command does not type-check.

export interface McpStatus {
  running: boolean;
  port: number | null;
  token: string | null;
  url: string | null;
}

export interface ActivityEntry {
  id: string;
  time_ms: number;
  tool: string;
  summary: string;
  ok: boolean;
}

export interface DraftInput {
  to: string;
  cc: string | null;
  bcc: string | null;
  subject: string;
  body: string;
  in_reply_to: string | null;
  attachments: string[];
  html: string | null;
  read_receipt: boolean;
}

export interface PendingAction {
  id: string;
  kind: string;
  summary: string;
  draft: DraftInput;
  time_ms: number;
}

type NoArgs = Record<string, never>;

export interface Commands {
  mcp_status: { args: NoArgs; result: McpStatus };
  mcp_stop: { args: NoArgs; result: McpStatus };
  get_activity_log: { args: NoArgs; result: ActivityEntry[] };
  list_pending_actions: { args: NoArgs; result: PendingAction[] };
  reject_action: { args: { id: string }; result: null };
  set_ui_context: { args: { folder: string | null; uid: number | null }; result: null };
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type ResultOf<C extends CommandName> = Commands[C]["result"];

export interface EventPayloads {
  "mcp:create-draft": unknown;
  "mcp:pending-changed": null;
  "mcp:activity": unknown;
}
export type EventName = keyof EventPayloads;

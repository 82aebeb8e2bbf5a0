// The composer's pure rules: what is sent as HTML, the send time, the attachment list, the link
// address and the message given back.
import type { DraftInput } from "../commands";
import type { ComposeInitial } from "../state/appState";

// Tags that only the formatting bar produces; line breaks and blocks do not make a body HTML.
const FORMATTING_TAG = /<(b|strong|i|em|u|a|ul|ol|li|font|h[1-6])[\s>]/i;

export function isRichMarkup(markup: string): boolean {
  return FORMATTING_TAG.test(markup);
}

export interface ComposeFields {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  text: string; // the editor's innerText
  markup: string; // the editor's innerHTML
  inReplyTo: string | null;
  attachments: string[];
  readReceipt: boolean;
}

const orNull = (s: string) => (s.trim() === "" ? null : s);

export function buildDraft(f: ComposeFields): DraftInput {
  return {
    to: f.to,
    cc: orNull(f.cc),
    bcc: orNull(f.bcc),
    subject: f.subject,
    body: f.text,
    html: isRichMarkup(f.markup) ? f.markup : null,
    in_reply_to: f.inReplyTo,
    attachments: [...f.attachments],
    read_receipt: f.readReceipt,
  };
}

// The send time of a local date-and-time value: "" or an unreadable value gives none.
export type ScheduleCheck = { ok: true; at: number | undefined } | { ok: false };

export function checkSchedule(value: string, now: number): ScheduleCheck {
  if (value === "") return { ok: true, at: undefined };
  const m = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?$/.exec(value);
  if (!m) return { ok: true, at: undefined };
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => (x === undefined ? 0 : Number(x)));
  const at = new Date(y, mo - 1, d, h, mi, s).getTime();
  if (Number.isNaN(at)) return { ok: true, at: undefined };
  return at > now ? { ok: true, at } : { ok: false };
}

// Appends the chosen paths; a path already listed (exact text) keeps its first place.
export function addPaths(list: string[], chosen: string[]): string[] {
  const out = [...list];
  for (const p of chosen) if (!out.includes(p)) out.push(p);
  return out;
}

export function fileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? path : name;
}

// Scripting and inline-data addresses count as no answer; any other address is used unchanged.
export function linkAddress(answer: string | null): string | null {
  if (answer === null || answer === "") return null;
  if (/^(javascript|data):/i.test(scheme(answer))) return null;
  return answer;
}

// The scheme as a browser reads it: control characters and white space inside it are skipped.
export function scheme(url: string): string {
  // eslint-disable-next-line no-control-regex
  return url.replace(/[\u0000-\u0020\u007f]/g, "");
}

// The values that reopen the composer with a message that was not sent: the whole message, its
// formatting and files included.
export function draftToInitial(d: DraftInput): ComposeInitial {
  return {
    to: d.to,
    ...(d.cc ? { cc: d.cc } : {}),
    ...(d.bcc ? { bcc: d.bcc } : {}),
    subject: d.subject,
    body: d.body,
    ...(d.html ? { html: d.html } : {}),
    in_reply_to: d.in_reply_to ?? null,
    ...(d.attachments.length > 0 ? { attachments: [...d.attachments] } : {}),
    ...(d.read_receipt ? { read_receipt: true } : {}),
  };
}

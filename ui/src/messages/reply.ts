// The composer's first values for a new message, a reply, a reply to all and a forward.
import type { AccountConfig, MessageBody } from "../commands";
import type { ComposeInitial } from "../state/appState";

export type ReplyMode = "reply" | "replyAll" | "forward";

export function signature_block(account: AccountConfig | null): string {
  return account?.signature ? `\n\n${account.signature}` : "";
}

// `quoteHeader` fills the header line from the date text and the sender; `localTime` turns the
// message's date into the local date-and-time text.
export function build_reply(
  mode: ReplyMode,
  message: MessageBody | null,
  account: AccountConfig | null,
  quoteHeader: (date: string, from: string) => string,
  localTime: (date: string) => string,
): ComposeInitial {
  if (!message) return {};
  const source = message.text ? message.text : message.subject || "";
  const quote = source
    .split("\n")
    .map((line) => `> ${line}`)
    .join("\n");
  const date = message.date === "" ? "" : localTime(message.date);
  const header = `\n\n${quoteHeader(date, message.from_name || message.from_addr)}\n`;
  const body = signature_block(account) + header + quote;
  if (mode === "forward") return { subject: `Fwd: ${message.subject}`, body, in_reply_to: message.message_id };
  const subject = message.subject.startsWith("Re:") ? message.subject : `Re: ${message.subject}`;
  const reply: ComposeInitial = { to: message.from_addr, subject, body, in_reply_to: message.message_id };
  if (mode === "replyAll" && message.cc !== "") reply.cc = message.cc;
  return reply;
}

// The platform's default date-and-time text for the UI language; a date that does not parse is
// shown as it came.
export function local_date_time(text: string | number, locale: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? String(text) : d.toLocaleString(locale);
}

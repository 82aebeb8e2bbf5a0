// The composer's pure rules: what is sent as HTML, the send time, the attachment list, the link
// address and pasted markup.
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
function scheme(url: string): string {
  // eslint-disable-next-line no-control-regex
  return url.replace(/[\u0000-\u0020\u007f]/g, "");
}

const DROPPED_ELEMENTS = "script,style,iframe,frame,frameset,object,embed,applet,link,meta,base,form,noscript,template";
// Attributes that load something from elsewhere.
const REMOTE_ATTRIBUTES = new Set(["src", "srcset", "background", "poster", "lowsrc", "dynsrc", "action", "formaction", "ping", "xlink:href"]);
const ADDRESS_ATTRIBUTES = new Set(["href", "xlink:href", "action", "formaction"]);
const SVG = "http://www.w3.org/2000/svg";

// Pasted markup without scripts, event handlers, scripting addresses or remote loads; the rest of its
// formatting stays.
export function sanitizePastedHtml(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc.querySelectorAll(DROPPED_ELEMENTS).forEach((el) => el.remove());
  for (const el of Array.from(doc.body.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const scriptAddress = ADDRESS_ATTRIBUTES.has(name) && /^(javascript|data|vbscript):/i.test(scheme(attr.value));
      const remoteStyle = name === "style" && /url\s*\(|expression\s*\(|@import/i.test(attr.value);
      // An image carried inside the markup loads nothing from elsewhere.
      const inlineImage = name === "src" && el.tagName === "IMG" && /^data:image\//i.test(attr.value.trim());
      // In SVG an href loads what it names (image, use, feImage), as src does elsewhere.
      const remote = (REMOTE_ATTRIBUTES.has(name) && !inlineImage) || (name === "href" && el.namespaceURI === SVG);
      if (name.startsWith("on") || remote || scriptAddress || remoteStyle) el.removeAttribute(attr.name);
    }
  }
  return doc.body.innerHTML;
}

// The values that reopen the composer with a message that was not sent: no Bcc, attachments, HTML or
// read receipt.
export function draftToInitial(d: DraftInput): ComposeInitial {
  return { to: d.to, ...(d.cc ? { cc: d.cc } : {}), subject: d.subject, body: d.body, in_reply_to: d.in_reply_to ?? null };
}

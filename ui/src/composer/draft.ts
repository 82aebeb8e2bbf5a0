// The composer's pure rules: what is sent as HTML, the send time, the attachment list, the link
// address and pasted markup.
import createDOMPurify, { type DOMPurify } from "dompurify";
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

// Dropped with everything inside them.
const DROPPED_ELEMENTS = ["script", "style", "iframe", "frame", "frameset", "object", "embed", "applet", "link", "meta", "base", "form", "noscript", "template"];
// Attributes that load something from elsewhere.
const REMOTE_ATTRIBUTES = new Set(["src", "srcset", "background", "poster", "lowsrc", "dynsrc", "action", "formaction", "ping", "xlink:href"]);
const ADDRESS_ATTRIBUTES = new Set(["href", "xlink:href", "action", "formaction"]);
const SVG = "http://www.w3.org/2000/svg";

const CONFIG = {
  FORBID_TAGS: DROPPED_ELEMENTS,
  ADD_FORBID_CONTENTS: DROPPED_ELEMENTS,
  // A shape that refers to another; its address goes below.
  ADD_TAGS: ["use"],
};

let purifier: DOMPurify | null = null;

// DOMPurify, with the composer's own rules on top: no remote loads, no scripting addresses.
function composerPurifier(): DOMPurify {
  if (purifier) return purifier;
  const p = createDOMPurify(window);
  p.addHook("uponSanitizeAttribute", (el, data) => {
    const name = data.attrName.toLowerCase();
    const value = data.attrValue;
    const scriptAddress = ADDRESS_ATTRIBUTES.has(name) && /^(javascript|data|vbscript):/i.test(scheme(value));
    const remoteStyle = name === "style" && /url\s*\(|expression\s*\(|@import/i.test(value);
    // An image carried inside the markup loads nothing from elsewhere.
    const inlineImage = name === "src" && el.nodeName === "IMG" && /^data:image\//i.test(value.trim());
    // In SVG an href loads what it names (image, use, feImage), as src does elsewhere.
    const remote = (REMOTE_ATTRIBUTES.has(name) && !inlineImage) || (name === "href" && (el as Element).namespaceURI === SVG);
    if (remote || scriptAddress || remoteStyle) data.keepAttr = false;
  });
  purifier = p;
  return p;
}

// Pasted markup without scripts, event handlers, scripting addresses or remote loads; the rest of its
// formatting stays.
export function sanitizePastedHtml(html: string): string {
  return composerPurifier().sanitize(html, CONFIG);
}

// The same markup as nodes for the editor, never parsed again on the way in.
export function sanitizedFragment(html: string): DocumentFragment {
  return composerPurifier().sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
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

// Links in the message frame never navigate it: the page catches each click in the frame's
// document (reachable because the frame shares the page's origin; it still runs no script) and
// hands web and mail addresses to the system's handler, or scrolls to an anchor of the message.

export type LinkAction = { kind: "open"; url: string } | { kind: "anchor"; id: string } | { kind: "none" };

const HANDED = new Set(["http:", "https:", "mailto:"]);

// What a click on a link with this raw `href` does. Relative addresses would resolve against the
// page itself, so only absolute ones leave.
export function link_action(href: string): LinkAction {
  const raw = href.trim();
  if (raw.startsWith("#")) return { kind: "anchor", id: safeDecode(raw.slice(1)) };
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return { kind: "none" };
  }
  return HANDED.has(url.protocol) ? { kind: "open", url: url.href } : { kind: "none" };
}

function safeDecode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

const XLINK = "http://www.w3.org/1999/xlink";

function linkOf(target: EventTarget | null): Element | null {
  // Text nodes have no closest(); their parent element does.
  const node = target as Node | null;
  const el = node && node.nodeType === 1 ? (node as Element) : (node?.parentElement ?? null);
  return el?.closest("a, area") ?? null;
}

function hrefOf(el: Element): string | null {
  return el.getAttribute("href") ?? el.getAttributeNS(XLINK, "href");
}

function scrollToAnchor(doc: Document, id: string): void {
  const to = id === "" || id.toLowerCase() === "top" ? doc.documentElement : (doc.getElementById(id) ?? doc.getElementsByName(id)[0]);
  to?.scrollIntoView();
}

const holds = new WeakMap<Document, (e: MouseEvent) => void>();

// Catches link clicks (and middle clicks) in `doc` before the browser follows them. Writing the
// document anew (document.open) drops the hold: hold it again after each write; a hold replaces
// the one before it.
export function hold_links(doc: Document, open: (url: string) => void): void {
  const before = holds.get(doc);
  if (before) {
    doc.removeEventListener("click", before, true);
    doc.removeEventListener("auxclick", before, true);
  }
  const onClick = (e: MouseEvent) => {
    if (e.type === "auxclick" && e.button !== 1) return;
    const el = linkOf(e.target);
    const href = el && hrefOf(el);
    if (href === null || href === undefined) return;
    e.preventDefault();
    const action = link_action(href);
    if (action.kind === "open") open(action.url);
    else if (action.kind === "anchor") scrollToAnchor(doc, action.id);
  };
  holds.set(doc, onClick);
  doc.addEventListener("click", onClick, true);
  doc.addEventListener("auxclick", onClick, true);
}

// Where the keyboard focus goes when the control that held it goes away: the control that opened a
// dialog, and otherwise the message list (the view registers how to reach it).

// The controls a Tab reaches, in document order.
const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, [contenteditable="true"], [contenteditable=""], [tabindex]';

export function tabbables(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => (el.tabIndex >= 0 || editable(el)) && !el.closest("[inert]") && (el.checkVisibility?.() ?? true),
  );
}

const editable = (el: HTMLElement) => el.hasAttribute("contenteditable") && !el.hasAttribute("tabindex");

let home: () => void = () => undefined;

// The view's way to the message list.
export function setFocusHome(fn: () => void): void {
  home = fn;
}

export function focusHome(): void {
  home();
}

// The control a user's action opened a dialog from, taken by the dialog that opens next. A mark
// left by an action that opened nothing (a reply without a message) is too old for a dialog that
// an assistant opens later.
const OPENER_MS = 3000;
let opener: { el: Element; at: number } | null = null;

export function markOpener(): void {
  const el = document.activeElement;
  opener = el && el !== document.body ? { el, at: Date.now() } : null;
}

export function takeOpener(): Element | null {
  const mark = opener;
  opener = null;
  return mark && Date.now() - mark.at <= OPENER_MS ? mark.el : null;
}

// Focus on `el` when it is still in the page and reachable; false when it is not.
export function refocus(el: Element | null): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.closest("[inert]")) return false;
  el.focus();
  return document.activeElement === el;
}

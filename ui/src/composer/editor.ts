// The editable body as plain text, in and out, and markup that comes in from elsewhere.
import { sanitizedFragment, sanitizePastedHtml } from "./sanitize";

// Puts a text in as text nodes with a line break (`<br>`) for each line feed; nothing in the text is
// read as markup. Line blocks would not do: the rendered text of a block holding only a break is two
// line feeds, so every empty line would double each time the body comes back.
export function setEditorText(el: HTMLElement, text: string): void {
  // An empty body stays empty, so the editor shows its placeholder.
  if (text === "") return el.replaceChildren();
  const nodes: Node[] = [];
  text.split("\n").forEach((line, i) => {
    if (i > 0) nodes.push(document.createElement("br"));
    if (line !== "") nodes.push(document.createTextNode(line));
  });
  el.replaceChildren(...nodes);
}

// Puts markup in as the paste cleaner leaves it, as nodes: it is not parsed a second time.
export function setEditorMarkup(el: HTMLElement, html: string): void {
  el.replaceChildren(sanitizedFragment(html));
}

const BLOCKS = new Set(["DIV", "P", "LI", "UL", "OL", "H1", "H2", "H3", "H4", "H5", "H6", "BLOCKQUOTE", "PRE"]);

// The rendered text (line breaks as line feeds, formatting dropped). Where no layout exists (the
// unit tests' document), the same rule the browser follows: a break is a line feed, a block stands
// on lines of its own (a paragraph with an empty line around it), and those block edges collapse
// into each other and vanish at the start and the end.
export function editorText(el: HTMLElement): string {
  if (typeof el.innerText === "string") return el.innerText;
  const parts: (string | number)[] = [];
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) parts.push(child.textContent ?? "");
      else if (child.nodeName === "BR") parts.push("\n");
      else if (BLOCKS.has(child.nodeName)) {
        const edge = child.nodeName === "P" ? 2 : 1;
        parts.push(edge);
        walk(child);
        parts.push(edge);
      } else walk(child);
    }
  };
  walk(el);
  let out = "";
  let pending = 0;
  for (const part of parts) {
    if (typeof part === "number") pending = Math.max(pending, part);
    else if (part !== "") {
      if (out !== "") out += "\n".repeat(pending);
      pending = 0;
      out += part;
    }
  }
  return out;
}

// Markup pasted or dropped into the editor goes in cleaned, at the caret or where it was dropped.
// Gives false when the transfer holds no markup, so the browser inserts its plain text as usual.
export function insertCleanMarkup(data: DataTransfer | null, at?: { x: number; y: number }): boolean {
  const html = data?.getData("text/html") ?? "";
  if (html === "") return false;
  if (at) {
    const range = document.caretRangeFromPoint?.(at.x, at.y);
    const selection = window.getSelection();
    if (range && selection) {
      selection.removeAllRanges();
      selection.addRange(range);
    }
  }
  document.execCommand("insertHTML", false, sanitizePastedHtml(html));
  return true;
}

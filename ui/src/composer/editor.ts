// The editable body as plain text, in and out.

// Puts a text in as text nodes, one line block per line (an empty line holds a line break), so a key
// press lays out its own line rather than the whole body; nothing in the text is read as markup.
export function setEditorText(el: HTMLElement, text: string): void {
  // An empty body stays empty, so the editor shows its placeholder.
  if (text === "") return el.replaceChildren();
  el.replaceChildren(
    ...text.split("\n").map((line) => {
      const block = document.createElement("div");
      block.appendChild(line === "" ? document.createElement("br") : document.createTextNode(line));
      return block;
    }),
  );
}

// The rendered text (line breaks as line feeds, formatting dropped); where no layout exists, the
// text content with each line block and each break as a line feed.
export function editorText(el: HTMLElement): string {
  if (typeof el.innerText === "string") return el.innerText;
  const lines: string[] = [];
  let current = "";
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeName === "BR") {
        lines.push(current);
        current = "";
      } else if (child.nodeName === "DIV" || child.nodeName === "P") {
        if (current !== "") lines.push(current);
        current = "";
        const before = lines.length;
        walk(child);
        // A block ends its line unless a break inside it already did.
        if (current !== "" || lines.length === before) lines.push(current);
        current = "";
      } else if (child.nodeType === Node.TEXT_NODE) {
        current += child.textContent ?? "";
      } else {
        walk(child);
      }
    }
  };
  walk(el);
  if (current !== "") lines.push(current);
  return lines.join("\n");
}

// The editable body as plain text, in and out.

// Puts a text in as text nodes, each line feed a line break: nothing in it is read as markup.
export function setEditorText(el: HTMLElement, text: string): void {
  el.replaceChildren();
  text.split("\n").forEach((line, i) => {
    if (i > 0) el.appendChild(document.createElement("br"));
    if (line !== "") el.appendChild(document.createTextNode(line));
  });
}

// The rendered text (line breaks as line feeds, formatting dropped); where no layout exists, the
// text content with each break as a line feed.
export function editorText(el: HTMLElement): string {
  if (typeof el.innerText === "string") return el.innerText;
  const copy = el.cloneNode(true) as HTMLElement;
  copy.querySelectorAll("br").forEach((br) => br.replaceWith("\n"));
  return copy.textContent ?? "";
}

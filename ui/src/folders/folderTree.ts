// The sidebar's folder tree, built from the flat listing of one account, and the names shown for it.
import type { FolderInfo } from "../commands";
import { compareText } from "../kit/collation";

export interface FolderNode {
  name: string;
  label: string;
  folder: FolderInfo | null;
  selectable: boolean;
  children: FolderNode[];
}

export function isInboxName(name: string): boolean {
  return name.toUpperCase() === "INBOX";
}

// The folder an account opens on: its inbox, else its first selectable folder.
export function chooseFolder(folders: readonly FolderInfo[]): FolderInfo | undefined {
  return folders.find((f) => isInboxName(f.name)) ?? folders.find((f) => f.selectable);
}

export function treeDelimiter(folders: readonly FolderInfo[]): string {
  for (const f of folders) {
    if (typeof f.delimiter === "string" && f.delimiter !== "") return f.delimiter;
  }
  return "/";
}

export function buildFolderTree(folders: readonly FolderInfo[]): FolderNode[] {
  const delim = treeDelimiter(folders);
  const byName = new Map<string, FolderInfo>();
  for (const f of folders) byName.set(f.name, f);

  const depth = (f: FolderInfo) => f.name.split(delim).length;
  const sorted = [...folders].sort(
    (a, b) => depth(a) - depth(b) || compareText(a.display_name, b.display_name),
  );

  const top: FolderNode[] = [];
  const nodes = new Map<string, FolderNode>();
  for (const f of sorted) {
    const raw = f.name.split(delim);
    const decoded = f.display_name.split(delim);
    let parent: FolderNode | null = null;
    for (let i = 0; i < raw.length; i++) {
      const path = raw.slice(0, i + 1).join(delim);
      let node = nodes.get(path);
      if (!node) {
        const listed = byName.get(path) ?? null;
        node = {
          name: path,
          label: i < decoded.length ? decoded[i] : raw[i],
          folder: listed,
          selectable: listed ? listed.selectable : false,
          children: [],
        };
        nodes.set(path, node);
        (parent ? parent.children : top).push(node);
      }
      parent = node;
    }
  }
  // Stable: only the inbox moves to the front.
  return [...top.filter((n) => isInboxName(n.name)), ...top.filter((n) => !isInboxName(n.name))];
}

const ICON_RULES: ReadonlyArray<[(lower: string, label: string) => boolean, string]> = [
  [(l, s) => l === "inbox" || s === "受信トレイ", "📥"],
  [(l, s) => l.includes("sent") || s.includes("送信"), "📤"],
  [(l, s) => l.includes("draft") || s.includes("下書き"), "📝"],
  [(l, s) => l.includes("trash") || s.includes("ゴミ") || l.includes("deleted"), "🗑"],
  [(l, s) => l.includes("spam") || l.includes("junk") || s.includes("迷惑"), "⚠️"],
  [(l, s) => l.includes("star") || s.includes("スター"), "⭐"],
  [(l, s) => l.includes("important") || s.includes("重要"), "❗"],
  [(l, s) => l.includes("all") || s.includes("すべて"), "🗂"],
];

export function folderIcon(label: string): string {
  const lower = label.toLowerCase();
  for (const [test, icon] of ICON_RULES) if (test(lower, label)) return icon;
  return "📁";
}

export function folderNodeLabel(node: Pick<FolderNode, "name" | "label">, inboxText: string): string {
  return isInboxName(node.name) ? inboxText : node.label;
}

// The title of the message list for an open folder, from its decoded name.
export function folderListLabel(displayName: string | null, inboxText: string): string {
  if (displayName === null) return "";
  if (isInboxName(displayName)) return inboxText;
  const last = displayName.split("/").pop() ?? "";
  return last === "" ? displayName : last;
}

// Neither the inbox nor Gmail's system folders may be renamed or deleted.
export function hasFolderActions(node: Pick<FolderNode, "name" | "selectable">): boolean {
  return node.selectable && !isInboxName(node.name) && !node.name.startsWith("[Gmail]");
}

export function groupKey(accountId: string, nodeName: string): string {
  return `${accountId}:${nodeName}`;
}

// The new full name of a renamed folder: it keeps its place in the hierarchy.
export function renamedFolderName(displayName: string, delimiter: string, answer: string): string {
  const at = displayName.lastIndexOf(delimiter);
  return at < 0 ? answer : displayName.slice(0, at + delimiter.length) + answer;
}

// What a prompt answer means for a new or renamed folder: null ends the action.
export function folderNameAnswer(answer: string | null, unchangedLabel?: string): string | null {
  if (answer === null) return null;
  const trimmed = answer.trim();
  if (trimmed === "" || trimmed === unchangedLabel) return null;
  return trimmed;
}

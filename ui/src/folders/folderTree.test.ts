import { describe, expect, it } from "vitest";
import type { FolderInfo } from "../commands";
import {
  buildFolderTree,
  chooseFolder,
  folderIcon,
  folderListLabel,
  folderNameAnswer,
  folderNodeLabel,
  hasFolderActions,
  renamedFolderName,
  type FolderNode,
} from "./folderTree";

const f = (name: string, opts: Partial<FolderInfo> = {}): FolderInfo => ({
  name,
  display_name: name,
  delimiter: "/",
  selectable: true,
  ...opts,
});

// A compact picture of a tree: "label[*]" for non-selectable nodes, children in parentheses.
function shape(nodes: FolderNode[]): string {
  return nodes
    .map((n) => `${n.label}${n.selectable ? "" : "*"}${n.children.length ? `(${shape(n.children)})` : ""}`)
    .join(" ");
}

describe("buildFolderTree", () => {
  const cases: Array<{ name: string; folders: FolderInfo[]; tree: string; names?: string[] }> = [
    {
      name: "nests by the delimiter, inbox first, then by name",
      folders: [f("Work/2024"), f("Work"), f("Archive"), f("INBOX")],
      tree: "INBOX Archive Work(2024)",
    },
    {
      name: "a prefix without its own folder becomes a group after the listed folders of its level",
      folders: [f("Projects/Alpha", { display_name: "Projekte/Alpha" }), f("Zed")],
      tree: "Zed Projekte*(Alpha)",
      names: ["Zed", "Projects"],
    },
    {
      name: "no delimiter anywhere falls back to a slash",
      folders: [f("a/b", { delimiter: null }), f("a", { delimiter: null })],
      tree: "a(b)",
    },
    {
      name: "an inbox in lower case still goes first",
      folders: [f("Archive"), f("inbox")],
      tree: "inbox Archive",
    },
    {
      name: "a dot delimiter puts Drafts under the inbox",
      folders: [f("INBOX", { delimiter: "." }), f("INBOX.Drafts", { delimiter: "." }), f("Alpha", { delimiter: "." })],
      tree: "INBOX(Drafts) Alpha",
    },
    {
      name: "the first non-empty delimiter decides for every folder",
      folders: [f("INBOX", { delimiter: "" }), f("x.y", { delimiter: "." }), f("a/b", { delimiter: "/" })],
      tree: "INBOX a/b x*(y)",
    },
    {
      name: "decoded Japanese segments label the nodes, raw names stay the paths",
      folders: [
        f("INBOX", { delimiter: "." }),
        f("&ThVOOQ-", { display_name: "仕事", delimiter: "." }),
        f("&ThVOOQ-.&MMIw0zCv-", { display_name: "仕事.アーカ", delimiter: "." }),
      ],
      tree: "INBOX 仕事(アーカ)",
      names: ["INBOX", "&ThVOOQ-"],
    },
    {
      name: "a decoded name with fewer segments falls back to the raw segment",
      folders: [f("a.b", { display_name: "a", delimiter: "." })],
      tree: "a*(b)",
    },
    {
      name: "a non-selectable listed folder is a group of its children",
      folders: [f("[Gmail]", { selectable: false }), f("[Gmail]/Sent Mail"), f("INBOX")],
      tree: "INBOX [Gmail]*(Sent Mail)",
    },
    { name: "an empty listing gives no nodes", folders: [], tree: "" },
  ];
  it.each(cases)("$name", ({ folders, tree, names }) => {
    const top = buildFolderTree(folders);
    expect(shape(top)).toBe(tree);
    if (names) expect(top.map((n) => n.name)).toEqual(names);
  });

  it("gives every node its full raw path and its listed folder", () => {
    const [work] = buildFolderTree([f("Work/2024"), f("Work")]);
    expect(work.name).toBe("Work");
    expect(work.folder?.name).toBe("Work");
    expect(work.children[0].name).toBe("Work/2024");
    expect(work.children[0].folder?.name).toBe("Work/2024");
  });
});

describe("chooseFolder", () => {
  it.each([
    ["the inbox, in any case, before the folders listed first", [f("Archive"), f("Inbox")], "Inbox"],
    ["else the first selectable folder", [f("[Gmail]", { selectable: false }), f("[Gmail]/All"), f("Work")], "[Gmail]/All"],
    ["none when nothing can be opened", [f("[Gmail]", { selectable: false })], undefined],
    ["none before the list", [], undefined],
  ] as [string, FolderInfo[], string | undefined][])("%s", (_name, folders, chosen) => {
    expect(chooseFolder(folders)?.name).toBe(chosen);
  });
});

describe("folderIcon", () => {
  const cases: Array<[string, string]> = [
    ["INBOX", "📥"],
    ["受信トレイ", "📥"],
    ["Inboxes", "📁"],
    ["Sent Mail", "📤"],
    ["送信済み", "📤"],
    ["Drafts", "📝"],
    ["下書き", "📝"],
    ["Trash", "🗑"],
    ["Deleted Items", "🗑"],
    ["ゴミ箱", "🗑"],
    ["Spam", "⚠️"],
    ["Junk E-mail", "⚠️"],
    ["迷惑メール", "⚠️"],
    ["Sent Spam", "📤"],
    ["Starred", "⭐"],
    ["スター付き", "⭐"],
    ["Important", "❗"],
    ["重要", "❗"],
    ["All Mail", "🗂"],
    ["Calls", "🗂"],
    ["すべてのメール", "🗂"],
    ["Work", "📁"],
    ["仕事", "📁"],
  ];
  it.each(cases)("%s gets %s", (label, icon) => {
    expect(folderIcon(label)).toBe(icon);
  });
});

describe("folder actions and labels", () => {
  it.each([
    ["INBOX", true, false],
    ["inbox", true, false],
    ["[Gmail]/Trash", true, false],
    ["[gmail]/Trash", true, true],
    ["INBOX.Drafts", true, true],
    ["Work", false, false],
  ] as const)("%s (selectable %s) has actions: %s", (name, selectable, expected) => {
    expect(hasFolderActions({ name, selectable })).toBe(expected);
  });

  it("shows the translated inbox text for the inbox node only", () => {
    expect(folderNodeLabel({ name: "inbox", label: "inbox" }, "Inbox")).toBe("Inbox");
    expect(folderNodeLabel({ name: "INBOX.Drafts", label: "Drafts" }, "受信トレイ")).toBe("Drafts");
  });

  it.each([
    [null, ""],
    ["INBOX", "Inbox"],
    ["Work/2024", "2024"],
    ["Work/", "Work/"],
    ["INBOX.Work", "INBOX.Work"],
  ])("the list title of %s is %s", (name, label) => {
    expect(folderListLabel(name, "Inbox")).toBe(label);
  });
});

describe("renaming and prompt answers", () => {
  it.each([
    ["Work/2024", "/", "2025", "Work/2025"],
    ["Work", "/", "Jobs", "Jobs"],
    ["仕事.報告", ".", "週報", "仕事.週報"],
    ["a.b.c", ".", "x/y", "a.b.x/y"],
  ])("%s renamed with delimiter %s to %s gives %s", (display, delim, answer, full) => {
    expect(renamedFolderName(display, delim, answer)).toBe(full);
  });

  it.each([
    [null, undefined, null],
    ["", undefined, null],
    ["   ", undefined, null],
    ["  2025 ", "2024", "2025"],
    [" 2024 ", "2024", null],
    ["[x] / .y", undefined, "[x] / .y"],
  ])("answer %j (shown label %j) gives %j", (answer, label, expected) => {
    expect(folderNameAnswer(answer, label)).toBe(expected);
  });
});

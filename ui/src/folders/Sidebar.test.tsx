import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { folder, testAccount } from "../test/fakeCore";
import { Sidebar, type SidebarProps } from "./Sidebar";

const A = testAccount("a", "alice@example.org");
const B = testAccount("b", "bob@example.org");

function props(over: Partial<SidebarProps> = {}): SidebarProps {
  const fn = () => vi.fn();
  return {
    accounts: [A],
    activeAccountId: "a",
    unified: false,
    onOpenUnified: fn(),
    foldersByAccount: {
      a: [
        folder("INBOX"),
        folder("INBOX.Drafts"),
        folder("[Gmail]", { selectable: false }),
        folder("[Gmail].Trash"),
        folder("Projects.Alpha"),
        folder("&ThVOOQ-", { display_name: "仕事" }),
      ],
    },
    unreadByAccount: { a: { INBOX: 4, "INBOX.Drafts": 0, "&ThVOOQ-": 2 } },
    selectedFolder: "INBOX",
    expandedAccounts: { a: true },
    expandedGroups: {},
    onToggleAccount: fn(),
    onToggleGroup: fn(),
    onSelectFolder: fn(),
    onAddAccount: fn(),
    onEditAccount: fn(),
    onCreateFolder: fn(),
    onRenameFolder: fn(),
    onDeleteFolder: fn(),
    onCompose: fn(),
    onOpenMcp: fn(),
    onOpenFilters: fn(),
    mcpRunning: false,
    pendingCount: 0,
    theme: "light",
    onToggleTheme: fn(),
    density: "comfortable",
    onToggleDensity: fn(),
    ...over,
  };
}

const show = (p: SidebarProps) =>
  render(
    <I18nProvider>
      <Sidebar {...p} />
    </I18nProvider>,
  );

// Each row as "indent|label|badge|actions".
function rows() {
  return Array.from(document.querySelectorAll(".tree-row")).map((r) => {
    const el = r as HTMLElement;
    const label = el.querySelector(".folder-name, .folder-group-row")?.textContent;
    const icon = el.querySelector(".folder-icon")?.textContent ?? "";
    const badge = el.querySelector(".unread-badge")?.textContent ?? "";
    const actions = el.querySelector(".folder-actions") ? "✎🗑" : "";
    return `${el.style.paddingLeft}|${icon}${label}|${badge}|${actions}`;
  });
}

afterEach(cleanup);

describe("Sidebar", () => {
  it("draws the tree with icons, badges, indents and the protected folders", () => {
    show(props());
    expect(rows()).toEqual([
      "10px|📥Inbox|4|",
      "24px|📝Drafts||✎🗑",
      "10px|[Gmail]||",
      "24px|🗑Trash||",
      "10px|📁仕事|2|✎🗑",
      "10px|Projects||",
      "24px|📁Alpha||✎🗑",
    ]);
    expect(document.querySelector(".folder-item.active .folder-name")?.textContent).toBe("Inbox");
    expect(document.querySelector(".account-head .unread-badge")?.textContent).toBe("4");
    expect(document.querySelector(".account-avatar")?.textContent).toBe("A");
  });

  it("hands raw names and shown labels to the handlers", () => {
    const p = props();
    show(p);
    fireEvent.click(screen.getByTitle("仕事"));
    expect(p.onSelectFolder).toHaveBeenCalledWith(A, "&ThVOOQ-");
    const row = screen.getByTitle("仕事").closest(".tree-row") as HTMLElement;
    fireEvent.click(within(row).getByTitle("Rename"));
    expect(p.onRenameFolder).toHaveBeenCalledWith(A, "&ThVOOQ-", "仕事");
    fireEvent.click(within(row).getByTitle("Delete"));
    expect(p.onDeleteFolder).toHaveBeenCalledWith(A, "&ThVOOQ-", "仕事");
    fireEvent.click(screen.getByTitle("Create folder"));
    expect(p.onCreateFolder).toHaveBeenCalledWith(A);
    fireEvent.click(screen.getByTitle("Account settings"));
    expect(p.onEditAccount).toHaveBeenCalledWith(A);
    // The head's own buttons do not toggle the block.
    expect(p.onToggleAccount).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".account-head-main")!);
    expect(p.onToggleAccount).toHaveBeenCalledWith(A);
  });

  it("toggles groups by their caret and their group row; a group row without children does nothing", () => {
    const p = props({
      foldersByAccount: { a: [folder("Projects.Alpha"), folder("Empty", { selectable: false })] },
      expandedGroups: { "a:Projects": false },
    });
    show(p);
    expect(rows()).toEqual(["10px|Empty||", "10px|Projects||"]);
    fireEvent.click(screen.getByTitle("Expand"));
    fireEvent.click(screen.getByTitle("Projects"));
    fireEvent.click(screen.getByTitle("Empty"));
    expect(p.onToggleGroup).toHaveBeenCalledTimes(2);
    expect(p.onToggleGroup).toHaveBeenCalledWith("a", "Projects");
  });

  it.each([
    ["one account", [A], false],
    ["two accounts", [A, B], true],
  ])("with %s the unified entry is shown: %s", (_, accounts, shown) => {
    show(props({ accounts }));
    expect(screen.queryByText("📥 Unified inbox") !== null).toBe(shown);
  });

  it("shows Loading… for an expanded account without a folder list, nothing for a collapsed one", () => {
    show(props({ accounts: [A, B], foldersByAccount: {}, expandedAccounts: { a: true } }));
    expect(screen.getAllByText("Loading…")).toHaveLength(1);
    expect(document.querySelectorAll(".account-caret")[1].textContent).toBe("▸");
  });

  it("disables compose without an active account", () => {
    show(props({ activeAccountId: null }));
    expect((screen.getByText("Compose").closest("button") as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [{ theme: "light", density: "comfortable", mcpRunning: false, pendingCount: 0 }, ["🌙 Dark mode", "≡ Compact view"], "off", null],
    [{ theme: "dark", density: "compact", mcpRunning: true, pendingCount: 3 }, ["☀ Light mode", "↕ Standard view"], "on", "3"],
  ])("the footer names what its entries switch to (%j)", (over, texts, dot, badge) => {
    show(props(over));
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    expect(document.querySelector(".mcp-nav-dot")?.classList.contains(dot)).toBe(true);
    expect(document.querySelector(".mcp-nav-badge")?.textContent ?? null).toBe(badge);
  });

  it("switches the language from its menu", async () => {
    show(props());
    const select = screen.getByLabelText("Language") as HTMLSelectElement;
    expect(select.options).toHaveLength(17);
    fireEvent.change(select, { target: { value: "ja" } });
    // The Japanese table is fetched when it is first chosen.
    expect(await screen.findByText("受信トレイ")).toBeTruthy();
    expect(document.documentElement.lang).toBe("ja");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "en" } });
  });
});

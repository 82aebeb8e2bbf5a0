import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { KEYS, load_filters } from "../stores";
import { fakeCore, folder, row, testAccount } from "../test/fakeCore";
import { FiltersDialog } from "./FiltersDialog";
import { renderApp } from "../test/appView";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const FOLDERS = [folder("INBOX"), folder("Archive"), folder("[Gmail]", { selectable: false, display_name: "[Gmail]" })];

function show(onApply = vi.fn(), onClose = vi.fn()) {
  render(
    <I18nProvider>
      <FiltersDialog folders={FOLDERS} onApply={onApply} onClose={onClose} />
    </I18nProvider>,
  );
  const dialog = screen.getByRole("dialog", { name: "Filters / Rules" });
  const sel = (name: string) => dialog.querySelector<HTMLSelectElement>(`select[name="${name}"]`);
  return {
    dialog,
    sel,
    type: (v: string) => fireEvent.change(within(dialog).getByPlaceholderText("text to match"), { target: { value: v } }),
    add: () => fireEvent.click(within(dialog).getByRole("button", { name: "Add" })),
    rows: () => Array.from(dialog.querySelectorAll(".filter-desc")).map((e) => e.textContent),
  };
}

describe("FiltersDialog", () => {
  it("with no rules shows the empty text and still calls onApply", () => {
    const onApply = vi.fn();
    const d = show(onApply);
    expect(within(d.dialog).getByText("No rules yet.")).toBeTruthy();
    fireEvent.click(within(d.dialog).getByRole("button", { name: "Apply to current folder" }));
    expect(onApply).toHaveBeenCalledWith();
  });

  it("a text of spaces, or a move without folder, adds nothing; a later star rule has no target", () => {
    const d = show();
    d.type("   ");
    d.add();
    expect(load_filters()).toEqual([]);
    d.type("news");
    fireEvent.change(d.sel("action")!, { target: { value: "move" } });
    d.add();
    expect(load_filters()).toEqual([]);
    // Only selectable folders are offered, after the empty choice.
    expect(Array.from(d.sel("target")!.options).map((o) => [o.value, o.text])).toEqual([
      ["", "Select folder"],
      ["INBOX", "INBOX"],
      ["Archive", "Archive"],
    ]);
    fireEvent.change(d.sel("target")!, { target: { value: "Archive" } });
    d.add();
    expect((within(d.dialog).getByPlaceholderText("text to match") as HTMLInputElement).value).toBe("");
    fireEvent.change(d.sel("action")!, { target: { value: "star" } });
    expect(d.sel("target")).toBeNull();
    d.type("  Sale ");
    fireEvent.change(d.sel("field")!, { target: { value: "subject" } });
    d.add();
    const stored = load_filters();
    expect(stored.map(({ id: _id, ...r }) => r)).toEqual([
      { field: "from", contains: "news", action: "move", target: "Archive" },
      { field: "subject", contains: "Sale", action: "star" },
    ]);
    expect(d.rows()).toEqual(['From contains "news" → Move to folder（Archive）', 'Subject contains "Sale" → Add star']);
    // Field and action stay as chosen.
    expect(d.sel("field")!.value).toBe("subject");
    expect(d.sel("action")!.value).toBe("star");
  });

  it("deletes a rule at once and keeps the others", () => {
    localStorage.setItem(
      KEYS.filters,
      JSON.stringify([
        { field: "from", contains: "a", action: "read", id: "1" },
        { field: "subject", contains: "b", action: "trash", id: "2" },
      ]),
    );
    const d = show();
    fireEvent.click(within(d.dialog).getAllByRole("button", { name: "Delete" })[0]);
    expect(d.rows()).toEqual(['Subject contains "b" → Move to trash']);
    expect(load_filters().map((r) => r.id)).toEqual(["2"]);
  });

  it("closes from the overlay and the close button, not from a click inside", () => {
    const onClose = vi.fn();
    const d = show(vi.fn(), onClose);
    fireEvent.click(d.dialog);
    expect(onClose).not.toHaveBeenCalled();
    const layer = document.querySelector(".modal-overlay")!;
    fireEvent.mouseDown(layer);
    fireEvent.mouseUp(layer);
    fireEvent.click(layer);
    fireEvent.click(within(d.dialog).getByTitle("Close"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("applying the rules in the application view", () => {
  const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");

  function startWith(rules: unknown[], extra: Parameters<typeof fakeCore>[0] = {}) {
    localStorage.setItem("brindlex.accounts", JSON.stringify([A]));
    localStorage.setItem(KEYS.filters, JSON.stringify(rules));
    const core = fakeCore({
      list_folders: () => FOLDERS,
      unread_counts: () => [],
      cached_messages: () => [],
      list_messages: () => [row(3, "Sale three"), row(2, "hello"), row(1, "sale one")],
      mcp_status: () => ({ running: false, port: null, token: null, url: null }),
      ...extra,
    });
    renderApp();
    return core;
  }

  const openAndApply = async () => {
    await waitFor(() => expect(document.querySelectorAll(".msg-row").length).toBe(3));
    fireEvent.click(screen.getByText(/Filters/));
    fireEvent.click(await screen.findByRole("button", { name: "Apply to current folder" }));
  };

  it("runs the first matching rule per row, reloads, and shows the count; a failure shows and is not counted", async () => {
    const core = startWith(
      [
        { field: "subject", contains: "SALE", action: "star", id: "1" },
        { field: "subject", contains: "sale", action: "trash", id: "2" },
        { field: "from", contains: "S2@example", action: "move", target: "Archive", id: "3" },
      ],
      { set_flagged: (a) => (a.uid === 1 ? Promise.reject("フラグの設定に失敗しました") : null) },
    );
    await openAndApply();
    await screen.findByText("✅ Applied rules to 2 message(s)");
    expect(core.named("set_flagged").map((a) => [a.uid, a.flagged, a.folder])).toEqual([
      [3, true, "INBOX"],
      [1, true, "INBOX"],
    ]);
    expect(core.named("move_to_trash")).toEqual([]);
    expect(core.named("move_message").map((a) => [a.uid, a.target])).toEqual([[2, "Archive"]]);
    expect(document.querySelector(".global-error")?.textContent).toContain("フラグの設定に失敗しました");
    expect(screen.queryByRole("dialog", { name: "Filters / Rules" })).toBeNull();
    expect(core.named("list_messages").length).toBe(2);
  });

  it("with no rules only closes the dialog", async () => {
    const core = startWith([]);
    await openAndApply();
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Filters / Rules" })).toBeNull());
    expect(screen.queryByText(/Applied rules/)).toBeNull();
    expect(core.named("list_messages").length).toBe(1);
  });
});

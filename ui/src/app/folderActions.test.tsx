// Creating, renaming and deleting folders from the tree.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { A, banner, listRows, mailCore, renderApp, startEachTestAfresh, storeAccounts } from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

describe("folder actions", () => {
  it.each([
    { name: "create", prompt: " 新規/[x] ", cmd: "create_folder", args: { name: "新規/[x]" }, toast: '✅ Created folder "新規/[x]"' },
    { name: "create cancelled", prompt: null, cmd: "create_folder", args: null, toast: null },
    { name: "create with blanks", prompt: "   ", cmd: "create_folder", args: null, toast: null },
  ])("$name", async ({ prompt, cmd, args, toast }) => {
    storeAccounts(A);
    const core = mailCore();
    vi.spyOn(window, "prompt").mockReturnValue(prompt);
    renderApp();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    fireEvent.click(screen.getByTitle("Create folder"));
    await waitFor(() => expect(window.prompt).toHaveBeenCalledWith("Enter a new folder name", ""));
    if (args === null) {
      await settled();
      expect(core.named(cmd)).toHaveLength(0);
      return;
    }
    await waitFor(() => expect(core.named(cmd)).toEqual([{ account: A, ...args }]));
    await waitFor(() => expect(core.named("list_folders")).toHaveLength(2));
    expect(document.querySelector(".toast")?.textContent).toBe(toast);
  });

  it.each([
    [" 2025 ", { from: "Work.2024", to: "Work.2025" }],
    ["2024", null],
    ["仕事", { from: "Work.2024", to: "Work.仕事" }],
  ])("renaming Work.2024 to %j sends %j", async (answer, sent) => {
    storeAccounts(A);
    const core = mailCore();
    vi.spyOn(window, "prompt").mockReturnValue(answer);
    renderApp();
    const item = await screen.findByTitle("2024");
    fireEvent.click(within(item.closest(".tree-row") as HTMLElement).getByTitle("Rename"));
    await waitFor(() => expect(window.prompt).toHaveBeenCalledWith("New folder name", "2024"));
    await settled();
    expect(core.named("rename_folder")).toEqual(sent ? [{ account: A, ...sent }] : []);
  });

  it("deletes only after confirmation; deleting the open folder opens the inbox again", async () => {
    storeAccounts(A);
    const core = mailCore();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    renderApp();
    const work = await screen.findByTitle("Work");
    fireEvent.click(work);
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    const actions = () => within(screen.getByTitle("Work").closest(".tree-row") as HTMLElement);
    fireEvent.click(actions().getByTitle("Delete"));
    await waitFor(() => expect(confirm).toHaveBeenCalledWith('Delete folder "Work"? (Messages inside will also be deleted.)'));
    await settled();
    expect(core.named("delete_folder")).toHaveLength(0);

    confirm.mockReturnValue(true);
    fireEvent.click(actions().getByTitle("Delete"));
    await waitFor(() => expect(core.named("delete_folder")).toEqual([{ account: A, name: "Work" }]));
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
  });

  it("shows a failing action's text and does not reload", async () => {
    storeAccounts(A);
    const core = mailCore({ create_folder: () => Promise.reject("フォルダ作成に失敗しました: NO exists") });
    vi.spyOn(window, "prompt").mockReturnValue("Work");
    renderApp();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    fireEvent.click(screen.getByTitle("Create folder"));
    await waitFor(() => expect(banner()).toBe("⚠️ フォルダ作成に失敗しました: NO exists"));
    expect(core.named("list_folders")).toHaveLength(1);
  });
});

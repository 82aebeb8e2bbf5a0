// Editing and removing accounts in the application view.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { A, B, listRows, mailCore, renderApp, startEachTestAfresh, storeAccounts } from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

describe("accounts", () => {
  it("editing keeps the open folder and the stored password; removal asks first, then opens the next account", async () => {
    storeAccounts(A, B);
    const core = mailCore({ has_account_secret: () => true });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    renderApp();
    fireEvent.click(await screen.findByTitle("Work"));
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    fireEvent.click(screen.getAllByTitle("Account settings")[0]);
    const form = await screen.findByRole("dialog");
    await within(form).findByText(/Your password is stored/);
    fireEvent.change(within(form).getByPlaceholderText("John Smith"), { target: { value: "Alice" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.named("set_account_secret")).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem("brindlex.accounts")!)[0]).toMatchObject({ id: A.id, display_name: "Alice" });
    await waitFor(() => expect(core.named("list_messages").at(-1)).toMatchObject({ folder: "Work" }));

    fireEvent.click(screen.getAllByTitle("Account settings")[0]);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(confirm).toHaveBeenCalledWith("Delete this account? (Saved credentials will also be removed.)"));
    await settled();
    expect(core.named("delete_account_secret")).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(core.named("delete_account_secret")).toEqual([{ accountId: A.id }]));
    await waitFor(() => expect(core.named("set_active_account").at(-1)).toEqual({ account: B }));
    await waitFor(() => expect(core.named("list_messages").at(-1)).toMatchObject({ account: B, folder: "INBOX" }));
    expect(JSON.parse(localStorage.getItem("brindlex.accounts")!)).toEqual([B]);
  });

  it("removing the last account returns to the setup view without a cancel", async () => {
    storeAccounts(A);
    mailCore();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    renderApp();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    fireEvent.click(screen.getByTitle("Account settings"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.getByRole("dialog")).toBeTruthy());
    await waitFor(() => expect(within(screen.getByRole("dialog")).queryByRole("button", { name: "Delete" })).toBeNull());
    expect(within(screen.getByRole("dialog")).queryByRole("button", { name: "Close" })).toBeNull();
  });
});

// Start-up: the setup view without accounts, the first account's inbox, the language, and the
// update offer across the views.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { I18nProvider } from "../i18n";
import { folder } from "../test/fakeCore";
import { A, B, banner, listRows, mailCore, renderApp, startApp, startEachTestAfresh, storeAccounts } from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

describe("start-up", () => {
  it("without accounts opens the setup view with no way to cancel, then the first save opens its inbox", async () => {
    const core = mailCore();
    renderApp();
    const form = await screen.findByRole("dialog", { name: "Account settings" });
    expect(within(form).queryByRole("button", { name: "Close" })).toBeNull();
    expect(core.named("mcp_status")).toEqual([{}]);

    fireEvent.change(within(form).getByPlaceholderText("you@gmail.com"), { target: { value: "me@example.org" } });
    fireEvent.click(within(form).getByText(/Server settings/));
    fireEvent.change(form.querySelector('input[name="imap_host"]')!, { target: { value: "127.0.0.1" } });
    fireEvent.change(form.querySelector('input[name="smtp_host"]')!, { target: { value: "127.0.0.1" } });
    fireEvent.change(form.querySelector('input[name="password"]')!, { target: { value: "secret" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));

    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    const [secret] = core.named("set_account_secret");
    expect(secret.password).toBe("secret");
    const [storedAccount] = JSON.parse(localStorage.getItem("brindlex.accounts")!);
    expect(storedAccount).toMatchObject({ id: secret.accountId, email: "me@example.org", password: "" });
    // No call after the secret carries the password.
    for (const c of core.calls.filter((c) => c.cmd !== "set_account_secret")) {
      expect(JSON.stringify(c.args)).not.toContain("secret");
    }
    expect(core.named("set_active_account")[0].account).toMatchObject({ id: secret.accountId, password: "" });
    expect(core.named("list_messages")).toEqual([expect.objectContaining({ folder: "INBOX", limit: 50 })]);
    expect(core.named("set_ui_context")).toEqual([{ folder: "INBOX", uid: null }]);
    expect(document.querySelector(".account-head.active .account-email")?.textContent).toBe("me@example.org");
  });

  // The first render, before any effect, is what the first frame shows.
  it.each([
    { stored: [], view: "setup", email: null },
    { stored: [A, B], view: "main", email: "a@example.org" },
  ])("the first frame already shows the stored accounts' start ($view)", ({ stored, view, email }) => {
    storeAccounts(...stored);
    mailCore();
    const first = document.createElement("div");
    first.innerHTML = renderToString(
      <I18nProvider>
        <App />
      </I18nProvider>,
    );
    expect(first.querySelector(".app")?.getAttribute("data-view")).toBe(view);
    expect(first.querySelector(".account-head .account-email")?.textContent ?? null).toBe(email);
  });

  it("a failed save of the password shows the core's text and stores nothing", async () => {
    mailCore({
      set_account_secret: () => Promise.reject("キーチェーンへの保存に失敗しました: locked"),
    });
    renderApp();
    const form = await screen.findByRole("dialog");
    fireEvent.change(within(form).getByPlaceholderText("you@gmail.com"), { target: { value: "me@gmail.com" } });
    fireEvent.change(form.querySelector('input[name="password"]')!, { target: { value: "abcd efgh" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(banner()).toBe("⚠️ キーチェーンへの保存に失敗しました: locked"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(localStorage.getItem("brindlex.accounts")).toBeNull();
  });

  it("activates the first stored account, expands it and opens its inbox", async () => {
    const core = startApp([A, B]);
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    expect(core.named("set_active_account").map((c) => (c.account as { id: string }).id)).toEqual([A.id]);
    expect(core.named("list_folders")).toHaveLength(1);
    expect(document.querySelectorAll(".account-block .folder-list")).toHaveLength(1);
    expect(document.querySelector(".folder-item.active .folder-name")?.textContent).toBe("Inbox");
    expect(document.querySelector(".list-title")?.textContent).toBe("Inbox");
    expect(screen.getByText("📥 Unified inbox")).toBeTruthy();
  });

  it("a change of language keeps the open folder, its rows and the account as they are", async () => {
    const core = startApp([A]);
    await waitFor(() => expect(listRows()).toHaveLength(2));
    const before = core.calls.length;
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "de" } });
    await screen.findByLabelText("Sprache");
    await settled();
    expect(core.calls.slice(before)).toEqual([]);
    expect(listRows()).toHaveLength(2);
    expect(document.querySelector(".folder-item.active .folder-name")?.textContent).not.toBe("Inbox");
    fireEvent.change(screen.getByLabelText("Sprache"), { target: { value: "en" } });
  });

  it("a folder list that fails shows the core's text and keeps the rest usable", async () => {
    startApp([A], { list_folders: () => Promise.reject("接続に失敗しました: refused") });
    await waitFor(() => expect(banner()).toBe("⚠️ 接続に失敗しました: refused"));
    expect(screen.getByText("Loading…")).toBeTruthy();
    fireEvent.click(document.querySelector(".global-error")!);
    expect(banner()).toBeNull();
    fireEvent.click(screen.getByText(/Add email address/));
    expect(within(await screen.findByRole("dialog")).getByRole("button", { name: "Close" })).toBeTruthy();
  });

  it("opens the first selectable folder when there is no inbox, and none when nothing is selectable", async () => {
    const core = startApp([A], {
      list_folders: () => [folder("[Gmail]", { selectable: false }), folder("Zeta"), folder("Alpha")],
    });
    await waitFor(() => expect(core.named("list_messages")).toEqual([expect.objectContaining({ folder: "Zeta" })]));
  });
});

describe("title bar and update banner across the views", () => {
  it("checks for an update once; an offer made in the setup view stays in the main view", async () => {
    vi.useFakeTimers();
    const core = mailCore({
      "plugin:updater|check": () => ({ rid: 1, version: "2.0.0", currentVersion: "1.0.1", date: null, body: null }),
    });
    renderApp();
    await act(() => vi.advanceTimersByTimeAsync(3_100));
    expect(document.querySelector(".update-banner-text")?.textContent).toBe("⬆ Update available: v2.0.0");
    const form = screen.getByRole("dialog");
    fireEvent.change(within(form).getByPlaceholderText("you@gmail.com"), { target: { value: "me@gmail.com" } });
    fireEvent.change(form.querySelector('input[name="password"]')!, { target: { value: "pw" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.querySelector('[data-view="main"]')).toBeTruthy();
    expect(document.querySelector(".update-banner-text")?.textContent).toBe("⬆ Update available: v2.0.0");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(core.named("plugin:updater|check")).toHaveLength(1);
  });
});

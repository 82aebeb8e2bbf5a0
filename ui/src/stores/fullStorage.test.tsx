// Every store write the user makes, with the page's storage full: the quota error reaches the view
// that asked, which keeps what the user typed and keeps working.
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fillStorage } from "../test/storage";
import { fakeCore, folder, row, testAccount } from "../test/fakeCore";
import { banner, listRows, renderApp } from "../test/appView";

const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("brindlex.accounts", JSON.stringify([A]));
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

const quota = /^⚠️ .*quota/;
const input = (selector: string) => document.querySelector(selector) as HTMLInputElement;

async function mainView() {
  const core = fakeCore({
    list_folders: () => [folder("INBOX"), folder("Work")],
    unread_counts: () => [],
    cached_messages: () => [],
    // Work's senders are new ones, to be learnt.
    list_messages: (a) => (a.folder === "Work" ? [row(4, "Work four"), row(3, "Work three")] : [row(2, "INBOX two"), row(1, "INBOX one")]),
    has_account_secret: () => true,
    get_message: (a) => ({ ...row(a.uid as number, "the open one"), to: "", cc: "", message_id: null, html: null, text: "t", attachments: [] }),
    mcp_status: () => ({ running: false, port: null, token: null, url: null }),
  });
  renderApp();
  await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
  return core;
}

// Each case: what the user does before the storage fills, the write, and what must hold after it.
const cases: [string, () => Promise<void> | void, () => void, () => Promise<void> | void][] = [
  [
    "a snooze leaves the message shown",
    async () => {
      fireEvent.click(document.querySelector(".msg-row")!);
      await screen.findByRole("heading", { name: "the open one" });
    },
    () => fireEvent.change(screen.getByLabelText("Snooze…"), { target: { value: "1h" } }),
    async () => {
      await waitFor(() => expect(banner()).toMatch(quota));
      expect(listRows()).toEqual(["INBOX two", "INBOX one"]);
      expect(screen.getByRole("heading", { name: "the open one" })).toBeTruthy();
    },
  ],
  [
    "a template leaves the composer open with what was typed",
    async () => {
      fireEvent.keyDown(window, { key: "c" });
      fireEvent.change(await screen.findByPlaceholderText("Subject"), { target: { value: "typed" } });
      vi.spyOn(window, "prompt").mockReturnValue("Greeting");
    },
    () => fireEvent.change(document.querySelector(".template-select")!, { target: { value: "\u0000save" } }),
    async () => {
      await waitFor(() => expect(document.querySelector(".compose-error")?.textContent).toMatch(/quota/));
      expect(input("#compose-subject").value).toBe("typed");
    },
  ],
  [
    "a filter rule keeps the typed text",
    async () => {
      fireEvent.click(screen.getByText(/Filters/));
      fireEvent.change(await screen.findByPlaceholderText("text to match"), { target: { value: "invoice" } });
    },
    () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add" })),
    async () => {
      await waitFor(() => expect(banner()).toMatch(quota));
      expect((screen.getByPlaceholderText("text to match") as HTMLInputElement).value).toBe("invoice");
    },
  ],
  [
    "an account keeps its form open",
    async () => {
      fireEvent.click(screen.getByTitle("Account settings"));
      const form = await screen.findByRole("dialog");
      await within(form).findByText(/Your password is stored/);
      fireEvent.change(form.querySelector('input[name="display_name"]')!, { target: { value: "Alice Liddell" } });
    },
    () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Save" })),
    async () => {
      await waitFor(() => expect(banner()).toMatch(quota));
      expect((screen.getByRole("dialog").querySelector('input[name="display_name"]') as HTMLInputElement).value).toBe("Alice Liddell");
    },
  ],
  [
    // From dark to light: the longer text, which a full storage cannot take.
    "the theme still changes for this session",
    () => void fireEvent.click(screen.getByText("🌙 Dark mode")),
    () => fireEvent.click(screen.getByText("☀ Light mode")),
    async () => {
      await waitFor(() => expect(banner()).toMatch(quota));
      expect(document.documentElement.getAttribute("data-theme")).toBe("light");
      expect(listRows()).toEqual(["INBOX two", "INBOX one"]);
    },
  ],
  [
    "the senders of a folder load are not learnt, and its rows show",
    () => undefined,
    () => fireEvent.click(screen.getByTitle("Work")),
    async () => {
      await waitFor(() => expect(listRows()).toEqual(["Work four", "Work three"]));
      await waitFor(() => expect(banner()).toMatch(quota));
      expect(Object.keys(JSON.parse(localStorage.getItem("brindlex.contacts")!))).toEqual(["s2@example.org", "s1@example.org"]);
    },
  ],
];

describe("a store write at the storage's limit", () => {
  it.each(cases)("%s", async (_name, before, write, after) => {
    await mainView();
    await before();
    fillStorage();
    write();
    await after();
  });
});

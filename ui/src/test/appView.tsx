// The whole page as the page tests drive it, the core they start it against, and what they read
// back from it.
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { App } from "../app/App";
import { I18nProvider } from "../i18n";
import { fakeCore, folder, row, testAccount } from "./fakeCore";

export const renderApp = () =>
  render(
    <I18nProvider>
      <App />
    </I18nProvider>,
  );

// Each test starts with nothing stored and leaves no page, fake clock or spy behind.
export function startEachTestAfresh() {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

// The accounts the page finds stored when it starts.
export const storeAccounts = (...accounts: unknown[]) => localStorage.setItem("brindlex.accounts", JSON.stringify(accounts));

export const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");
export const B = testAccount("bbbbbbbb-0000-4000-8000-000000000002", "b@example.org");
export const emailOf = (args: Record<string, unknown>) => (args.account as { email: string }).email;

// A core with the folders INBOX, Work and Work.2024 in every account, two unread in INBOX, empty
// caches and two rows in each folder, named for it.
export function mailCore(extra: Parameters<typeof fakeCore>[0] = {}) {
  return fakeCore({
    list_folders: () => [folder("INBOX"), folder("Work"), folder("Work.2024")],
    unread_counts: () => [["INBOX", 2]],
    cached_messages: () => [],
    list_messages: (a) => [row(2, `${a.folder} two`), row(1, `${a.folder} one`)],
    mcp_status: () => ({ running: false, port: null, token: null, url: null }),
    ...extra,
  });
}

// The page started with these accounts stored, against mailCore(extra); gives back the core.
export function startApp(accounts: unknown[], extra: Parameters<typeof fakeCore>[0] = {}) {
  storeAccounts(...accounts);
  const core = mailCore(extra);
  renderApp();
  return core;
}

// A plain-text message as get_message answers it for the uid it was asked for.
export const messageBody = (args: Record<string, unknown>, subject: string, text = "text") => ({
  ...row(args.uid as number, subject),
  to: "",
  cc: "",
  message_id: null,
  html: null,
  text,
  attachments: [],
});

// The subjects of the list's rows, top down.
export const listRows = () => Array.from(document.querySelectorAll(".message-list .msg-subject-text")).map((e) => e.textContent);
export const unreadRows = () => Array.from(document.querySelectorAll(".msg-row.unread .msg-subject-text")).map((e) => e.textContent);
export const listState = () => document.querySelector(".message-list")?.getAttribute("data-state");
export const listTitle = () => document.querySelector(".list-title")?.textContent;
export const banner = () => document.querySelector(".global-error")?.textContent ?? null;
// The subject of the open message.
export const heading = () => document.querySelector(".mv-subject")?.textContent ?? null;
export const rowWrap = (subject: string) =>
  Array.from(document.querySelectorAll(".msg-row-wrap")).find((w) => w.querySelector(".msg-subject-text")?.textContent === subject)!;
export const openRow = (subject: string) => fireEvent.click(rowWrap(subject).querySelector(".msg-row")!);
export const accountBlock = (email: string) => document.querySelector<HTMLElement>(`.account-block[data-account="${email}"]`)!;

// The whole page as the page tests drive it, and what they read back from it.
import { render } from "@testing-library/react";
import { App } from "../app/App";
import { I18nProvider } from "../i18n";

export const renderApp = () =>
  render(
    <I18nProvider>
      <App />
    </I18nProvider>,
  );

// The accounts the page finds stored when it starts.
export const storeAccounts = (...accounts: unknown[]) => localStorage.setItem("brindlex.accounts", JSON.stringify(accounts));

// The subjects of the list's rows, top down.
export const listRows = () => Array.from(document.querySelectorAll(".message-list .msg-subject-text")).map((e) => e.textContent);
export const banner = () => document.querySelector(".global-error")?.textContent ?? null;
export const rowWrap = (subject: string) =>
  Array.from(document.querySelectorAll(".msg-row-wrap")).find((w) => w.querySelector(".msg-subject-text")?.textContent === subject)!;

import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeCore, folder, row, testAccount } from "../test/fakeCore";
import { renderApp } from "../test/appView";

const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  localStorage.setItem("brindlex.accounts", JSON.stringify([A]));
  fakeCore({
    list_folders: () => [folder("INBOX")],
    unread_counts: () => [],
    cached_messages: () => [],
    list_messages: () => [row(1, "one")],
    mcp_status: () => ({ running: false, port: null, token: null, url: null }),
  });
});
afterEach(cleanup);

function start() {
  renderApp();
  return waitFor(() => expect(document.querySelector(".msg-row")).not.toBeNull());
}
const app = () => document.querySelector(".app")!;
const body = () => document.querySelector<HTMLElement>(".app-body")!;

describe("theme, density and pane widths in the application view", () => {
  it("a stored compact density and dark theme are applied; toggling twice returns to the same classes", async () => {
    localStorage.setItem("brindlex.density", "compact");
    localStorage.setItem("brindlex.theme", "dark");
    await start();
    expect(app().className).toBe("app compact");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    fireEvent.click(screen.getByText(/Standard view|Compact view/));
    expect(app().className).toBe("app comfortable");
    expect(localStorage.getItem("brindlex.density")).toBe("comfortable");
    fireEvent.click(screen.getByText(/Standard view|Compact view/));
    expect(app().className).toBe("app compact");
    fireEvent.click(screen.getByText(/Light mode|Dark mode/));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem("brindlex.theme")).toBe("light");
  });

  it.each([
    [{ sidebarW: "abc", listW: "0" }, "240px", "360px"],
    [{ sidebarW: "5000", listW: "-20" }, "5000px", "-20px"],
    [{}, "240px", "360px"],
  ] as [Record<string, string>, string, string][])("stored widths %j give %s and %s", async (stored, side, list) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(`brindlex.${k}`, v);
    await start();
    expect(body().style.getPropertyValue("--sidebar-w")).toBe(side);
    expect(body().style.getPropertyValue("--list-w")).toBe(list);
    // Written back as read, so nothing stored is lost before a drag.
    expect(localStorage.getItem("brindlex.sidebarW")).toBe(side.replace("px", ""));
  });

  it("a drag hides the sidebar below 110 px and its handle shows it again on a click", async () => {
    await start();
    const resizer = document.querySelector(".app-body > .resizer")!;
    fireEvent.mouseDown(resizer, { clientX: 240 });
    expect(document.querySelector(".drag-overlay")).not.toBeNull();
    fireEvent.mouseMove(window, { clientX: 100, buttons: 1 });
    fireEvent.mouseUp(window);
    expect(document.querySelector(".sidebar")).toBeNull();
    expect(document.querySelector(".drag-overlay")).toBeNull();
    const handle = document.querySelector<HTMLElement>(".reveal-handle")!;
    expect(handle.title).toBe("Toggle sidebar");
    expect(handle.querySelector(".reveal-caret")?.textContent).toBe("›");
    fireEvent.click(handle);
    expect(document.querySelector(".sidebar")).not.toBeNull();
    expect(body().style.getPropertyValue("--sidebar-w")).toBe("240px");
  });

  it("a move without a pressed button ends the drag", async () => {
    await start();
    fireEvent.mouseDown(document.querySelectorAll(".app-body > .resizer")[1], { clientX: 600 });
    fireEvent.mouseMove(window, { clientX: 700, buttons: 0 });
    expect(document.querySelector(".drag-overlay")).toBeNull();
    expect(document.body.style.cursor).toBe("");
    fireEvent.mouseMove(window, { clientX: 800, buttons: 1 });
    expect(body().style.getPropertyValue("--list-w")).toBe("360px");
  });
});

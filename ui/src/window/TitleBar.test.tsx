import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { TitleBar } from "./TitleBar";
import { fakeCore } from "../test/fakeCore";

afterEach(cleanup);

describe("TitleBar", () => {
  it("follows the maximized state, keeps its tooltip, and works the window", async () => {
    let maximized = false;
    const core = fakeCore({ "plugin:window|is_maximized": () => maximized });
    render(
      <I18nProvider>
        <TitleBar />
      </I18nProvider>,
    );
    const max = screen.getByRole("button", { name: "Maximize" });
    await waitFor(() => expect(core.named("plugin:window|is_maximized")).toHaveLength(1));
    expect(max.dataset.state).toBe("normal");
    maximized = true;
    act(() => core.emit("window:resized", { width: 10, height: 10 }));
    await waitFor(() => expect(max.dataset.state).toBe("maximized"));
    expect(max.title).toBe("Maximize");
    expect(max.querySelectorAll("rect")).toHaveLength(2);

    for (const [name, op] of [
      ["Minimize", "minimize"],
      ["Maximize", "toggle_maximize"],
      ["Close", "close"],
    ]) {
      fireEvent.click(screen.getByRole("button", { name }));
      await waitFor(() => expect(core.named(`plugin:window|${op}`)).toHaveLength(1));
    }
    // The bar and its left group move the window; the product name does not.
    expect(document.querySelector(".titlebar")!.hasAttribute("data-drag-region")).toBe(true);
    expect(document.querySelector(".titlebar-left")!.hasAttribute("data-drag-region")).toBe(true);
    expect(document.querySelector(".titlebar-title")!.hasAttribute("data-drag-region")).toBe(false);
    expect(document.querySelector(".titlebar-title")!.textContent).toBe("Brindlex");
  });
});

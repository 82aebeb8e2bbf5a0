import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { UpdateBanner } from "./UpdateBanner";
import { fakeCore } from "../test/fakeCore";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const show = () =>
  render(
    <I18nProvider>
      <UpdateBanner />
    </I18nProvider>,
  );
const OFFER = { rid: 7, version: "1.2.0", currentVersion: "1.0.1", date: null, body: null };
const text = () => document.querySelector(".update-banner-text")?.textContent ?? null;
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("UpdateBanner", () => {
  it("checks once, 3 s after it is shown; no newer version shows nothing", async () => {
    const core = fakeCore({ "plugin:updater|check": () => null });
    show();
    await tick(2_900);
    expect(core.named("plugin:updater|check")).toHaveLength(0);
    await tick(200);
    expect(core.named("plugin:updater|check")).toEqual([{}]);
    expect(document.querySelector(".update-banner")).toBeNull();
    await tick(60_000);
    expect(core.named("plugin:updater|check")).toHaveLength(1);
  });

  it("a failing check only writes a console line", async () => {
    fakeCore({ "plugin:updater|check": () => Promise.reject("network down") });
    const debug = vi.spyOn(console, "debug").mockImplementation(() => undefined);
    show();
    await tick(3_100);
    expect(debug).toHaveBeenCalledWith("update check skipped:", "network down");
    expect(document.querySelector(".update-banner")).toBeNull();
  });

  it("offers the update and hides it for good on Later", async () => {
    fakeCore({ "plugin:updater|check": () => OFFER });
    show();
    await tick(3_100);
    expect(text()).toBe("⬆ Update available: v1.2.0");
    fireEvent.click(screen.getByText("Later"));
    expect(document.querySelector(".update-banner")).toBeNull();
  });

  it.each([
    { name: "a known length counts up", length: 200, texts: ["Downloading update… 0%", "Downloading update… 25%", "Downloading update… 100%"] },
    { name: "an unknown length shows no percentage until the end", length: null, texts: ["Downloading update…", "Downloading update…", "Downloading update… 100%"] },
  ])("$name, then restarts", async ({ length, texts }) => {
    const core = fakeCore({ "plugin:updater|check": () => OFFER });
    core.hold("plugin:updater|download_and_install");
    show();
    await tick(3_100);
    fireEvent.click(screen.getByText("Update now"));
    await tick(0);
    expect(document.querySelector(".update-banner-actions")).toBeNull();
    const install = core.take("plugin:updater|download_and_install");
    expect(install.args).toEqual({ rid: 7 });
    const seen: Array<string | null> = [];
    act(() => core.emit("updater:progress", { rid: 7, event: "Started", contentLength: length }));
    seen.push(text());
    act(() => core.emit("updater:progress", { rid: 7, event: "Progress", chunkLength: 50 }));
    seen.push(text());
    act(() => core.emit("updater:progress", { rid: 7, event: "Finished" }));
    seen.push(text());
    expect(seen).toEqual(texts);
    install.resolve(null);
    await tick(0);
    expect(core.named("plugin:process|restart")).toEqual([{}]);
  });

  it("a failed install shows the error with the buttons back, and can be tried again", async () => {
    const core = fakeCore({
      "plugin:updater|check": () => OFFER,
      "plugin:updater|download_and_install": () => Promise.reject("signature mismatch"),
    });
    show();
    await tick(3_100);
    fireEvent.click(screen.getByText("Update now"));
    await tick(0);
    expect(text()).toBe("Update failed: signature mismatch");
    expect(core.named("plugin:process|restart")).toHaveLength(0);
    fireEvent.click(screen.getByText("Update now"));
    await tick(0);
    expect(core.named("plugin:updater|download_and_install")).toHaveLength(2);
  });
});

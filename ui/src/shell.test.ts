// @vitest-environment jsdom
// The grant list the shell is built with, as text.
import grantsText from "../../config/page-grants.txt?raw";
import { describe, expect, it, vi } from "vitest";
import { SHELL_OPERATIONS, type UpdateProgress } from "./commands";
import * as shell from "./shell";
import { recordingTransport } from "./test/recording";

describe("shell operations", () => {
  it("are exactly the operations granted to the window", () => {
    const granted = grantsText
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l && !l.startsWith("#"));
    expect([...SHELL_OPERATIONS].sort()).toEqual([...granted].sort());
  });

  const CASES: [string, () => Promise<unknown>, string, unknown][] = [
    ["minimize", () => shell.minimizeWindow(), "plugin:window|minimize", {}],
    ["toggle maximize", () => shell.toggleMaximizeWindow(), "plugin:window|toggle_maximize", {}],
    ["close", () => shell.closeWindow(), "plugin:window|close", {}],
    ["maximized query", () => shell.isWindowMaximized(), "plugin:window|is_maximized", {}],
    ["open files", () => shell.openFilesDialog(), "plugin:dialog|open", { multiple: true }],
    ["open files with a title", () => shell.openFilesDialog("Attach"), "plugin:dialog|open", { multiple: true, title: "Attach" }],
    ["open an address", () => shell.openUrl("https://example.org/"), "plugin:opener|open_url", { url: "https://example.org/" }],
    ["permission query", () => shell.notificationPermission(), "plugin:notification|permission_state", {}],
    ["permission request", () => shell.requestNotificationPermission(), "plugin:notification|request_permission", {}],
    [
      "notify",
      () => shell.sendNotification({ title: "New mail", body: "3" }),
      "plugin:notification|notify",
      { title: "New mail", body: "3" },
    ],
    ["update check", () => shell.checkForUpdate(), "plugin:updater|check", {}],
    ["restart", () => shell.relaunch(), "plugin:process|restart", {}],
    ["exit", () => shell.exitApp(0), "plugin:process|exit", { code: 0 }],
  ];
  it.each(CASES)("%s goes out in the shell's wire form", async (_n, call, cmd, args) => {
    const rec = recordingTransport(async () => "granted");
    await call();
    expect(rec.calls).toStrictEqual([{ cmd, args }]);
  });

  it.each([
    ["granted", "granted"],
    ["denied", "denied"],
    ["default", "default"],
    ["prompt", "default"],
    ["prompt-with-rationale", "default"],
  ])("a permission answer %s reads as %s", async (answer, expected) => {
    recordingTransport(async () => answer);
    await expect(shell.requestNotificationPermission()).resolves.toBe(expected);
    await expect(shell.notificationPermission()).resolves.toBe(expected);
  });

  it("passes the shell's refusal on unchanged", async () => {
    recordingTransport(async () => Promise.reject("window|set_title not allowed on window main"));
    await expect(shell.minimizeWindow()).rejects.toBe("window|set_title not allowed on window main");
  });

  const offer = { rid: 4, version: "1.2.0", currentVersion: "1.0.1", date: null, body: null };

  it("reports the offer's download progress while the install runs, and no longer after it settles", async () => {
    let finish: (v: unknown) => void = () => undefined;
    const rec = recordingTransport((cmd) =>
      cmd === "plugin:event|listen"
        ? Promise.resolve(7)
        : cmd === "plugin:updater|download_and_install"
          ? new Promise((resolve) => (finish = resolve))
          : Promise.resolve(null),
    );
    const seen: UpdateProgress[] = [];
    const done = shell.downloadAndInstallUpdate(offer, (r) => seen.push(r));
    await vi.waitFor(() => expect(rec.calls).toHaveLength(2));
    expect(rec.calls).toStrictEqual([
      { cmd: "plugin:event|listen", args: { event: "updater:progress", target: { kind: "Any" }, handler: 1 } },
      { cmd: "plugin:updater|download_and_install", args: { rid: 4 } },
    ]);
    rec.emit("updater:progress", { rid: 4, event: "Started", contentLength: 10 });
    rec.emit("updater:progress", { rid: 3, event: "Progress", chunkLength: 99 });
    rec.emit("updater:progress", null);
    rec.emit("updater:progress", { rid: 4, event: "Progress", chunkLength: 10 });
    rec.emit("updater:progress", { rid: 4, event: "Finished" });
    finish(null);
    await done;
    expect(rec.calls[2]).toStrictEqual({ cmd: "plugin:event|unlisten", args: { event: "updater:progress", eventId: 7 } });
    rec.emit("updater:progress", { rid: 4, event: "Started", contentLength: null });
    expect(seen).toEqual([
      { rid: 4, event: "Started", contentLength: 10 },
      { rid: 4, event: "Progress", chunkLength: 10 },
      { rid: 4, event: "Finished" },
    ]);
  });

  it("ends the progress subscription when the install fails", async () => {
    const rec = recordingTransport(() => Promise.reject("signature check failed"));
    const seen: unknown[] = [];
    await expect(shell.downloadAndInstallUpdate(offer, (r) => seen.push(r))).rejects.toBe("signature check failed");
    rec.emit("updater:progress", { rid: 4, event: "Finished" });
    expect(seen).toEqual([]);
  });

  it("tells the title bar about every resize until it unsubscribes", async () => {
    const rec = recordingTransport();
    let n = 0;
    const stop = await shell.onWindowResized(() => n++);
    rec.emit("window:resized", { width: 1000, height: 700 });
    rec.emit("window:resized", { width: 1200, height: 800 });
    stop();
    rec.emit("window:resized", { width: 940, height: 600 });
    expect(n).toBe(2);
  });
});

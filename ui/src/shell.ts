// The shell operations the page uses, behind typed functions. Each returns the bridge's promise;
// a refused or failed operation rejects with the shell's text.
import { listen, shell } from "./bridge";
import type { PermissionAnswer, UpdateOffer, UpdateProgress } from "./commands";

// Window `main`, whose title bar the page draws itself.
export const minimizeWindow = (): Promise<null> => shell("window|minimize", {});
export const toggleMaximizeWindow = (): Promise<null> => shell("window|toggle_maximize", {});
export const closeWindow = (): Promise<null> => shell("window|close", {});
export const isWindowMaximized = (): Promise<boolean> => shell("window|is_maximized", {});
// Resolves to the operation that ends the subscription.
export const onWindowResized = (handler: () => void): Promise<() => void> => listen("window:resized", () => handler());

// The file-open dialog with multiple selection; resolves with the chosen paths, or null when the user
// cancelled.
export const openFilesDialog = (title?: string): Promise<string[] | null> =>
  shell("dialog|open", title === undefined ? { multiple: true } : { multiple: true, title });

// Opens an address (http, https, mailto, tel) in the system's handler; others are refused.
export const openUrl = (url: string): Promise<null> => shell("opener|open_url", { url });

// The page's notion of the permission: the shell's "prompt" answers count as "default".
export type NotificationPermissionState = "granted" | "denied" | "default";
const permission = (a: PermissionAnswer): NotificationPermissionState =>
  a === "granted" || a === "denied" ? a : "default";
export const notificationPermission = (): Promise<NotificationPermissionState> =>
  shell("notification|permission_state", {}).then(permission);
export const requestNotificationPermission = (): Promise<NotificationPermissionState> =>
  shell("notification|request_permission", {}).then(permission);
export const sendNotification = (n: { title: string; body?: string; icon?: string }): Promise<null> =>
  shell("notification|notify", n);

// The configured endpoint's offer, or null when there is no newer version.
export const checkForUpdate = (): Promise<UpdateOffer | null> => shell("updater|check", {});

// Downloads, verifies and installs the offered update; `onProgress` receives the shell's reports of
// this offer, in order, until the call settles.
export async function downloadAndInstallUpdate(
  offer: UpdateOffer,
  onProgress: (report: UpdateProgress) => void,
): Promise<null> {
  const stop = await listen("updater:progress", (report) => {
    if (report && report.rid === offer.rid) onProgress(report);
  });
  try {
    return await shell("updater|download_and_install", { rid: offer.rid });
  } finally {
    stop();
  }
}

export const relaunch = (): Promise<null> => shell("process|restart", {});
export const exitApp = (code: number): Promise<null> => shell("process|exit", { code });

// While held, a close of the window (title bar or window manager) is not carried out: the page is
// told with "window:close-requested" and closes the window itself once it is ready.
export const setCloseHold = (hold: boolean): Promise<null> => shell("close_request|hold", { hold });
export const onCloseRequested = (handler: () => void): Promise<() => void> =>
  listen("window:close-requested", () => handler());

// The view settings: read once by the application view, written at start and after each change.
// These reads are not guarded: a failing storage reaches the caller.
import { KEYS } from "./storage";

export type Theme = "light" | "dark";
export type Density = "comfortable" | "compact";

export const DEFAULT_THEME: Theme = "light";
export const DEFAULT_DENSITY: Density = "comfortable";
export const DEFAULT_SIDEBAR_WIDTH = 240;
export const DEFAULT_LIST_WIDTH = 360;

// A missing or empty value gives the default; any other text is used as it is.
const text = (key: string, fallback: string): string => localStorage.getItem(key) || fallback;

// Missing, empty, not a number, or 0 gives the default; anything else is used unclamped.
function width(key: string, fallback: number): number {
  const raw = localStorage.getItem(key);
  if (raw === null || raw === "") return fallback;
  const n = Number(raw);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

export const load_theme = (): string => text(KEYS.theme, DEFAULT_THEME);
export const save_theme = (theme: string): void => localStorage.setItem(KEYS.theme, theme);

export const load_density = (): string => text(KEYS.density, DEFAULT_DENSITY);
export const save_density = (density: string): void => localStorage.setItem(KEYS.density, density);

export const load_sidebar_width = (): number => width(KEYS.sidebarW, DEFAULT_SIDEBAR_WIDTH);
export const save_sidebar_width = (px: number): void => localStorage.setItem(KEYS.sidebarW, String(px));

export const load_list_width = (): number => width(KEYS.listW, DEFAULT_LIST_WIDTH);
export const save_list_width = (px: number): void => localStorage.setItem(KEYS.listW, String(px));

// The assistant server's fixed port as stored text; "" (an empty port field) when none is kept.
export const load_mcp_port = (): string => localStorage.getItem(KEYS.mcpPort) ?? "";
// Stores the port's decimal text, or removes the key for a port chosen by the system.
export function save_mcp_port(port: number | null): void {
  if (port === null) localStorage.removeItem(KEYS.mcpPort);
  else localStorage.setItem(KEYS.mcpPort, String(port));
}

// Reading and writing the page's keys in local storage. Lists and maps never fail to read: a missing,
// empty or unparsable value, or a storage failure, gives the empty value; a value of the wrong
// container type counts as empty; entries without the record's required fields are skipped, so one
// bad entry never costs the others. Writes are whole, compact JSON, and not guarded.

export const KEYS = {
  accounts: "brindlex.accounts",
  contacts: "brindlex.contacts",
  filters: "brindlex.filters",
  scheduled: "brindlex.scheduled",
  snoozed: "brindlex.snoozed",
  templates: "brindlex.templates",
  theme: "brindlex.theme",
  density: "brindlex.density",
  sidebarW: "brindlex.sidebarW",
  listW: "brindlex.listW",
  mcpPort: "brindlex.mcpPort",
} as const;

type Json = Record<string, unknown>;
type Kind = "string" | "number" | "boolean" | "object";

// The JSON kind each required field must have; "object" means a non-null, non-array object.
export type Shape = Record<string, Kind>;

function hasKind(v: unknown, kind: Kind): boolean {
  if (kind === "object") return isRecord(v);
  if (kind === "number") return typeof v === "number" && Number.isFinite(v);
  return typeof v === kind;
}

export function isRecord(v: unknown): v is Json {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function fits(v: unknown, shape: Shape): boolean {
  return isRecord(v) && Object.entries(shape).every(([k, kind]) => hasKind(v[k], kind));
}

function parsed(key: string): unknown {
  let text: string | null;
  try {
    text = localStorage.getItem(key);
  } catch {
    return undefined;
  }
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readList<T>(key: string, valid: (entry: unknown) => boolean): T[] {
  const v = parsed(key);
  return Array.isArray(v) ? (v.filter(valid) as T[]) : [];
}

export function readMap<T>(key: string, valid: (entry: unknown) => boolean): Record<string, T> {
  const v = parsed(key);
  if (!isRecord(v)) return {};
  // fromEntries defines own properties, so a stored "__proto__" key stays an ordinary entry.
  return Object.fromEntries(Object.entries(v).filter(([, entry]) => valid(entry))) as Record<string, T>;
}

export function write(key: string, value: unknown): void {
  localStorage.setItem(key, JSON.stringify(value));
}

// A fresh random version-4 id from the platform's cryptographic generator.
export const newId = (): string => crypto.randomUUID();

// Drops every entry with the id and writes the list, also when nothing matched.
export function removeById<T extends { id: string }>(key: string, list: T[], id: string): T[] {
  const kept = list.filter((e) => e.id !== id);
  write(key, kept);
  return kept;
}

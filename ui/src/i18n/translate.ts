import type { en, TranslationKey, TranslationTable } from "./en";
import type { LocaleCode } from "./locales";
import { TABLES } from "./translations";

type PlaceholdersIn<S extends string> = S extends `${string}{${infer Name}}${infer Rest}`
  ? Name | PlaceholdersIn<Rest>
  : never;

export type PlaceholderOf<K extends TranslationKey> = PlaceholdersIn<(typeof en)[K]>;

// Placeholders left out stay as written, so every one is optional.
export type TranslationParams<K extends TranslationKey> = { readonly [N in PlaceholderOf<K>]?: string | number };

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Own properties only: a key such as "constructor" must not find Object.prototype's members.
function lookup(table: Partial<TranslationTable> | undefined, key: string): string | undefined {
  if (!table || !Object.hasOwn(table, key)) return undefined;
  const text = (table as Record<string, unknown>)[key];
  return typeof text === "string" ? text : undefined;
}

export function fillPlaceholders(text: string, params: Readonly<Record<string, string | number>>): string {
  // One pass over the original text: a value holding braces is not scanned again.
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

export type TranslationTables = Readonly<Record<LocaleCode, Partial<TranslationTable> | undefined>>;

// The current language, then English, then the key itself: an unknown key is shown, never thrown.
export function translateIn<K extends TranslationKey>(
  tables: TranslationTables,
  locale: LocaleCode,
  key: K,
  params?: TranslationParams<K>,
): string {
  const text = lookup(tables[locale], key) ?? lookup(tables.en, key) ?? key;
  return params ? fillPlaceholders(text, params as Record<string, string | number>) : text;
}

// In the tables loaded so far: a language whose table has not arrived reads as English.
export function translate<K extends TranslationKey>(
  locale: LocaleCode,
  key: K,
  params?: TranslationParams<K>,
): string {
  return translateIn(TABLES.tables as TranslationTables, locale, key, params);
}

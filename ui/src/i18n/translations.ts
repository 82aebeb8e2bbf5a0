import { en, type TranslationTable } from "./en";
import { de } from "./de";
import { ja } from "./ja";
import type { LocaleCode } from "./locales";

// Partial by type so that a missing text falls back to English at run time; each table's own file
// and the table test hold it complete.
export const TRANSLATIONS: Readonly<Record<LocaleCode, Partial<TranslationTable>>> = {
  en,
  ja,
  "zh-CN": {},
  "zh-TW": {},
  ko: {},
  de,
  fr: {},
  es: {},
  "pt-BR": {},
  ru: {},
  pl: {},
  tr: {},
  vi: {},
  id: {},
  it: {},
  nl: {},
  uk: {},
};

import { de } from "./de";
import { en, type TranslationTable } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { id } from "./id";
import { it } from "./it";
import { ja } from "./ja";
import { ko } from "./ko";
import type { LocaleCode } from "./locales";
import { nl } from "./nl";
import { pl } from "./pl";
import { ptBR } from "./pt-BR";
import { ru } from "./ru";
import { tr } from "./tr";
import { uk } from "./uk";
import { vi } from "./vi";
import { zhCN } from "./zh-CN";
import { zhTW } from "./zh-TW";

// Partial by type so that a missing text falls back to English at run time; each table's own file
// and the table test hold it complete.
export const TRANSLATIONS: Readonly<Record<LocaleCode, Partial<TranslationTable>>> = {
  en,
  ja,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  ko,
  de,
  fr,
  es,
  "pt-BR": ptBR,
  ru,
  pl,
  tr,
  vi,
  id,
  it,
  nl,
  uk,
};

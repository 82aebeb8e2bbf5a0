export { en, type TranslationKey, type TranslationTable } from "./en";
export { LOCALES, DEFAULT_LOCALE, isLocaleCode, type LocaleCode } from "./locales";
export { TABLES, createTableStore, type TableStore, type TableLoaders, type LoadedTable } from "./translations";
export { translate, translateIn, fillPlaceholders, type TranslationTables, type TranslationParams, type PlaceholderOf } from "./translate";
export {
  I18nProvider,
  useI18n,
  readStoredLocale,
  loadStoredLocale,
  LOCALE_STORAGE_KEY,
  type I18nValue,
  type Translate,
} from "./I18nProvider";

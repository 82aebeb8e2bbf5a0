import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import type { TranslationKey } from "./en";
import { DEFAULT_LOCALE, isLocaleCode, type LocaleCode } from "./locales";
import { translate, type TranslationParams } from "./translate";

export const LOCALE_STORAGE_KEY = "brindlex-locale";

export type Translate = <K extends TranslationKey>(key: K, params?: TranslationParams<K>) => string;

export interface I18nValue {
  locale: LocaleCode;
  setLocale: (code: LocaleCode) => void;
  t: Translate;
}

const I18nContext = createContext<I18nValue | undefined>(undefined);

// Exact, case-sensitive codes only; the browser's or system's language is never consulted.
export function readStoredLocale(): LocaleCode {
  try {
    const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    return isLocaleCode(stored) ? stored : DEFAULT_LOCALE;
  } catch {
    return DEFAULT_LOCALE;
  }
}

function storeLocale(code: LocaleCode): void {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // A full or refused storage keeps the choice for this page only.
  }
}

export function I18nProvider({ children }: { children?: ReactNode }) {
  const [locale, setCurrent] = useState<LocaleCode>(readStoredLocale);

  // Before paint: the tag picks the CJK glyph forms and the hyphenation of the first frame.
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const setLocale = useCallback((code: LocaleCode) => {
    setCurrent(code);
    storeLocale(code);
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ locale, setLocale, t: (key, params) => translate(locale, key, params) }),
    [locale, setLocale],
  );

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within I18nProvider");
  return value;
}

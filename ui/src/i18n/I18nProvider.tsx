import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import type { TranslationKey } from "./en";
import { DEFAULT_LOCALE, isLocaleCode, type LocaleCode } from "./locales";
import { translate, type TranslationParams } from "./translate";
import { TABLES } from "./translations";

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

// The stored language's table: the page awaits it before its first rendering, so the first frame
// is already in that language.
export function loadStoredLocale(): Promise<void> {
  return TABLES.load(readStoredLocale());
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
  // The language last asked for: a table that arrives after a later choice must not undo it.
  const wanted = useRef(locale);
  const [arrivals, tableArrived] = useReducer((n: number) => n + 1, 0);

  // The page loads the stored language's table before it mounts (main.tsx), so this is for a
  // provider mounted without it: English shows until the table is there.
  useEffect(() => {
    if (!TABLES.has(locale)) void TABLES.load(locale).then(tableArrived);
  }, [locale]);

  // Before paint: the tag picks the CJK glyph forms and the hyphenation of the first frame.
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  // The old language stays shown while the new one's table loads: a switch never flashes English.
  const setLocale = useCallback((code: LocaleCode) => {
    wanted.current = code;
    storeLocale(code);
    if (TABLES.has(code)) {
      setCurrent(code);
      return;
    }
    void TABLES.load(code).then(() => {
      if (wanted.current === code) setCurrent(code);
    });
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ locale, setLocale, t: (key, params) => translate(locale, key, params) }),
    // A new t once a table has arrived, so every view reads it.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `arrivals` counts the tables loaded
    [locale, setLocale, arrivals],
  );

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within I18nProvider");
  return value;
}

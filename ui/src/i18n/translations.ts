import { en, type TranslationTable } from "./en";
import type { LocaleCode } from "./locales";

// Partial by type so that a missing text falls back to English at run time; each table's own file
// and the table test hold it complete.
export type LoadedTable = Partial<TranslationTable>;
export type TableLoaders = Readonly<Record<Exclude<LocaleCode, "en">, () => Promise<LoadedTable>>>;

// English is part of the page: it is the default and every language's fallback. Each other table
// is a chunk of its own, fetched only once its language is in use.
const LOADERS: TableLoaders = {
  ja: () => import("./ja").then((m) => m.ja),
  "zh-CN": () => import("./zh-CN").then((m) => m.zhCN),
  "zh-TW": () => import("./zh-TW").then((m) => m.zhTW),
  ko: () => import("./ko").then((m) => m.ko),
  de: () => import("./de").then((m) => m.de),
  fr: () => import("./fr").then((m) => m.fr),
  es: () => import("./es").then((m) => m.es),
  "pt-BR": () => import("./pt-BR").then((m) => m.ptBR),
  ru: () => import("./ru").then((m) => m.ru),
  pl: () => import("./pl").then((m) => m.pl),
  tr: () => import("./tr").then((m) => m.tr),
  vi: () => import("./vi").then((m) => m.vi),
  id: () => import("./id").then((m) => m.id),
  it: () => import("./it").then((m) => m.it),
  nl: () => import("./nl").then((m) => m.nl),
  uk: () => import("./uk").then((m) => m.uk),
};

export interface TableStore {
  // The tables loaded so far, English always among them.
  readonly tables: Readonly<Partial<Record<LocaleCode, LoadedTable>>>;
  has(code: LocaleCode): boolean;
  // Resolves once the table is there, or once loading it failed: a language without its table shows
  // the English texts, as for any missing text. A failed load is tried again at the next call.
  load(code: LocaleCode): Promise<void>;
}

export function createTableStore(loaders: TableLoaders): TableStore {
  const tables: Partial<Record<LocaleCode, LoadedTable>> = { en };
  const loading = new Map<LocaleCode, Promise<void>>();
  return {
    tables,
    has: (code) => Object.hasOwn(tables, code),
    load(code) {
      if (Object.hasOwn(tables, code)) return Promise.resolve();
      let pending = loading.get(code);
      if (!pending) {
        pending = loaders[code as Exclude<LocaleCode, "en">]().then(
          (table) => {
            tables[code] = table;
          },
          () => undefined,
        );
        pending.finally(() => loading.delete(code));
        loading.set(code, pending);
      }
      return pending;
    },
  };
}

export const TABLES: TableStore = createTableStore(LOADERS);

import { describe, expect, it } from "vitest";
import { en, type TranslationKey } from "./en";
import { fillPlaceholders, translate, translateIn, type TranslationTables } from "./translate";
import type { LocaleCode } from "./locales";
import { createTableStore, TABLES, type TableLoaders } from "./translations";

// translate reads the tables loaded so far; the cases below use these.
await Promise.all((["ja", "de", "fr"] as const).map((code) => TABLES.load(code)));

// Keys that no table holds reach translate only through casts: views can't spell them.
const unknown = (key: string) => key as TranslationKey;

describe("translate", () => {
  const cases: { name: string; locale: LocaleCode; key: TranslationKey; params?: Record<string, string | number>; want: string }[] = [
    { name: "count filled", locale: "en", key: "list.selectedCount", params: { count: 3 }, want: "3 selected" },
    { name: "no params keeps placeholders", locale: "en", key: "list.selectedCount", want: "{count} selected" },
    { name: "zero is a value", locale: "en", key: "list.selectedCount", params: { count: 0 }, want: "0 selected" },
    { name: "missing param stays", locale: "en", key: "app.newMailBody", params: { count: 2 }, want: "2 new message(s) in {email}" },
    { name: "all params", locale: "en", key: "app.newMailBody", params: { count: 2, email: "a@b.c" }, want: "2 new message(s) in a@b.c" },
    { name: "unrelated param ignored", locale: "en", key: "common.save", params: { count: 1 }, want: "Save" },
    { name: "value with braces not rescanned", locale: "en", key: "filters.ruleDesc", params: { field: "{text}", text: "x" }, want: "{text} contains \"x\" → {action}" },
    { name: "replacement patterns taken literally", locale: "en", key: "app.saved", params: { path: "$& $1 $$" }, want: "Saved: $& $1 $$" },
    { name: "Japanese order around placeholders", locale: "ja", key: "app.newMailBody", params: { count: 5, email: "a@b.c" }, want: "a@b.c に 5 件の新着メール" },
    { name: "Japanese quotes", locale: "ja", key: "list.searchResults", params: { query: "請求書" }, want: "「請求書」の検索結果" },
    { name: "unknown key shows the key", locale: "de", key: unknown("nope.missing"), want: "nope.missing" },
    { name: "unknown key with params", locale: "en", key: unknown("nope.{count}"), params: { count: 1 }, want: "nope.1" },
    { name: "prototype member is not a text", locale: "fr", key: unknown("constructor"), want: "constructor" },
    { name: "prototype member in English", locale: "en", key: unknown("toString"), want: "toString" },
    { name: "__proto__ is not a text", locale: "ja", key: unknown("__proto__"), want: "__proto__" },
  ];
  it.each(cases)("$name", ({ locale, key, params, want }) => {
    expect(translate(locale, key, params as never)).toBe(want);
  });
});

describe("fallbacks", () => {
  const tables = {
    en: { "common.save": "Save", "list.selectedCount": "{count} selected" },
    de: { "common.save": "Speichern" },
    fr: {},
  } as unknown as TranslationTables;
  const cases: { name: string; locale: LocaleCode; key: string; want: string }[] = [
    { name: "own language first", locale: "de", key: "common.save", want: "Speichern" },
    { name: "English when the language lacks the key", locale: "de", key: "list.selectedCount", want: "{count} selected" },
    { name: "English for an empty table", locale: "fr", key: "common.save", want: "Save" },
    { name: "English for a language without a table", locale: "ko", key: "common.save", want: "Save" },
    { name: "key when no table has it", locale: "de", key: "common.close", want: "common.close" },
  ];
  it.each(cases)("$name", ({ locale, key, want }) => {
    expect(translateIn(tables, locale, key as TranslationKey)).toBe(want);
  });
});

describe("fillPlaceholders", () => {
  const cases: { text: string; params: Record<string, string | number>; want: string }[] = [
    { text: "{a}{a}", params: { a: 1 }, want: "11" },
    { text: "{a_1} {B2}", params: { a_1: "x", B2: "y" }, want: "x y" },
    { text: "{not valid} {}", params: { "not valid": 1, "": 2 }, want: "{not valid} {}" },
    { text: "{{a}}", params: { a: "b" }, want: "{b}" },
    { text: "{a}", params: { a: 1.5 }, want: "1.5" },
  ];
  it.each(cases)("$text", ({ text, params, want }) => {
    expect(fillPlaceholders(text, params)).toBe(want);
  });
});

it("English table is complete at 205 keys", () => {
  expect(Object.keys(en)).toHaveLength(205);
});

// Checked by `tsc --noEmit`: misspelt keys and placeholder names do not compile.
it("types reject unknown keys and placeholder names", () => {
  // @ts-expect-error a key that the English table lacks
  expect(translate("en", "compose.sendd")).toBe("compose.sendd");
  // @ts-expect-error a placeholder that the text lacks
  expect(translate("en", "list.selectedCount", { total: 1 })).toBe("{count} selected");
  // @ts-expect-error a code outside the menu
  expect(translate("en-US", "common.save")).toBe("Save");
  expect(translate("en", "filters.ruleDesc", { field: "From", text: "x", action: "Star" })).toBe(
    "From contains \"x\" → Star",
  );
});

describe("table store", () => {
  // Loaders that count their calls and fail as long as `failing` says so.
  function store(failing: { count: number }) {
    const calls: string[] = [];
    const loaders = new Proxy({} as TableLoaders, {
      get: (_, code: string) => () => {
        calls.push(code);
        if (failing.count > 0) {
          failing.count--;
          return Promise.reject(new Error("chunk failed"));
        }
        return Promise.resolve({ "common.save": `save-${code}` });
      },
    });
    return { s: createTableStore(loaders), calls };
  }

  it("starts with English alone and fetches a table once, however often it is asked for", async () => {
    const { s, calls } = store({ count: 0 });
    expect(Object.keys(s.tables)).toEqual(["en"]);
    await s.load("en");
    await Promise.all([s.load("de"), s.load("de")]);
    await s.load("de");
    expect(calls).toEqual(["de"]);
    expect(s.has("de")).toBe(true);
    expect(translateIn(s.tables as TranslationTables, "de", "common.save")).toBe("save-de");
  });

  it("a failed fetch resolves without the table, reads as English, and is tried again next time", async () => {
    const { s, calls } = store({ count: 1 });
    await expect(s.load("ja")).resolves.toBeUndefined();
    expect(s.has("ja")).toBe(false);
    expect(translateIn(s.tables as TranslationTables, "ja", "common.save")).toBe("Save");
    await s.load("ja");
    expect(calls).toEqual(["ja", "ja"]);
    expect(translateIn(s.tables as TranslationTables, "ja", "common.save")).toBe("save-ja");
  });
});

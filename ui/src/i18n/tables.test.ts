import { describe, expect, it } from "vitest";
import { en, type TranslationKey } from "./en";
import { LOCALES, type LocaleCode } from "./locales";
import { TABLES, type LoadedTable } from "./translations";

const englishKeys = Object.keys(en).sort();
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
// A leading emoji of the English text is part of the text in every language.
const leadingSymbol = (text: string) => /^\p{Extended_Pictographic}\uFE0F?/u.exec(text)?.[0];
const others = LOCALES.filter((l) => l.code !== "en");

// Every table as the page loads it, through the chunk loader of its language.
const TRANSLATIONS = TABLES.tables as Record<LocaleCode, LoadedTable>;
await Promise.all(LOCALES.map((l) => TABLES.load(l.code)));

it("has one table per language of the menu, and no other", () => {
  expect(Object.keys(TRANSLATIONS).sort()).toEqual(LOCALES.map((l) => l.code).sort());
  expect(new Set(LOCALES.map((l) => l.code)).size).toBe(17);
});

it("keys are group.camelCase", () => {
  for (const key of englishKeys) expect(key).toMatch(/^[a-z]+\.[a-z][A-Za-z0-9]*$/);
});

describe.each(others)("$code table", ({ code }) => {
  const table = TRANSLATIONS[code] as Record<string, unknown>;

  it("holds exactly the English keys", () => {
    expect(Object.keys(table).sort()).toEqual(englishKeys);
  });

  it("holds the English placeholders and leading emoji, with non-empty plain text", () => {
    for (const key of englishKeys as TranslationKey[]) {
      const text = table[key];
      expect(typeof text, key).toBe("string");
      expect((text as string).trim(), key).not.toBe("");
      expect(text, key).not.toMatch(/<[a-z/]/i);
      expect({ key, names: placeholders(text as string) }).toEqual({ key, names: placeholders(en[key]) });
      const symbol = leadingSymbol(en[key]);
      if (symbol) expect((text as string).startsWith(symbol), `${key} starts with ${symbol}`).toBe(true);
    }
  });

  // A table left as a copy of English would pass every check above.
  it("is written in its own language", () => {
    const same = englishKeys.filter((k) => table[k] === en[k as TranslationKey]);
    expect(same.length, same.join(", ")).toBeLessThanOrEqual(12);
  });
});

describe("given Japanese texts", () => {
  const given: [TranslationKey, string][] = [
    ["common.noSubject", "(件名なし)"],
    ["folder.inbox", "受信トレイ"],
    ["mv.spam", "迷惑"],
    ["list.searchResults", "「{query}」の検索結果"],
    ["list.selectedCount", "{count} 件選択"],
    ["filters.contains", "に"],
    ["filters.ruleDesc", "{field} に「{text}」→ {action}"],
    ["compose.deleteTemplateConfirm", "テンプレート「{name}」を削除しますか？"],
    ["setup.appPwTitle", "{provider} は「アプリパスワード」で接続します"],
    ["mcp.portHint", "空欄なら自動割り当て。固定したい場合のみ 1024〜65535 を指定。"],
    ["app.newMailBody", "{email} に {count} 件の新着メール"],
    ["app.deleteFolderConfirm", "フォルダ「{label}」を削除しますか？（中のメールも削除されます）"],
    ["app.quoteHeader", "----- {date} {from} さんは書きました -----"],
    ["updater.available", "更新があります: v{version}"],
  ];
  it.each(given)("%s", (key, text) => {
    expect(TRANSLATIONS.ja[key]).toBe(text);
  });
});

it("English texts keep their typographic characters", () => {
  const cases: [TranslationKey, string][] = [
    ["common.loading", "…"],
    ["mv.saveHint", " — "],
    ["mcp.portHint", "1024–65535"],
    ["filters.ruleDesc", " → "],
    ["mcpcap.c7", "✉️ "],
    ["mcpcap.boundary", "🛡️ "],
  ];
  for (const [key, part] of cases) expect(en[key], key).toContain(part);
});

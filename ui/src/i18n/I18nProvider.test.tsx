import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, LOCALE_STORAGE_KEY, useI18n, type I18nValue } from "./I18nProvider";
import type { LocaleCode } from "./locales";
import { TABLES } from "./translations";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root | undefined;
let seen: I18nValue | undefined;

function Probe() {
  seen = useI18n();
  return <span data-locale={seen.locale}>{seen.t("compose.saveDraft")}</span>;
}

function mount(children = <Probe />) {
  root = createRoot(container);
  act(() => root!.render(<I18nProvider>{children}</I18nProvider>));
}

// Chooses a language and waits until its table, which the provider waits for too, has arrived.
async function choose(code: LocaleCode) {
  await act(async () => {
    seen!.setLocale(code);
    await TABLES.load(code);
  });
}

function unmount() {
  act(() => root?.unmount());
  root = undefined;
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("lang");
  container = document.createElement("div");
  document.body.append(container);
  seen = undefined;
});

afterEach(() => {
  unmount();
  container.remove();
  vi.restoreAllMocks();
});

describe("starting language", () => {
  const cases: { stored: string | null; want: string }[] = [
    { stored: null, want: "en" },
    { stored: "", want: "en" },
    { stored: "ja", want: "ja" },
    { stored: "pt-BR", want: "pt-BR" },
    { stored: "uk", want: "uk" },
    { stored: "JA", want: "en" },
    { stored: "pt-br", want: "en" },
    { stored: "en-US", want: "en" },
    { stored: "zh", want: "en" },
    { stored: " de", want: "en" },
    { stored: "\"de\"", want: "en" },
    { stored: "constructor", want: "en" },
  ];
  it.each(cases)("stored $stored starts in $want", ({ stored, want }) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    mount();
    expect(seen?.locale).toBe(want);
    expect(document.documentElement.lang).toBe(want);
  });

  it("ignores the browser's language", () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("fr-FR");
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["fr-FR", "fr"]);
    mount();
    expect(seen?.locale).toBe("en");
  });

  it("starts in English when the storage refuses to be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    mount();
    expect(seen?.locale).toBe("en");
    expect(container.textContent).toBe("Save draft");
  });
});

describe("setLocale", () => {
  it("switches texts and the lang attribute, stores the choice, and the next start keeps it", async () => {
    mount();
    expect(container.textContent).toBe("Save draft");
    await choose("de");
    expect(seen?.locale).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("de");
    expect(container.textContent).not.toBe("Save draft");
    const german = container.textContent;
    unmount();
    mount();
    expect(seen?.locale).toBe("de");
    expect(container.textContent).toBe(german);
  });

  it("gives a new t with each language", async () => {
    mount();
    const first = seen!.t;
    await choose("ja");
    expect(seen!.t).not.toBe(first);
    expect(seen!.t("folder.inbox")).toBe("受信トレイ");
  });

  it("keeps the language for the page when the storage refuses the write", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    mount();
    await choose("fr");
    expect(seen?.locale).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
  });
});

// Each table but English is fetched when its language is first used; each case takes a language
// that no other case of this file has loaded.
describe("tables that arrive later", () => {
  it("keeps the old language shown until the new one's table is there", async () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, "de");
    await TABLES.load("de");
    mount();
    const german = container.textContent;
    expect(german).not.toBe("Save draft");
    act(() => seen!.setLocale("vi"));
    expect(TABLES.has("vi")).toBe(false);
    // Meanwhile: German texts and tag, never the English fallback; the choice is already stored.
    expect(container.textContent).toBe(german);
    expect(document.documentElement.lang).toBe("de");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("vi");
    await act(() => TABLES.load("vi"));
    expect(seen?.locale).toBe("vi");
    expect(document.documentElement.lang).toBe("vi");
    expect(container.textContent).not.toBe(german);
    expect(container.textContent).not.toBe("Save draft");
  });

  it("a later choice wins over a table that arrives after it", async () => {
    mount();
    act(() => seen!.setLocale("pl"));
    act(() => seen!.setLocale("en"));
    expect(seen?.locale).toBe("en");
    await act(() => TABLES.load("pl"));
    expect(seen?.locale).toBe("en");
    expect(container.textContent).toBe("Save draft");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("en");
  });

  it("mounted before the stored language's table, shows its texts once the table arrives", async () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, "tr");
    mount();
    expect(seen?.locale).toBe("tr");
    expect(document.documentElement.lang).toBe("tr");
    await act(() => TABLES.load("tr"));
    expect(container.textContent).toBe(TABLES.tables.tr?.["compose.saveDraft"]);
    expect(container.textContent).not.toBe("Save draft");
  });
});

it("useI18n outside a provider throws", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  function Bare() {
    useI18n();
    return null;
  }
  root = createRoot(container);
  expect(() => act(() => root!.render(<Bare />))).toThrow("useI18n must be used within I18nProvider");
});

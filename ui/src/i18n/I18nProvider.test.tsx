import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, LOCALE_STORAGE_KEY, useI18n, type I18nValue } from "./I18nProvider";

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
  it("switches texts and the lang attribute, stores the choice, and the next start keeps it", () => {
    mount();
    expect(container.textContent).toBe("Save draft");
    act(() => seen!.setLocale("de"));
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

  it("gives a new t with each language", () => {
    mount();
    const first = seen!.t;
    act(() => seen!.setLocale("ja"));
    expect(seen!.t).not.toBe(first);
    expect(seen!.t("folder.inbox")).toBe("受信トレイ");
  });

  it("keeps the language for the page when the storage refuses the write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    mount();
    act(() => seen!.setLocale("fr"));
    expect(seen?.locale).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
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

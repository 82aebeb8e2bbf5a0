import { describe, expect, it, vi } from "vitest";
import type { FilterRule } from "../stores";
import { applyRules, decidingRule, rule_matches } from "./rules";

const msg = (subject: string, from_name: string, from_addr: string) => ({ subject, from_name, from_addr });
const rule = (over: Partial<FilterRule>): FilterRule => ({ field: "subject", contains: "x", action: "read", id: "r", ...over });

describe("rule_matches", () => {
  it.each([
    ["subject, capital rule text, lower-case subject", rule({ contains: "Invoice" }), msg("your invoice is here", "A", "a@x"), true],
    ["subject, capital rule text, upper-case subject", rule({ contains: "Invoice" }), msg("INVOICE 42", "A", "a@x"), true],
    ["subject rule ignores the sender's name", rule({ contains: "Invoice" }), msg("hello", "Invoice Dept", "a@x"), false],
    ["from matches the address in any case", rule({ field: "from", contains: "news@" }), msg("s", "Shop", "NEWS@shop.example"), true],
    ["from matches the display name", rule({ field: "from", contains: "shop" }), msg("s", "The Shop", "n@x.example"), true],
    ["from text may run from the name into the address", rule({ field: "from", contains: "shop n@" }), msg("s", "The Shop", "n@x"), true],
    ["empty name leaves the leading space", rule({ field: "from", contains: " n@x" }), msg("s", "", "n@x"), true],
    ["from rule ignores the subject", rule({ field: "from", contains: "sale" }), msg("sale!", "Bob", "b@x"), false],
    ["an unknown field searches the subject", rule({ field: "other" as "from", contains: "sale" }), msg("sale!", "Bob", "b@x"), true],
    ["a rule of only spaces matches nothing", rule({ contains: "   " }), msg("   spaced   ", "A", "a@x"), false],
    ["the rule text is trimmed", rule({ contains: "  sale  " }), msg("big sale now", "A", "a@x"), true],
    ["full Unicode lower-casing", rule({ contains: "ÄRGER" }), msg("viel ärger", "A", "a@x"), true],
    ["not a substring", rule({ contains: "invoices" }), msg("invoice", "A", "a@x"), false],
  ])("%s", (_name, r, m, expected) => {
    expect(rule_matches(r, m)).toBe(expected);
  });

  it("the first matching rule in stored order decides", () => {
    const rules = [rule({ id: "a", contains: "zzz" }), rule({ id: "b", contains: "sale", action: "star" }), rule({ id: "c", contains: "sale" })];
    expect(decidingRule(rules, msg("sale", "", ""))?.id).toBe("b");
    expect(decidingRule(rules, msg("other", "", ""))).toBeUndefined();
  });
});

describe("applyRules", () => {
  const rows = [
    { uid: 1, ...msg("sale one", "", "") },
    { uid: 2, ...msg("nothing", "", "") },
    { uid: 3, ...msg("sale three", "", "") },
    { uid: 4, ...msg("sale four", "", "") },
  ];

  it("runs one row after another in list order; a failure is reported, not counted, and the rest still run", async () => {
    const order: string[] = [];
    let inFlight = 0;
    const onError = vi.fn();
    const count = await applyRules([rule({ contains: "sale" })], rows, {
      sourceOf: () => "src",
      run: async (_r, _s, row) => {
        inFlight++;
        expect(inFlight).toBe(1);
        order.push(`start ${row.uid}`);
        await Promise.resolve();
        inFlight--;
        if (row.uid === 3) throw "サーバーエラー";
      },
      onError,
    });
    expect(order).toEqual(["start 1", "start 3", "start 4"]);
    expect(onError).toHaveBeenCalledWith("サーバーエラー");
    expect(count).toBe(2);
  });

  it("a move without target counts without a call; a row without source is passed over", async () => {
    const run = vi.fn(async () => null);
    const count = await applyRules([rule({ contains: "sale", action: "move" })], rows, {
      sourceOf: (row) => (row.uid === 4 ? null : "src"),
      run,
      onError: vi.fn(),
    });
    expect(run).not.toHaveBeenCalled();
    expect(count).toBe(2);
  });
});

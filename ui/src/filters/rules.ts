// Filter rules: which rule decides for a message, and running the rules over the loaded rows.
import type { FilterAction, FilterRule } from "../stores/filters";
import type { TranslationKey } from "../i18n";

export const ACTION_LABEL_KEYS: Record<FilterAction, TranslationKey> = {
  read: "filters.actionRead",
  star: "filters.actionStar",
  trash: "filters.actionTrash",
  move: "filters.actionMove",
};

interface Searchable {
  subject: string;
  from_name: string;
  from_addr: string;
}

// Case-blind substring match; the space between name and address belongs to the searched text.
export function rule_matches(rule: Pick<FilterRule, "field" | "contains">, m: Searchable): boolean {
  const needle = rule.contains.toLowerCase().trim();
  if (needle === "") return false;
  const hay = rule.field === "from" ? `${m.from_name} ${m.from_addr}` : m.subject;
  return hay.toLowerCase().includes(needle);
}

// The first rule in stored order that matches, if any.
export const decidingRule = (rules: readonly FilterRule[], m: Searchable): FilterRule | undefined =>
  rules.find((r) => rule_matches(r, m));

export interface RuleRunner<Row, Source> {
  sourceOf(row: Row): Source | null;
  // One command per row; a rejection is that row's failure.
  run(rule: FilterRule, source: Source, row: Row): Promise<unknown>;
  onError(e: unknown): void;
}

// Runs rows one after another in list order; returns how many were handled without failure.
export async function applyRules<Row extends Searchable, Source>(
  rules: readonly FilterRule[],
  rows: readonly Row[],
  r: RuleRunner<Row, Source>,
): Promise<number> {
  let done = 0;
  for (const row of [...rows]) {
    const rule = decidingRule(rules, row);
    if (!rule) continue;
    const source = r.sourceOf(row);
    if (!source) continue;
    // A move without a target counts without a call.
    if (rule.action === "move" && !rule.target) {
      done++;
      continue;
    }
    try {
      await r.run(rule, source, row);
      done++;
    } catch (e) {
      r.onError(e);
    }
  }
  return done;
}

// Applying the stored rules to the rows of the open folder, one row at a time.
import { useCallback } from "react";
import { move_message, move_to_trash, set_flagged, set_seen } from "../api";
import type { AccountConfig } from "../commands";
import { load_filters, type FilterRule } from "../stores";
import { rowSource, type ListRow, type RowSource } from "../view/rows";
import { applyRules } from "./rules";

export function runRule(rule: FilterRule, s: RowSource, row: ListRow): Promise<unknown> {
  if (rule.action === "read") return set_seen(s.account, s.folder, row.uid, true);
  if (rule.action === "star") return set_flagged(s.account, s.folder, row.uid, true);
  if (rule.action === "trash") return move_to_trash(s.account, s.folder, row.uid);
  return move_message(s.account, s.folder, row.uid, rule.target ?? "");
}

export interface FiltersDeps {
  current: () => { accounts: AccountConfig[]; activeAccount: AccountConfig | null; selectedFolder: string | null };
  messages: ListRow[];
  close: () => void;
  reloadList: () => void;
  report: (e: unknown) => void;
  showToast: (text: string) => void;
  appliedText: (count: number) => string;
}

export function useFilters(d: FiltersDeps) {
  const { current, messages, close, reloadList, report, showToast, appliedText } = d;
  const onApply = useCallback(async () => {
    const { accounts, activeAccount, selectedFolder } = current();
    if (!activeAccount || selectedFolder === null) return;
    const rules = load_filters();
    if (rules.length === 0) return close();
    const count = await applyRules(rules, messages, {
      sourceOf: (row) => rowSource(row, accounts, activeAccount, selectedFolder),
      run: runRule,
      onError: report,
    });
    close();
    reloadList();
    showToast(appliedText(count));
  }, [current, messages, close, reloadList, report, showToast, appliedText]);
  return { onApply };
}

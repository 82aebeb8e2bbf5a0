// Applying the stored rules to the rows of the open folder, one row at a time; one run at a time.
import { move_message, move_to_trash, set_flagged, set_seen } from "../api";
import { useI18n } from "../i18n";
import { load_filters, type FilterRule } from "../stores";
import { rowSource, type ListRow, type RowSource } from "../state/rows";
import type { ViewArea } from "../state/appState";
import type { Loaders } from "../state/loaders";
import { applyRules } from "./rules";

export function runRule(rule: FilterRule, s: RowSource, row: ListRow): Promise<unknown> {
  if (rule.action === "read") return set_seen(s.account, s.folder, row.uid, true);
  if (rule.action === "star") return set_flagged(s.account, s.folder, row.uid, true);
  if (rule.action === "trash") return move_to_trash(s.account, s.folder, row.uid);
  return move_message(s.account, s.folder, row.uid, rule.target ?? "");
}

export function useFilters({ state, dispatch }: ViewArea, mailbox: Pick<Loaders, "report" | "reloadList">) {
  const { t } = useI18n();
  const { accounts, activeAccount, selectedFolder, list, running } = state;
  const close = () => dispatch({ type: "filtersShown", open: false });
  const onApply = async () => {
    if (!activeAccount || selectedFolder === null || running.filters) return;
    const rules = load_filters();
    if (rules.length === 0) return close();
    dispatch({ type: "runStarted", run: "filters" });
    const count = await applyRules(rules, list.rows, {
      sourceOf: (row) => rowSource(row, accounts, activeAccount, selectedFolder),
      run: runRule,
      onError: mailbox.report,
    });
    dispatch({ type: "runEnded", run: "filters" });
    close();
    mailbox.reloadList();
    dispatch({ type: "toastShown", text: t("app.rulesApplied", { count }) });
  };
  return { onApply, applying: running.filters };
}

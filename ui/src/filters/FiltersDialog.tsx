// The modal dialog that lists, adds and deletes filter rules and asks for them to be applied.
import { useState } from "react";
import type { FolderInfo } from "../commands";
import { useI18n } from "../i18n";
import { errorText } from "../kit/failure";
import { add_filter, load_filters, remove_filter, type FilterAction, type FilterField, type FilterRule } from "../stores";
import { ACTION_LABEL_KEYS } from "./rules";
import { Modal, ModalClose } from "../kit/Modal";
import "./filters.css";

export interface FiltersDialogProps {
  folders: FolderInfo[];
  // The rules are being applied: Apply waits until the run has ended.
  applying?: boolean;
  onClose: () => void;
  onApply: () => void;
  // A rule the storage refused to write: its text goes to the view's banner.
  onFailed?: (error: string) => void;
}

export function FiltersDialog({ folders, applying = false, onClose, onApply, onFailed }: FiltersDialogProps) {
  const { t } = useI18n();
  const [rules, setRules] = useState<FilterRule[]>(load_filters);
  const [field, setField] = useState<FilterField>("from");
  const [typed, setTyped] = useState("");
  const [action, setAction] = useState<FilterAction>("read");
  const [target, setTarget] = useState("");
  const targets = folders.filter((f) => f.selectable);

  const add = () => {
    const contains = typed.trim();
    if (contains === "") return;
    if (action === "move" && target === "") return;
    if (!stored(() => setRules(add_filter(field, contains, action, action === "move" ? target : undefined)))) return;
    setTyped("");
  };

  // False when the storage refused the write; the typed text then stays.
  const stored = (write: () => void): boolean => {
    try {
      write();
      return true;
    } catch (e) {
      onFailed?.(errorText(e));
      return false;
    }
  };

  const describe = (r: FilterRule) =>
    t("filters.ruleDesc", {
      field: r.field === "from" ? t("filters.from") : t("filters.subject"),
      text: r.contains,
      action: t(ACTION_LABEL_KEYS[r.action] ?? "filters.actionRead"),
    }) + (r.action === "move" && r.target ? `（${r.target}）` : "");


  return (
    <Modal className="setup filters-dialog" label={t("filters.title")} onDismiss={onClose}>
      <div className="setup-header">
        <h2>{"🧹 " + t("filters.title")}</h2>
        <ModalClose onClose={onClose} />
      </div>
      <div className="modal-body setup-body">
        <div className="setup-hint">{t("filters.hint")}</div>
        {rules.length === 0 && <div className="mcp-empty">{t("filters.none")}</div>}
        {rules.map((r) => (
          <div className="filter-row" key={r.id}>
            <span className="filter-desc">{describe(r)}</span>
            <button type="button" className="filter-del" onClick={() => stored(() => setRules(remove_filter(r.id)))}>
              {t("common.delete")}
            </button>
          </div>
        ))}
        <div className="filter-form">
          <select name="field" aria-label={t("filters.fieldLabel")} value={field} onChange={(e) => setField(e.target.value as FilterField)}>
            <option value="from">{t("filters.from")}</option>
            <option value="subject">{t("filters.subject")}</option>
          </select>
          <span>{t("filters.contains")}</span>
          <input
            type="text"
            value={typed}
            placeholder={t("filters.containsPlaceholder")}
            aria-label={t("filters.containsPlaceholder")}
            onChange={(e) => setTyped(e.target.value)}
          />
          <span>→</span>
          <select name="action" aria-label={t("filters.actionLabel")} value={action} onChange={(e) => setAction(e.target.value as FilterAction)}>
            <option value="read">{t("filters.optRead")}</option>
            <option value="star">{t("filters.optStar")}</option>
            <option value="trash">{t("filters.optTrash")}</option>
            <option value="move">{t("filters.optMove")}</option>
          </select>
          {action === "move" && (
            <select name="target" aria-label={t("filters.selectFolder")} value={target} onChange={(e) => setTarget(e.target.value)}>
              <option value="">{t("filters.selectFolder")}</option>
              {targets.map((f) => (
                <option key={f.name} value={f.name}>
                  {f.display_name}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="save-btn" onClick={add}>
            {t("common.add")}
          </button>
        </div>
      </div>
      <div className="setup-footer">
        <div className="setup-footer-right">
          <button type="button" className="save-btn" disabled={applying} onClick={() => onApply()}>
            {t("filters.applyCurrent")}
          </button>
        </div>
      </div>
    </Modal>
  );
}

// Filter rules, oldest first.
import { KEYS, fits, newId, readList, removeById, write } from "./storage";

export type FilterField = "from" | "subject";
export type FilterAction = "read" | "star" | "trash" | "move";

export interface FilterRule {
  field: FilterField;
  contains: string;
  action: FilterAction;
  // Present only when `action` is "move".
  target?: string;
  id: string;
}

const isRule = (v: unknown) => fits(v, { field: "string", contains: "string", action: "string", id: "string" });

export function load_filters(): FilterRule[] {
  return readList<FilterRule>(KEYS.filters, isRule);
}

// Appends the rule with a new id after its fields; `target` is kept only for "move".
export function add_filter(field: FilterField, contains: string, action: FilterAction, target?: string): FilterRule[] {
  const rule: FilterRule =
    action === "move" ? { field, contains, action, target: target ?? "", id: newId() } : { field, contains, action, id: newId() };
  const list = [...load_filters(), rule];
  write(KEYS.filters, list);
  return list;
}

export function remove_filter(id: string): FilterRule[] {
  return removeById(KEYS.filters, load_filters(), id);
}

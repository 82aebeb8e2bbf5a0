// Composer templates, oldest first.
import { KEYS, fits, newId, readList, removeById, write } from "./storage";

export interface MessageTemplate {
  id: string;
  name: string;
  body: string;
}

const isTemplate = (v: unknown) => fits(v, { id: "string", name: "string", body: "string" });

export function load_templates(): MessageTemplate[] {
  return readList<MessageTemplate>(KEYS.templates, isTemplate);
}

export function add_template(name: string, body: string): MessageTemplate[] {
  const list = [...load_templates(), { id: newId(), name, body }];
  write(KEYS.templates, list);
  return list;
}

export function remove_template(id: string): MessageTemplate[] {
  return removeById(KEYS.templates, load_templates(), id);
}

// Addresses learned from incoming mail, keyed by the lower-cased address.
import { KEYS, fits, readMap, write } from "./storage";

export interface Contact {
  email: string;
  name: string;
}

export interface Sender {
  address: string;
  name?: string | null;
}

const isContact = (v: unknown) => fits(v, { email: "string", name: "string" });

export function load_contacts(): Record<string, Contact> {
  return readMap<Contact>(KEYS.contacts, isContact);
}

// By name, or by address where the name is empty, in the default locale-aware order.
export function contact_list(): Contact[] {
  const sortKey = (c: Contact) => c.name || c.email;
  return Object.values(load_contacts()).sort((a, b) => sortKey(a).localeCompare(sortKey(b)));
}

// Learns new addresses and missing names; the first-seen letter case of an address is kept.
export function merge_contacts(senders: Sender[]): void {
  const map = load_contacts();
  let changed = false;
  for (const s of senders) {
    const email = typeof s.address === "string" ? s.address.trim() : "";
    if (!email || !email.includes("@")) continue;
    const key = email.toLowerCase();
    const name = typeof s.name === "string" ? s.name.trim() : "";
    const known = map[key];
    if (known) {
      if (name && !known.name) {
        map[key] = { ...known, name };
        changed = true;
      }
    } else {
      map[key] = { email, name };
      changed = true;
    }
  }
  if (changed) write(KEYS.contacts, map);
}

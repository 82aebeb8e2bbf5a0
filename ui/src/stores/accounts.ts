// The account list, in insertion order. No password or access token ever reaches storage.
import type { AccountConfig } from "../commands";
import { KEYS, fits, readList, write } from "./storage";

const ACCOUNT = {
  id: "string",
  email: "string",
  username: "string",
  imap_host: "string",
  imap_port: "number",
  smtp_host: "string",
  smtp_port: "number",
} as const;

const isAccount = (v: unknown) => fits(v, ACCOUNT);

// The form written: `password` emptied in place (or added, empty, at the end), `access_token` gone.
function stored(a: AccountConfig): AccountConfig {
  const copy: AccountConfig = { ...a, password: "" };
  delete copy.access_token;
  return copy;
}

function writeAccounts(list: AccountConfig[]): AccountConfig[] {
  const out = list.map(stored);
  write(KEYS.accounts, out);
  return out;
}

export function load_accounts(): AccountConfig[] {
  return readList<AccountConfig>(KEYS.accounts, isAccount);
}

// Replaces the entry with the same id in place, else appends; returns the list as stored.
export function save_account(account: AccountConfig): AccountConfig[] {
  const list = load_accounts();
  const at = list.findIndex((a) => a.id === account.id);
  if (at >= 0) list[at] = account;
  else list.push(account);
  return writeAccounts(list);
}

export function remove_account(id: string): AccountConfig[] {
  return writeAccounts(load_accounts().filter((a) => a.id !== id));
}

// Saving and removing accounts from the setup view.
import { useRef } from "react";
import { delete_account_secret, set_account_secret } from "../api";
import type { AccountConfig } from "../commands";
import { remove_account, save_account } from "../stores";
import type { ViewArea } from "../state/appState";
import { ignore } from "../kit/failure";
import type { Loaders } from "../state/loaders";

export function useAccounts({ state, dispatch }: ViewArea, mailbox: Pick<Loaders, "report" | "loadAccountFolders" | "activate">) {
  // A save runs: a second press of Save while the password is being stored starts nothing.
  const saving = useRef(false);
  const onSave = async (account: AccountConfig) => {
    if (saving.current) return;
    saving.current = true;
    try {
      await save(account);
    } finally {
      saving.current = false;
    }
  };
  const save = async (account: AccountConfig) => {
    if (account.password !== "") {
      try {
        await set_account_secret(account.id, account.password);
      } catch (e) {
        mailbox.report(e);
        return;
      }
    }
    const isNew = !state.accounts.some((a) => a.id === account.id);
    let accounts: AccountConfig[];
    try {
      accounts = save_account(account);
    } catch (e) {
      // The storage refused it: the form stays open with what was typed.
      mailbox.report(e);
      return;
    }
    const stored = accounts.find((a) => a.id === account.id) ?? { ...account, password: "" };
    dispatch({ type: "accountSaved", accounts, account: stored, isNew });
    mailbox.loadAccountFolders(stored, true);
    mailbox.activate();
  };

  const onRemove = () => {
    const gone = state.setup.editing;
    if (!gone) return;
    delete_account_secret(gone.id).catch(ignore);
    let accounts: AccountConfig[];
    try {
      accounts = remove_account(gone.id);
    } catch (e) {
      mailbox.report(e);
      return;
    }
    dispatch({ type: "accountRemoved", accounts, id: gone.id });
    mailbox.activate();
  };

  return { onSave, onRemove };
}

// Saving and removing accounts from the setup view.
import { delete_account_secret, set_account_secret } from "../api";
import type { AccountConfig } from "../commands";
import { remove_account, save_account } from "../stores";
import type { ViewArea } from "../view/appState";
import { ignore, type Mailbox } from "../view/useMailbox";

export function useAccounts({ state, dispatch }: ViewArea, mailbox: Pick<Mailbox, "report" | "loadAccountFolders">) {
  const onSave = async (account: AccountConfig) => {
    if (account.password !== "") {
      try {
        await set_account_secret(account.id, account.password);
      } catch (e) {
        mailbox.report(e);
        return;
      }
    }
    const isNew = !state.accounts.some((a) => a.id === account.id);
    const accounts = save_account(account);
    const stored = accounts.find((a) => a.id === account.id) ?? { ...account, password: "" };
    dispatch({ type: "accountSaved", accounts, account: stored, isNew });
    mailbox.loadAccountFolders(stored, true);
  };

  const onRemove = () => {
    const gone = state.setup.editing;
    if (!gone) return;
    delete_account_secret(gone.id).catch(ignore);
    dispatch({ type: "accountRemoved", accounts: remove_account(gone.id), id: gone.id });
  };

  return { onSave, onRemove };
}

// The sidebar's folder actions: creating, renaming and deleting folders, and opening account blocks
// and folder groups.
import { create_folder, delete_folder, rename_folder } from "../api";
import type { AccountConfig } from "../commands";
import { useI18n } from "../i18n";
import { askConfirm, askText } from "../kit/dialogs";
import type { ViewArea } from "../state/appState";
import type { Loaders } from "../state/loaders";
import { folderNameAnswer, renamedFolderName, treeDelimiter } from "./folderTree";

export function useFolderActions(
  { state, dispatch, latest }: ViewArea,
  mailbox: Pick<Loaders, "report" | "loadAccountFolders" | "openFolder" | "activate">,
) {
  const { t } = useI18n();
  const { report, loadAccountFolders, openFolder } = mailbox;

  const onCreateFolder = async (account: AccountConfig) => {
    const name = folderNameAnswer(await askText(t("app.newFolderPrompt"), ""));
    if (name === null) return;
    create_folder(account, name).then(() => {
      loadAccountFolders(account, true);
      dispatch({ type: "toastShown", text: t("app.folderCreated", { name }) });
    }, report);
  };

  const onRenameFolder = async (account: AccountConfig, name: string, label: string) => {
    const answer = folderNameAnswer(await askText(t("app.renameFolderPrompt"), label), label);
    if (answer === null) return;
    const folders = state.foldersByAccount[account.id] ?? [];
    const display = folders.find((f) => f.name === name)?.display_name ?? name;
    const delimiter = treeDelimiter(folders);
    const to = renamedFolderName(display, delimiter, answer);
    // The open folder, or one inside the renamed one, by its shown name after the rename.
    const open = state.activeAccount?.id === account.id ? state.selectedFolder : null;
    const openDisplay = open === null ? null : (folders.find((f) => f.name === open)?.display_name ?? open);
    const openAfter =
      openDisplay === display ? to : openDisplay?.startsWith(display + delimiter) ? to + openDisplay.slice(display.length) : null;
    rename_folder(account, name, to).then(
      () =>
        void loadAccountFolders(account, true).then((list) => {
          // The open view follows the rename: the server's name for it is in the new list.
          const renamed = openAfter === null ? undefined : list?.find((f) => f.display_name === openAfter);
          const now = latest();
          if (open === null || !renamed || now.activeAccount?.id !== account.id || now.selectedFolder !== open) return;
          if (now.unified) dispatch({ type: "folderRenamed", accountId: account.id, from: open, to: renamed.name });
          else openFolder(now.activeAccount, renamed.name);
        }),
      report,
    );
  };

  const onDeleteFolder = async (account: AccountConfig, name: string, label: string) => {
    if (!(await askConfirm(t("app.deleteFolderConfirm", { label })))) return;
    delete_folder(account, name).then(() => {
      loadAccountFolders(account, true);
      dispatch({ type: "folderDeleted", accountId: account.id, name });
      // The open folder gone, the account opens on its inbox.
      mailbox.activate();
    }, report);
  };

  const onToggleAccount = (account: AccountConfig) => {
    const open = state.expandedAccounts[account.id] !== true;
    dispatch({ type: "accountToggled", accountId: account.id, open });
    if (open) loadAccountFolders(account, false);
  };

  const onToggleGroup = (accountId: string, nodeName: string) => dispatch({ type: "groupToggled", key: `${accountId}:${nodeName}` });

  return {
    onCreateFolder: (a: AccountConfig) => void onCreateFolder(a),
    onRenameFolder: (a: AccountConfig, n: string, l: string) => void onRenameFolder(a, n, l),
    onDeleteFolder: (a: AccountConfig, n: string, l: string) => void onDeleteFolder(a, n, l),
    onToggleAccount,
    onToggleGroup,
  };
}

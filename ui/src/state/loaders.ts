// What the areas may ask of the loaders above them: the areas stand below the hook that loads.
import type { AccountConfig, FolderInfo } from "../commands";

export interface Loaders {
  report(e: unknown): void;
  loadAccountFolders(account: AccountConfig, force: boolean): Promise<FolderInfo[] | null>;
  refreshUnreadCounts(account: AccountConfig): void;
  reloadList(): void;
  // Opens the folder, making its account active first, and loads its rows.
  openFolder(account: AccountConfig, name: string): void;
}

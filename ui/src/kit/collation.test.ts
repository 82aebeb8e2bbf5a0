import { afterEach, describe, expect, it, vi } from "vitest";

describe("the shared collation", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.resetModules();
  });

  it("is built on the first comparison, once for the folder tree and the message list together", async () => {
    const made = vi.spyOn(Intl, "Collator");
    vi.resetModules();
    const { buildFolderTree } = await import("../folders/folderTree");
    const { sortRows } = await import("../messages/listLogic");
    expect(made).not.toHaveBeenCalled();

    const folder = (name: string) => ({ name, display_name: name, delimiter: "/", selectable: true });
    expect(buildFolderTree([folder("Zeta"), folder("Émile"), folder("alpha")]).map((n) => n.label)).toEqual([
      "alpha",
      "Émile",
      "Zeta",
    ]);
    const row = (uid: number, from_name: string) => ({ uid, subject: "", from_name, from_addr: "", date: "", seen: true, flagged: false });
    expect(sortRows([row(1, "zoe"), row(2, "Ärni"), row(3, "bea")], "sender").map((r) => r.uid)).toEqual([2, 3, 1]);
    expect(made).toHaveBeenCalledTimes(1);
  });
});

import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { row } from "../test/fakeCore";
import type { ListRow } from "../state/rows";
import { listProps, showList } from "../test/listFixture";

afterEach(cleanup);

const subjects = () => Array.from(document.querySelectorAll(".msg-subject-text")).map((e) => e.textContent);

describe("MessageList", () => {
  it("a star and a tick box never open the row; the row opens with its key", () => {
    const p = listProps({ messages: [{ ...row(7, "Seven"), account_id: "acc", account_email: "a@example.org" }] });
    showList(p);
    fireEvent.click(screen.getByTitle("Add star"));
    expect(p.onToggleStar).toHaveBeenCalledWith("acc/7", true);
    fireEvent.click(document.querySelector(".msg-check")!);
    expect(p.onToggleChecked).toHaveBeenCalledWith("acc/7");
    expect(p.onSelect).not.toHaveBeenCalled();
    expect(document.querySelector(".msg-account-tag")?.textContent).toBe("a@example.org");
    fireEvent.click(document.querySelector(".msg-row")!);
    expect(p.onSelect).toHaveBeenCalledWith("acc/7");
  });

  it("sorts by the chosen order without touching the given rows", () => {
    const p = listProps();
    showList(p);
    expect(subjects()).toEqual(["Re: Hello", "Other", "Hello"]);
    fireEvent.change(document.querySelector(".sort-select")!, { target: { value: "oldest" } });
    expect(subjects()).toEqual(["Hello", "Other", "Re: Hello"]);
    fireEvent.change(document.querySelector(".sort-select")!, { target: { value: "unread" } });
    expect(subjects()).toEqual(["Re: Hello", "Other", "Hello"]);
    expect(p.messages.map((m) => m.uid)).toEqual([3, 2, 1]);
  });

  it("threads: closed at first with count, first row's subject; a click opens; single rows stay plain", () => {
    showList(listProps());
    fireEvent.click(screen.getByTitle("Toggle thread view"));
    const head = document.querySelector(".thread-head")!;
    expect(head.className).toBe("thread-head unread");
    expect(head.querySelector(".thread-caret")?.textContent).toBe("▸");
    expect(head.querySelector(".thread-count")?.textContent).toBe("2");
    expect(head.querySelector(".thread-subject")?.textContent).toBe("Re: Hello");
    expect(subjects()).toEqual(["Other"]);
    fireEvent.click(head);
    expect(head.querySelector(".thread-caret")?.textContent).toBe("▾");
    expect(subjects()).toEqual(["Re: Hello", "Hello", "Other"]);
    expect(document.querySelectorAll(".thread")).toHaveLength(1);
  });

  it("searches the trimmed text on Enter only when it is not blank", () => {
    const p = listProps();
    showList(p);
    const field = screen.getByPlaceholderText("Search mail…");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.submit(field);
    expect(p.onSearch).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  invoice  " } });
    fireEvent.submit(field);
    expect(p.onSearch).toHaveBeenCalledWith("invoice");
    fireEvent.click(screen.getByTitle("Clear"));
    expect((field as HTMLInputElement).value).toBe("");
    expect(p.onClearSearch).toHaveBeenCalled();
  });

  it("sends only the advanced criteria that are set, and keeps the panel's values", () => {
    const p = listProps();
    showList(p);
    fireEvent.click(screen.getByTitle("Advanced search"));
    fireEvent.click(screen.getByText("Search"));
    fireEvent.click(document.querySelector(".adv-unseen input")!);
    fireEvent.click(screen.getByText("Search"));
    fireEvent.change(screen.getByPlaceholderText("From"), { target: { value: " ann " } });
    fireEvent.click(screen.getByTitle("Advanced search"));
    fireEvent.click(screen.getByTitle("Advanced search"));
    fireEvent.click(screen.getByText("Search"));
    expect(vi.mocked(p.onAdvancedSearch!).mock.calls.map((c) => c[0])).toStrictEqual([{}, { unseen: true }, { from: " ann ", unseen: true }]);
    expect(p.onSearch).not.toHaveBeenCalled();
  });

  it.each([
    [{ messages: [] as ListRow[], loading: true }, "Loading…"],
    [{ messages: [] as ListRow[], searchQuery: "x" }, "No matching mail"],
    [{ messages: [] as ListRow[] }, "No mail"],
  ])("the empty list says %#", (over, text) => {
    showList(listProps(over));
    expect(document.querySelector(".list-placeholder")?.textContent).toBe(text);
  });

  it("shows the old rows during a load, the search title, and the bulk bar with its count", () => {
    const p = listProps({ loading: true, searchQuery: "Hello", checkedKeys: ["3", "1"] });
    showList(p);
    expect(subjects()).toHaveLength(3);
    expect(document.querySelector(".list-title")?.textContent).toBe('🔍 Search results for "Hello"');
    expect(screen.getByTitle("Refresh")).toHaveProperty("disabled", true);
    expect(document.querySelector(".bulk-count")?.textContent).toBe("2 selected");
    expect(document.querySelectorAll(".msg-row-wrap.checked")).toHaveLength(2);
    for (const [title, handler] of [
      ["Mark as read", p.onBulkRead],
      ["Star", p.onBulkStar],
      ["Archive", p.onBulkArchive],
      ["Delete", p.onBulkDelete],
      ["Clear selection", p.onClearChecked],
    ] as const) {
      fireEvent.click(screen.getByTitle(title));
      expect(handler).toHaveBeenCalledTimes(1);
    }
  });
});

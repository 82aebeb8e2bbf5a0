import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useActingMenu } from "./actingMenu";

afterEach(cleanup);

function Menu({ onChoose }: { onChoose: (v: string) => void }) {
  const menu = useActingMenu(onChoose);
  return (
    <select aria-label="Move…" {...menu}>
      <option value="">📁 Move…</option>
      <option value="INBOX">Inbox</option>
      <option value="Work">Work</option>
    </select>
  );
}

// What a closed menu does with a key: the browser changes its value during the key's press.
const press = (select: HTMLSelectElement, key: string, value?: string) => {
  fireEvent.keyDown(select, { key });
  if (value !== undefined) fireEvent.change(select, { target: { value } });
  fireEvent.keyUp(select, { key });
};

describe("a menu that acts", () => {
  it.each([
    ["ArrowDown", "INBOX"],
    ["ArrowUp", "Work"],
    ["w", "Work"],
  ])("does not act while %s browses the closed menu; Enter commits the entry shown", (key, value) => {
    const onChoose = vi.fn();
    render(<Menu onChoose={onChoose} />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    press(select, key, value);
    expect(onChoose).not.toHaveBeenCalled();
    expect(select.value).toBe(value);
    press(select, "Enter");
    expect(onChoose).toHaveBeenCalledWith(value);
    expect(select.value, "back on its first entry").toBe("");
  });

  it("acts at once on a choice in the open list, and drops a browsed entry when left", async () => {
    const onChoose = vi.fn();
    render(<Menu onChoose={onChoose} />);
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    press(select, "ArrowDown", "Work");
    fireEvent.blur(select);
    expect(select.value).toBe("");
    press(select, "Enter");
    expect(onChoose).not.toHaveBeenCalled();
    // A click in the list, later: a change with no key under way.
    await new Promise((r) => setTimeout(r));
    fireEvent.change(select, { target: { value: "INBOX" } });
    expect(onChoose).toHaveBeenCalledExactlyOnceWith("INBOX");
    expect(select.value).toBe("");
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { markOpener, setFocusHome } from "./focus";
import { Modal } from "./Modal";

afterEach(cleanup);

describe("the dimmed layer of a dialog", () => {
  // Where the press and the release happened, and where the browser fires the click: on the
  // element itself, or on the common ancestor of the two.
  it.each([
    ["pressed and released on the layer", "layer", "layer", "layer", 1],
    ["a selection dragged from a field and released on the layer", "field", "layer", "layer", 0],
    ["pressed on the layer and released inside the dialog", "layer", "dialog", "layer", 0],
    ["pressed and released inside the dialog", "dialog", "dialog", "dialog", 0],
  ] as const)("%s: closes %i time(s)", (_n, press, release, click, closes) => {
    const onDismiss = vi.fn();
    const { container } = render(
      <Modal className="compose" label="New message" onDismiss={onDismiss}>
        <input aria-label="To" />
      </Modal>,
    );
    const at = {
      layer: container.querySelector(".modal-overlay")!,
      dialog: container.querySelector('[role="dialog"]')!,
      field: container.querySelector("input")!,
    };
    fireEvent.mouseDown(at[press]);
    fireEvent.mouseUp(at[release]);
    fireEvent.click(at[click]);
    expect(onDismiss).toHaveBeenCalledTimes(closes);
  });

  it("closes nothing where the dialog is left only through its buttons", () => {
    const { container } = render(
      <Modal className="setup" label="Account settings">
        <p>form</p>
      </Modal>,
    );
    const layer = container.querySelector(".modal-overlay")!;
    fireEvent.mouseDown(layer);
    fireEvent.mouseUp(layer);
    expect(() => fireEvent.click(layer)).not.toThrow();
    expect(container.querySelector(".modal-frame.setup")?.getAttribute("aria-label")).toBe("Account settings");
  });
});

describe("the keyboard in a dialog", () => {
  // The page around a dialog: a control that opens it, the message list's stand-in, and the notices.
  function Page({ open, second = false }: { open: boolean; second?: boolean }) {
    return (
      <div className="app">
        <button type="button">opener</button>
        <button type="button" className="home">
          list
        </button>
        {second && (
          <Modal className="compose" label="Composer">
            <input aria-label="To" autoFocus />
            <button type="button">Send</button>
          </Modal>
        )}
        {open && (
          <Modal className="mcp-panel" label="Panel" onDismiss={() => undefined}>
            <button type="button">✕</button>
            <input aria-label="Port" />
            <button type="button">Start</button>
          </Modal>
        )}
        <div data-notices="">
          <button type="button">Undo</button>
        </div>
      </div>
    );
  }
  const button = (name: string) => screen.getByRole("button", { name, hidden: true });
  const tab = (shift = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: shift });
  const flush = () => act(() => Promise.resolve());
  let home: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    home = vi.fn(() => document.querySelector<HTMLElement>(".home")?.focus());
    setFocusHome(home);
  });

  it("moves the focus in, goes round inside with Tab, makes the page behind inert, and gives the focus back", async () => {
    const { rerender } = render(<Page open={false} />);
    button("opener").focus();
    markOpener();
    rerender(<Page open />);
    expect(document.activeElement).toBe(button("✕"));
    // Shift+Tab on the first control goes to the last, Tab on the last to the first.
    tab(true);
    expect(document.activeElement).toBe(button("Start"));
    tab();
    expect(document.activeElement).toBe(button("✕"));
    expect(button("opener").closest("[inert]")).not.toBeNull();
    expect(button("Undo").closest("[inert]"), "the notices stay usable").toBeNull();
    rerender(<Page open={false} />);
    await flush();
    expect(document.activeElement).toBe(button("opener"));
    expect(document.querySelector("[inert]")).toBeNull();
    expect(home).not.toHaveBeenCalled();
  });

  it.each([
    ["no control opened it", false, false],
    ["its opener is gone", true, true],
  ])("gives the focus to the message list when %s", async (_n, marked, removeOpener) => {
    const { rerender } = render(<Page open={false} />);
    button("opener").focus();
    if (marked) markOpener();
    rerender(<Page open />);
    if (removeOpener) button("opener").remove();
    rerender(<Page open={false} />);
    await flush();
    expect(home).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(button("list"));
  });

  it("keeps the focus in the top dialog while one under it opens and closes", async () => {
    const { rerender } = render(<Page open={false} />);
    rerender(<Page open />);
    button("Start").focus();
    // The composer comes first in the page, under the panel: its To does not keep the focus.
    rerender(<Page open second />);
    await flush();
    expect(document.activeElement).toBe(button("Start"));
    expect(button("Send").closest("[inert]")).not.toBeNull();
    rerender(<Page open={false} second />);
    await flush();
    expect(screen.getByRole("textbox", { name: "To" }).closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "To" }));
    rerender(<Page open={false} />);
    await flush();
    expect(document.activeElement).toBe(button("list"));
  });

  it("leaves the focus where a control took it as the dialog closed (Undo after Send)", async () => {
    const { rerender } = render(<Page open />);
    rerender(<Page open={false} />);
    button("Undo").focus();
    await flush();
    expect(document.activeElement).toBe(button("Undo"));
    expect(home).not.toHaveBeenCalled();
  });
});

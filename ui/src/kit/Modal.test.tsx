import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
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

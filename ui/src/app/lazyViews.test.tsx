import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lazyView } from "./lazyViews";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let mounts = 0;

// A view with state of its own: typing into it must survive the chunk's arrival and re-renders.
function Note({ label }: { label: string }) {
  const [text, setText] = useState("");
  useState(() => mounts++);
  return <input aria-label={label} value={text} onChange={(e) => setText(e.target.value)} />;
}

// A loader whose chunk arrives (or fails) when the test says so.
function chunk() {
  const calls: { resolve: (c: typeof Note) => void; reject: (e: Error) => void }[] = [];
  const load = () => new Promise<typeof Note>((resolve, reject) => calls.push({ resolve, reject }));
  return { load, calls };
}

const input = () => container.querySelector("input");

beforeEach(() => {
  mounts = 0;
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

describe("lazyView", () => {
  it("a preloaded view shows in the very commit that opens it", async () => {
    const c = chunk();
    const v = lazyView(c.load);
    const p = v.preload();
    v.preload();
    expect(c.calls).toHaveLength(1);
    c.calls[0].resolve(Note);
    await act(() => p);
    expect(v.loaded()).toBe(true);
    act(() => root.render(<v.View label="a" />));
    expect(input()).not.toBeNull();
    expect(mounts).toBe(1);
  });

  it("opened before its chunk arrives, shows nothing, then the view, mounted once", async () => {
    const c = chunk();
    const v = lazyView(c.load);
    act(() => root.render(<v.View label="a" />));
    expect(container.innerHTML).toBe("");
    expect(c.calls).toHaveLength(1);
    await act(async () => c.calls[0].resolve(Note));
    expect(input()).not.toBeNull();
    fireEvent.change(input()!, { target: { value: "typed" } });
    // Re-rendered now that the chunk is there: the same element, still holding what was typed.
    act(() => root.render(<v.View label="b" />));
    expect(input()?.getAttribute("aria-label")).toBe("b");
    expect(input()?.value).toBe("typed");
    expect(mounts).toBe(1);
  });

  it("a chunk that fails leaves the overlay empty and is fetched again at the next opening", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const c = chunk();
    const v = lazyView(c.load);
    act(() => root.render(<v.View label="a" />));
    await act(async () => c.calls[0].reject(new Error("gone")));
    expect(container.innerHTML).toBe("");
    expect(error).toHaveBeenCalled();
    expect(v.loaded()).toBe(false);
    act(() => root.render(<></>));
    act(() => root.render(<v.View label="a" />));
    expect(c.calls).toHaveLength(2);
    await act(async () => c.calls[1].resolve(Note));
    expect(input()).not.toBeNull();
  });
});

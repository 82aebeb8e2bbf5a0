import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useStableHandlers } from "./stable";

describe("useStableHandlers", () => {
  it("keeps each handler's identity across renderings and calls the latest rendering's", () => {
    const calls: string[] = [];
    const { result, rerender } = renderHook(({ tag }) => useStableHandlers({ onPick: (n: number) => calls.push(`${tag}${n}`) }), {
      initialProps: { tag: "a" },
    });
    const first = result.current;
    rerender({ tag: "b" });
    expect(result.current).toBe(first);
    result.current.onPick(1);
    expect(calls).toEqual(["b1"]);
  });
});

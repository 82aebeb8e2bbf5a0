import { useMemo, useRef } from "react";

type Handlers = Record<string, (...args: never[]) => unknown>;

// Handlers that keep their identity across renderings, each call reaching the latest rendering's
// handler: a memoised part given them is drawn again only when what it shows changes. The set of
// names is the first rendering's.
export function useStableHandlers<H extends Handlers>(handlers: H): H {
  const latest = useRef(handlers);
  latest.current = handlers;
  return useMemo(() => {
    const stable: Record<string, unknown> = {};
    for (const name of Object.keys(latest.current)) {
      stable[name] = (...args: never[]) => latest.current[name](...args);
    }
    return stable as H;
  }, []);
}

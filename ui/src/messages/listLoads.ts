// Which answer may still change the list. Every load of a folder, the unified inbox or a search
// gets its own generation: only the newest load's answer, failure and end of loading count, and its
// rows only while its view is still the one shown.
import { useRef } from "react";

export interface ListLoad {
  // True while this load's answer may change the shown list.
  current: () => boolean;
  // Ends the loading state, unless a newer load has started since.
  finish: () => void;
}

export interface ListLoads {
  // The key (`listViewKey`) of the list shown, or about to be shown once the state commits.
  shown: { current: string };
  begin: (key: string) => ListLoad;
}

export function createListLoads(setLoading: (on: boolean) => void): ListLoads {
  let newest = 0;
  const shown = { current: "" };
  return {
    shown,
    begin(key) {
      const mine = ++newest;
      setLoading(true);
      return {
        current: () => newest === mine && shown.current === key,
        finish: () => {
          if (newest === mine) setLoading(false);
        },
      };
    },
  };
}

export function useListLoads(setLoading: (on: boolean) => void): ListLoads {
  const loads = useRef<ListLoads | null>(null);
  loads.current ??= createListLoads(setLoading);
  return loads.current;
}

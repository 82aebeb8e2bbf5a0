// A drop-down menu whose entries act (move the message, snooze it, a template): it acts only on a
// choice the user commits, never while the arrows browse it. A closed menu changes its value with
// the arrows (and typed letters) at once; here that entry is only shown until Enter commits it. A
// choice made in the open list (a click, or Enter there) acts at once. Leaving the menu drops an
// entry that was only browsed.
import { useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";

export interface ActingMenuProps {
  value: string;
  onChange: (e: ChangeEvent<HTMLSelectElement>) => void;
  onKeyDown: (e: KeyboardEvent<HTMLSelectElement>) => void;
  onKeyUp: () => void;
  onBlur: () => void;
}

// `onChoose` gets the committed entry's value; the menu shows its first entry (value "") again.
export function useActingMenu(onChoose: (value: string) => void): ActingMenuProps {
  const [browsed, setBrowsed] = useState("");
  // A key on the closed menu is under way: the change it makes is browsing.
  const keyed = useRef(false);
  return {
    value: browsed,
    onKeyDown: (e) => {
      if (e.key === "Enter") {
        if (browsed === "") return;
        e.preventDefault();
        setBrowsed("");
        onChoose(browsed);
        return;
      }
      if (e.key === "Tab" || e.key === "Escape" || e.altKey || e.ctrlKey || e.metaKey) return;
      keyed.current = true;
    },
    // The browser changes a closed menu's entry before the key goes up.
    onKeyUp: () => {
      setTimeout(() => (keyed.current = false));
    },
    onChange: (e) => {
      const value = e.target.value;
      if (keyed.current) return setBrowsed(value);
      setBrowsed("");
      if (value !== "") onChoose(value);
    },
    onBlur: () => {
      keyed.current = false;
      setBrowsed("");
    },
  };
}

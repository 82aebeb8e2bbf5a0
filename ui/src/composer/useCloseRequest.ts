// Closing the window while sends wait out their undo delay or are under way: the shell holds the close,
// the waiting sends go out at once, the page shows that it is sending, and the window closes when each
// send has answered (and stays when one failed, with its draft given back).
import { useEffect, useRef, useState } from "react";
import { closeWindow, onCloseRequested, setCloseHold } from "../shell";
import type { Sending } from "../state/loaders";

// True while a close waits for sends; `waiting` counts the sends that wait out their delay or are
// under way.
export function useCloseRequest(sending: Pick<Sending, "flush"> & { waiting: number }): boolean {
  const flush = useRef(sending.flush);
  flush.current = sending.flush;
  const closing = useRef(false);
  const [shown, setShown] = useState(false);

  // Held only while something waits, so a page that cannot answer never keeps the window open.
  const hold = sending.waiting > 0;
  const told = useRef(false);
  useEffect(() => {
    if (closing.current || told.current === hold) return;
    told.current = hold;
    setCloseHold(hold).catch(() => undefined);
  }, [hold]);

  useEffect(() => {
    const stop = onCloseRequested(() => {
      if (closing.current) return;
      closing.current = true;
      setShown(true);
      void flush.current().then((allSent) => {
        closing.current = false;
        // A send that failed stays with the user as a draft: the window stays open.
        if (!allSent) {
          setShown(false);
          return;
        }
        told.current = false;
        setCloseHold(false)
          .catch(() => undefined)
          .then(() => closeWindow())
          .catch(() => undefined);
      });
    });
    return () => void stop.then((s) => s(), () => undefined);
  }, []);
  return shown;
}

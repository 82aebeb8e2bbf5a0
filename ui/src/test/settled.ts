// For tests that show something does NOT happen: lets the page finish with every answer the core
// has given so far, and React draw what came of it, before the test looks.
import { act } from "@testing-library/react";

// From a core's answer to the state it sets the page runs on promises alone, so that work is done
// once the promise queue is empty, which it is before the event loop's next task (a message on a
// channel, which fake timers leave alone). Inside act, React renders and runs the effects of it
// before act resolves. No time is guessed.
export const settled = () =>
  act(
    () =>
      new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          channel.port1.close();
          resolve();
        };
        channel.port2.postMessage(null);
      }),
  );

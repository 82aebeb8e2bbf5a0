// A promise settled in a task of its own, after those already queued: a message port's, which the
// browser does not hold back as it does a chain of timers (by 4 ms each after the first few).
export function next_task(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

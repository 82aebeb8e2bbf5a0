// The bridge host's command and event endpoints, as a page would use them.
export function bridge() {
  const url = process.env.BRIDGE_URL;
  const token = process.env.BRIDGE_TOKEN;
  if (!url || !token) throw new Error('BRIDGE_URL / BRIDGE_TOKEN not set (run through run.sh)');

  async function invoke(cmd, args = {}) {
    const res = await fetch(`${url}/invoke`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify({ cmd, args }),
    });
    const answer = await res.json();
    if (!answer.ok) {
      const err = new Error(`${cmd}: ${answer.error}`);
      err.text = answer.error;
      throw err;
    }
    return answer.value;
  }

  // Collects every event of the core that the page listens to, in order. As the page does, it
  // registers its listeners through the shell's event|listen once the stream is open; `ready` settles
  // when they are registered.
  function events() {
    const seen = [];
    const waiters = [];
    const controller = new AbortController();
    let opened;
    const listened = [];
    const ready = new Promise((r) => (opened = r)).then(async () => {
      for (const [i, event] of ['mcp:create-draft', 'mcp:pending-changed', 'mcp:activity'].entries()) {
        listened.push([event, await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: i + 1 })]);
      }
    });
    const done = (async () => {
      const res = await fetch(`${url}/events`, {
        headers: { authorization: `Bearer ${token}` },
        signal: controller.signal,
      });
      const decoder = new TextDecoder();
      let buf = '';
      try {
        for await (const chunk of res.body) {
          opened();
          buf += decoder.decode(chunk, { stream: true });
          let at;
          while ((at = buf.indexOf('\n\n')) >= 0) {
            const block = buf.slice(0, at);
            buf = buf.slice(at + 2);
            for (const l of block.split('\n')) {
              if (!l.startsWith('data:')) continue;
              seen.push(JSON.parse(l.slice(5).trim()));
              for (const w of waiters.splice(0)) w();
            }
          }
        }
      } catch (e) {
        if (e.name !== 'AbortError') throw e;
      }
    })();
    return {
      seen,
      ready,
      // Resolves once `pred` holds for the list of events (bounded by the test runner's own limits).
      async until(pred) {
        while (!pred(seen)) await new Promise((r) => waiters.push(r));
        return seen;
      },
      async close() {
        controller.abort();
        for (const [event, eventId] of listened) await invoke('plugin:event|unlisten', { event, eventId });
        return done.catch(() => {});
      },
    };
  }

  return { invoke, events };
}

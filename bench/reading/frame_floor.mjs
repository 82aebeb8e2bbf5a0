// How soon this Chromium can paint a short message in a frame at all, with no Brindlex in the page:
// from giving a spare frame (made beforehand, hidden, as the message view does) a 2 KB document as
// its srcdoc to that document's first contentful paint in Chromium's trace. Beside the empty sandbox
// the message view must use, the same frame with same-origin access (which Chromium keeps in the
// page's process) and without a sandbox, to show what the empty sandbox's process of its own costs.
// As there, a frame of the empty sandbox with an empty document is kept throughout, so that its
// process is already running.
// bench/reading/run's goal leaves 0.2x the core's answer plus one frame for everything after the
// answer; this is the least of it that the engine takes.
//   node bench/reading/frame_floor.mjs   (RUNS, 15 by default; run from tests/e2e for its modules)
import { createServer } from 'node:http';
import { launch } from '../../tests/e2e/browser.mjs';

const RUNS = Number(process.env.RUNS ?? 15);
const text = 'A line of an ordinary text message, long enough to wrap in the view.\n'.repeat(30).slice(0, 2048);
const DOC = `<!doctype html><html><head><meta charset="utf-8"></head><body><div style="white-space:pre-wrap">${text}</div></body></html>`;
// A page of an http origin, as the bridge host serves Brindlex's.
const server = createServer((_, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    // As in the message view, one frame of the empty sandbox holding an empty document lives as long as
  // the page, so that process is there before the first message.
  res.end('<!doctype html><html><body style="margin:0"><div id="host" style="position:relative;width:800px;height:600px"></div>' +
    '<iframe sandbox="" srcdoc="" style="display:none"></iframe></body></html>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await launch();
const page = await browser.context.newPage();
await page.setViewportSize({ width: 1200, height: 800 });
await page.goto(url);
const cdp = await browser.context.newCDPSession(page);
let events = [];
cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));

// The spare frame's id in Chromium, which the trace's paint events name.
const frameId = async () => {
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#shown' });
  return (await cdp.send('DOM.describeNode', { nodeId })).node.frameId;
};

const once = async (sandbox, n) => {
  // A spare made beforehand, hidden, with the page idle when the message comes.
  await page.evaluate((sandbox) => {
    document.querySelector('#shown')?.remove();
    const f = document.createElement('iframe');
    f.id = 'shown';
    if (sandbox !== null) f.setAttribute('sandbox', sandbox);
    f.style.cssText = 'display:none;width:100%;height:100%;border:0';
    document.querySelector('#host').append(f);
  }, sandbox);
  await page.waitForTimeout(600);
  const frame = await frameId();
  events = [];
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['loading', 'blink.user_timing'] }, transferMode: 'ReportEvents' });
  const mark = `bx-floor-${n}`;
  await page.evaluate(({ doc, mark }) => new Promise((resolve) => {
    const f = document.querySelector('#shown');
    f.addEventListener('load', () => setTimeout(resolve, 300), { once: true });
    performance.mark(mark);
    f.style.display = 'block';
    f.srcdoc = doc;
  }), { doc: DOC, mark });
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await done;
  const start = events.find((e) => e.name === mark);
  const paint = events.filter((e) => e.name === 'firstContentfulPaint' && e.args?.frame === frame && start && e.ts >= start.ts)
    .sort((a, b) => a.ts - b.ts)[0];
  return start && paint ? (paint.ts - start.ts) / 1000 : null;
};

const kinds = [['empty sandbox', ''], ['sandbox with same-origin access', 'allow-same-origin'], ['no sandbox', null]];
const results = new Map(kinds.map(([name]) => [name, []]));
let n = 0;
for (let i = 0; i < RUNS; i++) {
  for (const [name, sandbox] of kinds) {
    const ms = await once(sandbox, ++n);
    if (ms !== null) results.get(name).push(ms);
  }
}
for (const [name, xs] of results) {
  const sorted = [...xs].sort((a, b) => a - b);
  console.log(`${name}: srcdoc on a spare frame → its first contentful paint median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms ` +
    `(${sorted[0].toFixed(1)}-${sorted.at(-1).toFixed(1)}, ${xs.length} of ${RUNS} seen)`);
}
await browser.close();
server.close();

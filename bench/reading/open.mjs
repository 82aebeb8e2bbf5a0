// Times, in the built page in Chromium against the real core: click on a row → body painted (the
// frame painted after the body's first content was in the frame, or the text block appeared),
// and until the whole body was in; next to the core's get_message for the same message in the same
// run; and, from Chromium's trace of another open, the click to the first paint of the message
// frame's top. The 5,000-row list has its own benchmark (list.mjs).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { launch, openPage, pageUrl, host } from '../../tests/e2e/browser.mjs';

const env = process.env;
const RUNS = Number(env.RUNS ?? 20);
const USER = `bench-reading-${Date.now().toString(36)}@example.org`;
const tmp = mkdtempSync(join(tmpdir(), 'bx-bench-mail-'));

function eml(name, subject, type, body) {
  const file = join(tmp, name);
  writeFileSync(file, `From: Bench <bench@example.org>\r\nTo: ${USER}\r\nSubject: ${subject}\r\nDate: Mon, 02 Mar 2026 09:00:00 +0000\r\n` +
    `Message-ID: <${name}@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: ${type}; charset=utf-8\r\n\r\n${body}\r\n`);
  return file;
}
const text = ('A line of an ordinary text message, long enough to wrap in the view.\r\n').repeat(30).slice(0, 2048);
let html = '<html><body><h1>Newsletter</h1>';
for (let i = 0; html.length < 1_048_576; i++) {
  html += `<table width="600"><tr><td><img src="https://cdn.example/${i}.png" width="120" height="80"></td>` +
    `<td><h3>Item ${i}</h3><p style="color:#333">Text of the item with <a href="https://shop.example/${i}">a link</a>.</p></td></tr></table>\r\n`;
}
html += '</body></html>';
// The same newsletter five times over, for the longest stretch the page is busy.
const html5 = html.replace(/<\/?(html|body)>/g, '').repeat(5);
execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [USER, 'INBOX', eml('text.eml', 'Text 2KB', 'text/plain', text), eml('html.eml', 'HTML 1MB', 'text/html', html),
  eml('html5.eml', 'HTML 5MB', 'text/html', `<html><body>${html5}</body></html>`)].map(String));

const account = {
  id: randomUUID(), email: USER, imap_host: '127.0.0.1', imap_port: Number(env.BRINDLEX_TEST_IMAP_PORT), smtp_host: '127.0.0.1',
  smtp_port: 2525, username: USER, password: '', display_name: null, auth_type: 'password', oauth_client_id: null, signature: null,
};
// The builds measured: the page of this build, and with BEFORE_URL and BEFORE_TOKEN (bench/reading/run
// with BEFORE_DIST) another build's page served by a host of the same binary, each in a browser of
// its own, opened in turn so that both meet the same load of the machine.
const builds = [{ name: 'after', ...host() }];
if (env.BEFORE_URL) builds.unshift({ name: 'before', url: env.BEFORE_URL, token: env.BEFORE_TOKEN });

const session = async ({ name, url, token }) => {
  const invoke = (cmd, args) =>
    fetch(`${url}/invoke`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` }, body: JSON.stringify({ cmd, args }) }).then((r) => r.json());
  await invoke('set_account_secret', { accountId: account.id, password: env.BRINDLEX_TEST_IMAP_PASS });
  const browser = await launch();
  const { page } = await openPage(browser.context, 'about:blank', { recordCalls: false });
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.addInitScript((a) => { if (window === window.top) localStorage.setItem('brindlex.accounts', JSON.stringify([a])); }, account);
  await page.route('**/invoke', async (route) => {
    if (!route.request().postDataJSON().cmd.startsWith('plugin:')) return route.fallback();
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
  });
  await page.goto(pageUrl({ url, token }));
  await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
  // Start-up's shell calls are answered; from here on the core's calls go straight to the host.
  await page.waitForTimeout(4000);
  await page.unroute('**/invoke');
  const uids = Object.fromEntries(
    await page.locator('.msg-row').evaluateAll((rows) => rows.map((r) => [r.querySelector('.msg-subject-text').textContent, Number(r.dataset.uid)])),
  );
  const cdp = await browser.context.newCDPSession(page);
  const s = { name, url, token, browser, page, cdp, uids, events: [] };
  cdp.on('Tracing.dataCollected', (d) => s.events.push(...d.value));
  return s;
};

// Chromium's own record of an open, on one clock: the click's mark (a performance mark the page
// sets, so the trace's clock is never mixed with another), and the paint timing of each frame's
// document, whose first contentful paint is when the compositor presented the first text or image
// of that document: for the message frame, its top. PAINT_CHECK adds the screenshots of every
// presented frame, to check that moment against what was on screen.
const TRACE_CATEGORIES = ['loading', 'blink.user_timing'];
const traceStart = async (s) => {
  s.events = [];
  const categories = env.PAINT_CHECK ? [...TRACE_CATEGORIES, 'devtools.timeline', 'disabled-by-default-devtools.screenshot'] : TRACE_CATEGORIES;
  await s.cdp.send('Tracing.start', { traceConfig: { includedCategories: categories, recordMode: 'recordAsMuchAsPossible' }, transferMode: 'ReportEvents' });
};
const traceEnd = async (s) => {
  const done = new Promise((resolve) => s.cdp.once('Tracing.tracingComplete', resolve));
  await s.cdp.send('Tracing.end');
  await done;
  return s.events;
};
// The frame that shows the message: the browser's own id of the .mv-iframe element's frame, the one
// trace events name (in a process of its own or the page's).
const messageFrame = async (s) => {
  const { root } = await s.cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await s.cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.mv-iframe' });
  if (!nodeId) return null;
  const { node } = await s.cdp.send('DOM.describeNode', { nodeId });
  return node.frameId ?? null;
};
// Milliseconds from the click's mark to the message frame's first contentful paint after it (0 if
// there was none in the trace). Paints before the click and those of other frames (the message
// before, the spare frame) do not count; the frame held only an empty document before this message.
// Against the screenshots (PAINT_CHECK) it was on the frame the top showed for the 1 MB and 5 MB
// bodies in both frame forms; for a short body in a frame of its own process it came some 25-45 ms
// before the screen showed it (the page had not yet shown the new frame's surface).
const firstPaint = (events, mark, frame) => {
  const click = events.find((e) => e.name === mark && e.cat.includes('blink.user_timing'));
  if (!click) return { click: 0, top: 0 };
  const paints = events.filter((e) => e.name === 'firstContentfulPaint' && e.args?.frame === frame && e.ts >= click.ts).sort((a, b) => a.ts - b.ts);
  return { click: click.ts, top: paints.length ? (paints[0].ts - click.ts) / 1000 : 0 };
};

// Click → painted, measured inside the page, with where the time went: until the core's answer
// arrived (the get_message request's responseEnd: the largest /invoke answer after the click), and
// from there to the body's first content. The message frame shares nothing with the page, so that
// moment is taken inside the frame by the browser's own evaluation (framePainted), on the same clock
// (milliseconds since the epoch); the evaluation waits for the frame's parser to yield, so it is an
// upper bound of when the top was painted. The trace gives the true first paint of the top.
const framePainted = async (page, stopped) => {
  while (!stopped()) {
    const frame = await page.$('.mv-iframe').then((el) => el?.contentFrame()).catch(() => null);
    const at = await frame
      ?.evaluate(() => {
        if (!document.body?.firstChild || document.body.__measured) return 0;
        document.body.__measured = true;
        return performance.timeOrigin + performance.now();
      })
      .catch(() => 0);
    if (at) return at;
  }
  return 0;
};
// The frame's first paint can come well after its load event (a long body laid out whole first, or
// a short one loaded within a frame): the trace is kept until the frame's own paint timing has it.
const frameContentPainted = async (page) => {
  for (let i = 0; i < 600; i++) {
    const frame = await page.$('.mv-iframe').then((el) => el?.contentFrame()).catch(() => null);
    if (await frame?.evaluate(() => performance.getEntriesByName('first-contentful-paint').length > 0).catch(() => false)) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
let opens = 0;
// probe: the in-frame upper bound (framePainted); trace: the first paint of the top from the trace.
const openTime = async (s, subject, { probe = true, trace = false } = {}) => {
  const { page } = s;
  // Bodies already there are not this open's (a document the page opens and writes again gets a
  // new body).
  for (const f of page.frames()) if (f !== page.mainFrame()) await f.evaluate(() => { if (document.body) document.body.__measured = true; }).catch(() => {});
  const mark = `bx-open-click-${++opens}`;
  if (trace) await traceStart(s);
  const inPage = page.evaluate(async ({ subject, mark }) => {
    const now = () => performance.timeOrigin + performance.now();
    const row = [...document.querySelectorAll('.msg-row')].find((r) => r.querySelector('.msg-subject-text').textContent === subject);
    let loading = false;
    let inserted = 0;
    let whole = 0;
    let text = 0;
    // The longest stretch the page's main thread was busy, where a click would have waited.
    let longest = 0;
    const tasks = new PerformanceObserver((list) => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
    tasks.observe({ type: 'longtask' });
    // A task queued from a frame callback runs once that frame is painted; at the top priority, so
    // that tasks the page queued in the meantime do not count.
    const afterPaint = (f) => requestAnimationFrame(() => scheduler.postTask(() => f(now()), { priority: 'user-blocking' }));
    const done = new Promise((resolve) => {
      // Inserted: the frame shows this message (or the text block appeared); whole: the frame's
      // document has loaded all of it.
      const check = () => {
        // The previous body goes first: the loading placeholder replaces it at once.
        loading ||= document.querySelector('.message-view.empty') !== null;
        if (!loading) return;
        const frame = document.querySelector('.mv-iframe');
        if (frame) {
          inserted = now();
          observer.disconnect();
          const loaded = () => { whole = now(); resolve(); };
          // A frame the page writes its body into (same origin, as it once was) fires no load event
          // for that document: its end is the document's own ready state.
          const doc = frame.contentDocument;
          if (!doc) frame.addEventListener('load', loaded, { once: true });
          else if (doc.readyState === 'complete') loaded();
          else doc.addEventListener('readystatechange', () => { if (doc.readyState === 'complete') loaded(); });
          return;
        }
        if (document.querySelector('.mv-text')) {
          inserted = whole = now();
          observer.disconnect();
          afterPaint((at) => { text = at; resolve(); });
        }
      };
      // The message view stays one element; only its changes are looked at.
      const observer = new MutationObserver(check);
      observer.observe(document.querySelector('.message-view'), { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    performance.clearResourceTimings();
    // The click's moment on the page's clock and, through the mark, on the trace's.
    const t0 = performance.timeOrigin + performance.mark(mark).startTime;
    row.click();
    await done;
    tasks.disconnect();
    performance.clearMarks(mark);
    const answers = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/invoke') && e.startTime + performance.timeOrigin >= t0);
    const answer = answers.sort((a, b) => b.encodedBodySize - a.encodedBodySize)[0];
    const at = (x) => performance.timeOrigin + x - t0;
    // The frame's document handed to the host (a short body goes in as srcdoc and is handed to no one).
    const kept = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/frame-documents') && e.startTime + performance.timeOrigin >= t0);
    const handed = kept ? { handed: at(kept.startTime), kept: kept.responseEnd - kept.startTime } : {};
    return { t0, text, inserted: inserted - t0, requested: at(answer.startTime), answered: at(answer.responseEnd), whole: whole - t0, longest, ...handed };
  }, { subject, mark });
  let stop = false;
  const painted = probe ? framePainted(page, () => stop) : null;
  const r = await inPage.catch(async (e) => { stop = true; if (trace) await traceEnd(s).catch(() => {}); throw e; });
  if (r.text) stop = true;
  const res = { requested: r.requested, answered: r.answered, shown: r.inserted - r.answered, whole: r.whole, longest: r.longest, handed: r.handed, kept: r.kept };
  if (probe) {
    const end = (r.text || (await painted)) - r.t0;
    Object.assign(res, { total: end, painted: end - r.inserted });
  }
  stop = true;
  if (!trace) return res;
  const frame = await messageFrame(s);
  await frameContentPainted(page);
  const events = await traceEnd(s);
  const { click, top } = firstPaint(events, mark, frame);
  if (env.PAINT_CHECK && click) await paintCheck(s, subject, events, click, top, frame);
  return { ...res, top };
};
const coreTime = ({ page, url, token, uids }, subject) =>
  page.evaluate(async ({ url, token, account, uid }) => {
    const t0 = performance.now();
    const r = await fetch(`${url}/invoke`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify({ cmd: 'get_message', args: { account, folder: 'INBOX', uid } }) });
    await r.json();
    return performance.now() - t0;
  }, { url, token, account, uid: uids[subject] });
// The core finishes the previous open (its set_seen) before the next measurement.
const idle = (s) => s.page.waitForTimeout(1500);

// PAINT_CHECK=folder: each open's trace, with a screenshot of every frame presented after the click,
// into folder/BUILD-MESSAGE-N (for chrome://tracing or Perfetto); and, from those screenshots, when
// the frame's top first looked as it does at the end, beside the trace's first paint.
const paintCheck = async (s, subject, events, click, top, frame) => {
  const dir = join(env.PAINT_CHECK, `${s.name}-${subject.replace(/\W+/g, '-')}-${opens}`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'trace.json'), JSON.stringify({ traceEvents: events }));
  const box = await s.page.locator('.mv-iframe').boundingBox();
  const view = s.page.viewportSize();
  const shots = events.filter((e) => e.name === 'Screenshot' && e.ts >= click).sort((a, b) => a.ts - b.ts);
  const files = shots.map((e, i) => {
    const file = join(dir, `${String(i).padStart(3, '0')}-${((e.ts - click) / 1000).toFixed(1)}ms.jpg`);
    writeFileSync(file, Buffer.from(e.args.snapshot, 'base64'));
    return file;
  });
  if (!files.length) throw new Error(`no screenshots in the trace of ${dir}`);
  // The screenshots are of the whole view, scaled down; the frame's top 200 pixels are compared.
  const scale = Number(execFileSync('identify', ['-format', '%w', files[0]]).toString()) / view.width;
  const px = (v) => Math.max(1, Math.round(v * scale));
  const geometry = `${px(box.width)}x${px(Math.min(200, box.height))}+${px(box.x)}+${px(box.y)}`;
  const crop = (file) => { const out = `${file}.top.png`; execFileSync('convert', [file, '-crop', geometry, '+repage', out]); return out; };
  const final = crop(files.at(-1));
  const distance = (file) => {
    const r = spawnSync('compare', ['-metric', 'RMSE', crop(file), final, 'null:']);
    return Number(/\(([\d.e-]+)\)/.exec(r.stderr.toString())[1]);
  };
  const d = files.map(distance);
  // The first screenshots may still show the message before (the same one, opened again).
  const seen = d.findLastIndex((x) => x >= 0.02) + 1;
  const at = (i) => (i < 0 ? '-' : ((shots[i].ts - click) / 1000).toFixed(1));
  console.log(`${s.name} ${subject}: the trace's first paint of the top ${top.toFixed(1)} ms; on screen not yet at ${at(seen - 1)} ms, ` +
    `as at the end from ${at(seen)} ms (screenshots: ${d.map((x, i) => `${at(i)}:${x.toFixed(3)}`).join(' ')}; frame ${frame}; ${dir})`);
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// TRACE_DIR=folder: two more opens of each message, one under Chromium's tracing into folder/NAME.json
// (for chrome://tracing or Perfetto), one under the script profiler into folder/NAME.cpuprofile (for
// the developer tools); not counted in the figures.
const traced = async (s, subject) => {
  if (!env.TRACE_DIR) return;
  await idle(s);
  const prefix = builds.length > 1 ? `${s.name}-` : '';
  const path = join(env.TRACE_DIR, `${prefix}${subject.replace(/\W+/g, '-')}.json`);
  const { cdp } = s;
  s.events = [];
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,v8.execute,blink,blink.user_timing,loading,navigation,toplevel,viz,cc,renderer_host,disabled-by-default-devtools.timeline,disabled-by-default-v8.cpu_profiler',
    transferMode: 'ReportEvents',
  });
  await openTime(s, subject);
  await cdp.send('Tracing.end');
  await done;
  writeFileSync(path, JSON.stringify({ traceEvents: s.events }));
  await idle(s);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await openTime(s, subject);
  const { profile } = await cdp.send('Profiler.stop');
  writeFileSync(path.replace(/\.json$/, '.cpuprofile'), JSON.stringify(profile));
};

const sessions = [];
for (const b of builds) sessions.push(await session(b));
if (env.VERBOSE) console.log('sessions', sessions.map((s) => s.name).join(', '));
// MESSAGES='Text 2KB,HTML 1MB': only those.
const messages = env.MESSAGES ? env.MESSAGES.split(',') : ['Text 2KB', 'HTML 1MB', 'HTML 5MB'];
for (const subject of messages) {
  const runs = new Map(sessions.map((s) => [s, { open: [], core: [], paint: [] }]));
  const round = (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v);
  for (let i = 0; i < RUNS; i++) {
    for (const s of sessions) {
      const { open, core, paint } = runs.get(s);
      await idle(s);
      core.push(await coreTime(s, subject));
      await idle(s);
      open.push(await openTime(s, subject));
      // The in-frame probe's evaluations hold up the frame's own rendering (by some 0.9 s for the
      // 1 MB newsletter in its own process), so the trace's first paint is taken in an open of its
      // own without them.
      await idle(s);
      paint.push(await openTime(s, subject, { probe: false, trace: true }));
      if (env.VERBOSE) console.log(s.name, subject, i, JSON.stringify(open.at(-1), round), JSON.stringify(paint.at(-1), round));
    }
  }
  for (const s of sessions) {
    await traced(s, subject);
    const { open, core, paint } = runs.get(s);
    const o = median(open.map((x) => x.total));
    const c = median(core);
    const part = (k, xs = open) => median(xs.map((x) => x[k])).toFixed(1);
    const name = sessions.length > 1 ? `${s.name} ` : '';
    console.log(`${name}${subject}: click→painted median ${o.toFixed(1)} ms, get_message median ${c.toFixed(1)} ms, ratio ${(o / c).toFixed(2)} (goal ≤ 1.2 + one frame of 16.7 ms: ${(c * 1.2 + 16.7).toFixed(1)} ms)`);
    console.log(`  of it: click→request ${part('requested')} ms, click→answer ${part('answered')} ms, answer→body in the page ${part('shown')} ms, → first content seen in the frame (upper bound) ${part('painted')} ms; whole body in ${part('whole')} ms`);
    // The page's longest busy stretch during the open (goal ≤ 100 ms), beside the open itself; and the
    // frame's document from its hand-over to the host's answer (goal ≤ 50 ms), where it is served.
    // It counts a task that is the developer tools' own: with playwright attached, Chromium decodes
    // each finished answer whole on the page's thread for the Network domain (for the 5 MB answer
    // 20-230 ms on a loaded machine, in ResponseBodyLoader::DidFinishLoadingBody; long_tasks.mjs shows
    // it), which a browser without them does not spend.
    const handed = open.filter((x) => x.kept !== undefined);
    console.log(`  longest busy stretch of the page ${part('longest')} ms (goal ≤ 100 ms) beside click→painted ${o.toFixed(1)} ms and get_message ${c.toFixed(1)} ms; ` +
      (handed.length ? `frame document handed to the host at click+${part('handed', handed)} ms, its answer ${part('kept', handed)} ms later (goal ≤ 50 ms)` : 'no frame document handed to the host (srcdoc)'));
    // The trace's first paint of the frame's top, with the same open's other figures, and how it sits
    // between the answer and the whole body.
    const found = paint.filter((x) => x.top > 0);
    const afterAnswer = found.filter((x) => x.top >= x.answered).length;
    const beforeWhole = found.filter((x) => x.top <= x.whole).length;
    console.log(`  click→first paint of the top in the frame (trace, opens without the in-frame probe) ${found.length ? part('top', found) : '-'} ms; ` +
      `in those opens click→answer ${part('answered', paint)} ms, whole body in ${part('whole', paint)} ms, longest busy stretch ${part('longest', paint)} ms; ` +
      `found in ${found.length}/${paint.length}, after the answer in ${afterAnswer}, before the whole body in ${beforeWhole}`);
  }
}

for (const s of sessions) await s.browser.close();

// Times, in the built page in Chromium against the real core: click on a row → body painted (the
// frame painted after the body's first content was in the frame, or the text block appeared),
// and until the whole body was in; next to the core's get_message for the same message in the same
// run. The 5,000-row list has its own benchmark (list.mjs).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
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
const { url, token } = host();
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
await page.goto(pageUrl());
await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
// Start-up's shell calls are answered; from here on the core's calls go straight to the host.
await page.waitForTimeout(4000);
await page.unroute('**/invoke');
const uids = Object.fromEntries(
  await page.locator('.msg-row').evaluateAll((rows) => rows.map((r) => [r.querySelector('.msg-subject-text').textContent, Number(r.dataset.uid)])),
);

// Click → painted, measured inside the page, with where the time went: until the core's answer
// arrived (the get_message request's responseEnd: the largest /invoke answer after the click), and
// from there to the body's first content. The message frame shares nothing with the page, so that
// moment is taken inside the frame by the browser's own evaluation (framePainted), on the same clock
// (milliseconds since the epoch); the evaluation waits for the frame's parser to yield, so it is an
// upper bound of when the top was painted.
const framePainted = async (stopped) => {
  while (!stopped()) {
    const frame = await page.$('.mv-iframe').then((el) => el?.contentFrame()).catch(() => null);
    const at = await frame
      ?.evaluate(() => {
        if (document.__measured || !document.body?.firstChild) return 0;
        document.__measured = true;
        return performance.timeOrigin + performance.now();
      })
      .catch(() => 0);
    if (at) return at;
  }
  return 0;
};
const openTime = async (subject) => {
  // Documents already measured are not this open's.
  for (const f of page.frames()) if (f !== page.mainFrame()) await f.evaluate(() => { document.__measured = true; }).catch(() => {});
  const inPage = page.evaluate(async (subject) => {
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
          frame.addEventListener('load', () => { whole = now(); resolve(); }, { once: true });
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
    const t0 = now();
    row.click();
    await done;
    tasks.disconnect();
    const answers = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/invoke') && e.startTime + performance.timeOrigin >= t0);
    const answer = answers.sort((a, b) => b.encodedBodySize - a.encodedBodySize)[0];
    const at = (x) => performance.timeOrigin + x - t0;
    return { t0, text, inserted: inserted - t0, requested: at(answer.startTime), answered: at(answer.responseEnd), whole: whole - t0, longest };
  }, subject);
  let stop = false;
  const painted = framePainted(() => stop);
  const r = await inPage.catch((e) => { stop = true; throw e; });
  if (r.text) stop = true;
  const end = (r.text || (await painted)) - r.t0;
  stop = true;
  return { total: end, requested: r.requested, answered: r.answered, shown: r.inserted - r.answered, painted: end - r.inserted, whole: r.whole, longest: r.longest };
};
const coreTime = (uid) =>
  page.evaluate(async ({ url, token, account, uid }) => {
    const t0 = performance.now();
    const r = await fetch(`${url}/invoke`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify({ cmd: 'get_message', args: { account, folder: 'INBOX', uid } }) });
    await r.json();
    return performance.now() - t0;
  }, { url, token, account, uid });
// The core finishes the previous open (its set_seen) before the next measurement.
const idle = () => page.waitForTimeout(1500);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// TRACE_DIR=folder: two more opens of each message, one under Chromium's tracing into folder/NAME.json
// (for chrome://tracing or Perfetto), one under the script profiler into folder/NAME.cpuprofile (for
// the developer tools); not counted in the figures.
const traced = async (subject) => {
  if (!env.TRACE_DIR) return;
  await idle();
  const path = join(env.TRACE_DIR, `${subject.replace(/\W+/g, '-')}.json`);
  const cdp = await browser.context.newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,v8.execute,blink,loading,toplevel,disabled-by-default-devtools.timeline,disabled-by-default-v8.cpu_profiler',
    transferMode: 'ReportEvents',
  });
  await openTime(subject);
  await cdp.send('Tracing.end');
  await done;
  writeFileSync(path, JSON.stringify({ traceEvents: events }));
  await idle();
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await openTime(subject);
  const { profile } = await cdp.send('Profiler.stop');
  writeFileSync(path.replace(/\.json$/, '.cpuprofile'), JSON.stringify(profile));
  await cdp.detach();
};
// MESSAGES='Text 2KB,HTML 1MB': only those.
const messages = env.MESSAGES ? env.MESSAGES.split(',') : ['Text 2KB', 'HTML 1MB', 'HTML 5MB'];
for (const subject of messages) {
  const open = [];
  const core = [];
  for (let i = 0; i < RUNS; i++) {
    await idle();
    core.push(await coreTime(uids[subject]));
    await idle();
    open.push(await openTime(subject));
  }
  await traced(subject);
  const o = median(open.map((x) => x.total));
  const c = median(core);
  const part = (k) => median(open.map((x) => x[k])).toFixed(1);
  console.log(`${subject}: click→painted median ${o.toFixed(1)} ms, get_message median ${c.toFixed(1)} ms, ratio ${(o / c).toFixed(2)} (goal ≤ 1.2 + one frame of 16.7 ms: ${(c * 1.2 + 16.7).toFixed(1)} ms)`);
  console.log(`  of it: click→request ${part('requested')} ms, click→answer ${part('answered')} ms, answer→body in the page ${part('shown')} ms, → first content seen in the frame (upper bound) ${part('painted')} ms; whole body in ${part('whole')} ms; longest busy stretch ${part('longest')} ms`);
}

await browser.close();

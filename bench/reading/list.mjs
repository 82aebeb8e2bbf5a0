// A list of 5,000 rows in the built page in Chromium: the rows arrive as the answer of a search
// (answered here, so the figures are the page's own), then are sorted, grouped into threads, a thread
// opened and the list scrolled to its end. Each step is timed from the user's act to the result
// painted (two animation frames after it showed); the JS heap and the page's element count follow.
// RUNS (default 5) runs; VERBOSE=1 prints every step as it is measured.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';
import { launch, openPage, pageUrl, host } from '../../tests/e2e/browser.mjs';

const env = process.env;
const RUNS = Number(env.RUNS ?? 5);
const COUNT = 5000;
const USER = `bench-list-${Date.now().toString(36)}@example.org`;
const tmp = mkdtempSync(join(tmpdir(), 'bx-bench-list-'));

// The folder itself holds one message: the page starts on it before the search.
const file = join(tmp, 'one.eml');
writeFileSync(file, `From: Bench <bench@example.org>\r\nTo: ${USER}\r\nSubject: Start\r\nDate: Mon, 02 Mar 2026 09:00:00 +0000\r\n` +
  `Message-ID: <start@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nStart\r\n`);
execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [USER, 'INBOX', file]);

const account = {
  id: randomUUID(), email: USER, imap_host: '127.0.0.1', imap_port: Number(env.BRINDLEX_TEST_IMAP_PORT), smtp_host: '127.0.0.1',
  smtp_port: 2525, username: USER, password: '', display_name: null, auth_type: 'password', oauth_client_id: null, signature: null,
};
const { url, token } = host();
await fetch(`${url}/invoke`, {
  method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
  body: JSON.stringify({ cmd: 'set_account_secret', args: { accountId: account.id, password: env.BRINDLEX_TEST_IMAP_PASS } }),
});

// Mixed shapes: replies to 700 topics (threads of about seven), 97 senders, Japanese subjects, a quarter unseen.
const rows = Array.from({ length: COUNT }, (_, i) => ({
  uid: COUNT - i,
  subject: i % 5 === 0 ? `返信：会議 ${i % 700}` : i % 3 ? `Re: Topic ${i % 700}` : `Topic ${i % 700}`,
  from_name: i % 13 === 0 ? '' : `Sender ${i % 97}`, from_addr: `s${i % 97}@example.org`,
  date: new Date(Date.UTC(2026, 0, 1) + (COUNT - i) * 60_000).toISOString(), seen: i % 4 !== 0, flagged: i % 11 === 0,
}));
const collator = new Intl.Collator();
const bySender = rows.slice().sort((a, b) => collator.compare(a.from_name || a.from_addr, b.from_name || b.from_addr));

const browser = await launch();
const { page, problems } = await openPage(browser.context, 'about:blank', { recordCalls: false });
await page.setViewportSize({ width: 1200, height: 800 });
await page.addInitScript((a) => { if (window === window.top) localStorage.setItem('brindlex.accounts', JSON.stringify([a])); }, account);
await page.route('**/invoke', async (route) => {
  const cmd = route.request().postDataJSON().cmd;
  if (cmd === 'search_messages') return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: rows }) });
  if (!cmd.startsWith('plugin:')) return route.fallback();
  await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
});
await page.goto(pageUrl());
await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
await page.waitForTimeout(2000);

const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const heap = async () => {
  await cdp.send('HeapProfiler.collectGarbage').catch(() => {});
  return (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value;
};

// Runs `act` (a function's source, run in the page) and waits until `done` holds, then two frames.
const timed = (act, done) =>
  page.evaluate(async ({ act, done }) => {
    const actFn = new Function(`return (${act})()`);
    const doneFn = new Function(`return (${done})()`);
    const t0 = performance.now();
    await actFn();
    await new Promise((resolve, reject) => {
      const probe = () => (doneFn() ? requestAnimationFrame(() => requestAnimationFrame(resolve))
        : performance.now() - t0 > 60_000 ? reject(new Error(`not reached in 60 s: ${done}`)) : setTimeout(probe, 1));
      probe();
    });
    const end = performance.now();
    // The answer's arrival, when the act asked the host: what follows is the page's own work.
    const answer = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/invoke') && e.startTime >= t0).at(-1);
    return { ms: end - t0, fromAnswer: answer ? end - answer.responseEnd : null };
  }, { act: act.toString(), done: done.toString() });

const search = () => document.querySelector('.search-input').form.requestSubmit();
const chooseSort = (value) => `() => { const s = document.querySelector('.sort-select'); s.value = '${value}'; s.dispatchEvent(new Event('change', { bubbles: true })); }`;
const firstUidIs = (uid) => `() => document.querySelector('.list-scroll .msg-row')?.dataset.uid === '${uid}'`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const figures = {};
const note = (label, t) => {
  const ms = typeof t === 'number' ? t : t.ms;
  (figures[label] ??= []).push(ms);
  if (env.VERBOSE) console.log(`  ${label}: ${ms.toFixed(0)} ms`);
};
let heapShown = 0;
let elements = 0;
for (let run = 0; run < RUNS; run++) {
  if (await page.locator('.search-clear[title="Clear"]').count()) await page.locator('.search-clear[title="Clear"]').click();
  await page.locator('.list-title:not(:has-text("bench"))').waitFor();
  await page.locator('.message-list[data-state="idle"]').waitFor();
  await page.locator('.search-input').fill('bench');
  const searched = await timed(search, () =>
    document.querySelector('.message-list')?.dataset.state === 'idle' && document.querySelector('.list-scroll .msg-row')?.dataset.uid === '5000');
  note('Enter → 5,000 rows painted (newest; the answer comes through the test route)', searched.ms);
  if (searched.fromAnswer !== null) note('search answer received → 5,000 rows painted', searched.fromAnswer);
  if (run === 0) {
    heapShown = await heap();
    elements = await page.evaluate(() => document.getElementsByTagName('*').length);
  }
  note('sort by sender → painted', await timed(chooseSort('sender'), firstUidIs(bySender[0].uid)));
  note('sort back to newest → painted', await timed(chooseSort('newest'), firstUidIs(5000)));
  note('threads on (grouping) → painted', await timed(() => document.querySelector('.thread-toggle').click(), () => document.querySelector('.thread-head') !== null));
  note('open the first thread → painted', await timed(() => document.querySelector('.thread-head').click(),
    () => document.querySelector('.thread-caret')?.textContent === '▾'));
  note('scroll to the end → last row painted', await timed(() => { const s = document.querySelector('.list-scroll'); s.scrollTop = s.scrollHeight; },
    () => { const s = document.querySelector('.list-scroll'); const last = [...s.querySelectorAll('.msg-row, .thread-head')].at(-1);
      return last !== undefined && s.scrollTop > 0 && last.getBoundingClientRect().bottom <= s.getBoundingClientRect().bottom + 1 && last.getBoundingClientRect().bottom > s.getBoundingClientRect().top; }));
  // The open threads are remembered: the next run starts with this one closed again.
  await page.evaluate(() => { document.querySelector('.list-scroll').scrollTop = 0; });
  await page.locator('.thread-caret', { hasText: '▾' }).first().click();
  await page.locator('.thread-caret', { hasText: '▾' }).first().waitFor({ state: 'detached' });
  note('threads off → painted', await timed(() => document.querySelector('.thread-toggle').click(), () => document.querySelector('.thread-head') === null));
  await page.evaluate(() => { document.querySelector('.list-scroll').scrollTop = 0; });
}
for (const [label, xs] of Object.entries(figures)) console.log(`5,000 rows, ${label}: median ${median(xs).toFixed(0)} ms (runs: ${xs.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`5,000 rows shown: JS heap ${(heapShown / 1e6).toFixed(1)} MB, ${elements} elements in the page, ` +
  `${await page.evaluate(() => document.querySelectorAll('.list-scroll .msg-row').length)} rows in the DOM`);
if (problems.length) console.log(`page problems: ${problems.join(' | ')}`);
await browser.close();
rmSync(tmp, { recursive: true, force: true });

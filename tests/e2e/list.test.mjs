// A long message list in Chromium against the real core and Dovecot: 5,000 messages found by one
// search. Only a window of rows is in the page, the scroll height is that of the whole list,
// scrolling to the end shows the oldest message, the keyboard's moves scroll the selection into
// view, ticks survive scrolling, and threads open and close far down the list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, openPage, pageUrl, storeAccount, testAccount, storeSecret, shot } from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_IMAP_PORT;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

const COUNT = 5000;
const tmp = mkdtempSync(join(tmpdir(), 'brindlex-list-'));
const run = Date.now().toString(36);
const USER = `list-${run}@example.org`;
// Every message carries this word in its body, so one search finds them all.
const WORD = 'windowword';

// Message n (1 … COUNT) arrives n minutes after the start, so uid n is the n-th oldest. Topics of
// about seven messages make threads; every fifth subject is Japanese, every thirteenth sender has
// no name.
const topic = (n) => n % 700;
const threadKeyOf = (n) => (n % 5 === 0 ? `会議 ${topic(n)}` : `topic ${topic(n)}`);
const THREADS = new Set(Array.from({ length: COUNT }, (_, i) => threadKeyOf(i + 1))).size;
const subjectOf = (n) => (n % 5 === 0 ? `返信：会議 ${topic(n)}` : n % 3 ? `Re: Topic ${topic(n)}` : `Topic ${topic(n)}`);
function seed() {
  const files = [];
  for (let n = 1; n <= COUNT; n++) {
    const file = join(tmp, `m${n}.eml`);
    const from = n % 13 === 0 ? `<s${n % 97}@example.org>` : `Sender ${n % 97} <s${n % 97}@example.org>`;
    writeFileSync(file, [
      `From: ${from}`, `To: ${USER}`, `Subject: =?UTF-8?B?${Buffer.from(subjectOf(n)).toString('base64')}?=`,
      `Date: ${new Date(Date.UTC(2026, 0, 1) + n * 60_000).toUTCString()}`, `Message-ID: <l${n}.${run}@example.org>`,
      'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', `Message ${n}, ${WORD}.`, '',
    ].join('\r\n'));
    files.push(n % 4 === 0 ? file : `${file}:S`);
  }
  execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [USER, 'INBOX', ...files]);
}

let browser;
let ACCOUNT;
before(async () => {
  if (skip) return;
  seed();
  ACCOUNT = testAccount(USER, { display_name: 'Lister' });
  await storeSecret(ACCOUNT);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// Where a row or header stands against the scrolling area, and what the area holds.
const listState = (page) =>
  page.evaluate(() => {
    const area = document.querySelector('.list-scroll');
    const box = area.getBoundingClientRect();
    const rows = [...area.querySelectorAll('.msg-row')];
    const seen = (el) => {
      const r = el.getBoundingClientRect();
      return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    };
    const active = area.querySelector('.msg-row.active');
    return {
      rows: rows.length,
      heads: area.querySelectorAll('.thread-head').length,
      uids: rows.map((r) => Number(r.dataset.uid)),
      visibleUids: rows.filter(seen).map((r) => Number(r.dataset.uid)),
      active: active ? Number(active.dataset.uid) : null,
      activeInView: active ? seen(active) : false,
      scrollTop: area.scrollTop,
      scrollHeight: area.scrollHeight,
      clientHeight: area.clientHeight,
      // At the end, with the window drawn there: the last item drawn is in view.
      atEnd: area.scrollTop + area.clientHeight >= area.scrollHeight - 1 &&
        [...area.querySelectorAll('.msg-row-wrap, .thread-head')].slice(-1).every(seen),
      rowHeight: rows[0]?.closest('.msg-row-wrap').getBoundingClientRect().height ?? 0,
      headHeight: area.querySelector('.thread-head')?.getBoundingClientRect().height ?? 0,
      // Closed threads draw no rows.
      openRows: area.querySelectorAll('.thread .msg-row').length,
    };
  });
const scrollTo = (page, where) =>
  page.evaluate((where) => {
    const area = document.querySelector('.list-scroll');
    area.scrollTop = where === 'end' ? area.scrollHeight : where;
  }, where);
const settle = () => page_.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
let page_;

async function until(check, what, ms = 15_000) {
  let last;
  for (const end = Date.now() + ms; !(last = await check()); ) {
    if (Date.now() > end) throw new Error(`not reached: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return last;
}

test('a list of 5,000 found messages', { skip, timeout: 600_000 }, async (t) => {
  const { page, problems, calls } = await openPage(browser.context, 'about:blank');
  page_ = page;
  t.after(() => page.close());
  await page.setViewportSize({ width: 1200, height: 800 });
  await storeAccount(page, ACCOUNT);
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (body.cmd.startsWith('plugin:')) return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
    // The page asks for a page of hits; this search asks the core for all of them.
    if (body.cmd === 'search_messages') return route.fallback({ postData: JSON.stringify({ ...body, args: { ...body.args, limit: COUNT } }) });
    return route.fallback();
  });
  await page.goto(pageUrl());
  await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor({ timeout: 60_000 });

  await t.test('the folder page of 50 rows is drawn whole', async () => {
    const s = await listState(page);
    assert.equal(s.rows, 50);
    assert.equal(s.uids[0], COUNT);
  });

  await t.test('the search finds 5,000 rows; only a window of them is in the page', async () => {
    await page.locator('.search-input').fill(WORD);
    await page.locator('.search-input').press('Enter');
    await page.locator('.list-title', { hasText: `Search results for "${WORD}"` }).waitFor();
    await page.locator('.message-list[data-state="idle"]').waitFor({ timeout: 120_000 });
    const answer = calls.filter((c) => c.cmd === 'search_messages').at(-1);
    await until(() => answer.answer, 'the search answer');
    assert.equal(answer.answer.value.length, COUNT, 'the core found every message');
    const s = await listState(page);
    assert.ok(s.rows > 5 && s.rows < 60, `${s.rows} rows in the page`);
    assert.deepEqual(s.uids.slice(0, 3), [COUNT, COUNT - 1, COUNT - 2], 'newest first');
    assert.ok(s.visibleUids.length >= 5, JSON.stringify(s));
    // The scroll height is that of every row, within a pixel per row.
    assert.ok(Math.abs(s.scrollHeight - COUNT * s.rowHeight) <= COUNT, `scroll height ${s.scrollHeight} for rows of ${s.rowHeight}px`);
  });

  await t.test('scrolling to the end shows the oldest message; the middle shows its own rows', async () => {
    await scrollTo(page, 'end');
    const end = await until(async () => {
      const s = await listState(page);
      return s.atEnd && s.visibleUids.includes(1) ? s : null;
    }, 'the oldest row at the end');
    assert.equal(end.uids.at(-1), 1);
    assert.ok(end.rows < 60, `${end.rows} rows in the page`);
    await page.locator('.msg-row[data-uid="1"] .msg-subject-text', { hasText: subjectOf(1) }).waitFor();

    const half = Math.round(end.scrollHeight / 2);
    await scrollTo(page, half);
    const mid = await until(async () => {
      const s = await listState(page);
      return s.visibleUids.length >= 5 ? s : null;
    }, 'rows in the middle');
    // Row i from the top (uid COUNT - i) stands at i row heights.
    const expected = COUNT - Math.floor(half / mid.rowHeight);
    assert.ok(Math.abs(mid.visibleUids[0] - expected) <= 2, `first visible ${mid.visibleUids[0]}, expected about ${expected}`);
    for (let i = 1; i < mid.visibleUids.length; i++) assert.equal(mid.visibleUids[i], mid.visibleUids[i - 1] - 1, 'no row missing or twice');
    await scrollTo(page, 0);
  });

  await t.test('j moves the selection below the viewport: the list follows; a click and a star still act', async () => {
    await page.locator('.msg-row[data-uid="5000"]').click();
    await page.locator('.mv-subject', { hasText: subjectOf(5000) }).waitFor();
    for (let i = 0; i < 20; i++) await page.keyboard.press('j');
    await page.locator('.mv-subject', { hasText: subjectOf(4980) }).waitFor();
    const s = await listState(page);
    assert.equal(s.active, 4980);
    assert.ok(s.activeInView, JSON.stringify(s));
    assert.ok(s.scrollTop > 0, 'the list scrolled');
    await page.locator('.msg-row[data-uid="4979"]').click();
    await page.locator('.mv-subject', { hasText: subjectOf(4979) }).waitFor();
    const star = page.locator('.msg-row[data-uid="4978"] .star-toggle');
    const before = await star.textContent();
    await star.click();
    await until(async () => (await star.textContent()) !== before, 'the star turned');
    assert.equal(await page.locator('.mv-subject').textContent(), subjectOf(4979), 'the star opened nothing');
  });

  await t.test('in the oldest-first order the keyboard moves to the end of the list', async () => {
    await scrollTo(page, 0);
    await page.locator('.msg-row[data-uid="5000"]').click();
    await page.locator('.sort-select').selectOption('oldest');
    await until(async () => (await listState(page)).uids[0] === 1, 'oldest first');
    // The keyboard follows the load order (newest first): j selects 4999, second to last here.
    await page.keyboard.press('j');
    await page.locator('.mv-subject', { hasText: subjectOf(4999) }).waitFor();
    let s = await until(async () => {
      const s = await listState(page);
      return s.active === 4999 && s.activeInView ? s : null;
    }, 'the selection scrolled into view');
    await page.keyboard.press('k');
    s = await until(async () => {
      const s = await listState(page);
      return s.active === 5000 && s.activeInView ? s : null;
    }, 'the last row selected and shown');
    assert.ok(s.atEnd, `at the end: ${JSON.stringify(s)}`);
    assert.equal(s.uids.at(-1), 5000);
    assert.ok(s.rows < 60);
    await page.locator('.sort-select').selectOption('newest');
    await scrollTo(page, 0);
  });

  await t.test('ticks stay through scrolling; the bulk bar counts them', async () => {
    await page.locator('.msg-row-wrap:has(.msg-row[data-uid="4999"]) .msg-check').check();
    await scrollTo(page, 'end');
    await until(async () => (await listState(page)).visibleUids.includes(1), 'the end');
    await page.locator('.msg-row-wrap:has(.msg-row[data-uid="2"]) .msg-check').check();
    assert.equal(await page.locator('.bulk-count').textContent(), '2 selected');
    await scrollTo(page, 0);
    await until(async () => (await listState(page)).visibleUids.includes(4999), 'the top');
    assert.equal(await page.locator('.msg-row-wrap:has(.msg-row[data-uid="4999"]) .msg-check').isChecked(), true);
    // Only ticked rows are marked (the one ticked last still holds the focus, so it is drawn too).
    const marked = await page.locator('.msg-row-wrap.checked .msg-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.uid)));
    assert.deepEqual(marked.sort((a, b) => a - b), [2, 4999]);
    await page.locator('.bulk-clear').click();
    await page.locator('.bulk-bar').waitFor({ state: 'detached' });
  });

  await t.test('a row focused with the keyboard keeps the focus when it scrolls out; Tab goes on to its star, then the row after it', async () => {
    await scrollTo(page, 0);
    await page.locator('.msg-row[data-uid="4990"]').focus();
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      const wrap = el?.closest('.msg-row-wrap');
      const box = document.querySelector('.list-scroll').getBoundingClientRect();
      const r = el?.getBoundingClientRect();
      return { uid: wrap ? Number(wrap.querySelector('.msg-row').dataset.uid) : null, check: el?.classList.contains('msg-check') ?? false,
        star: el?.classList.contains('star-toggle') ?? false,
        inView: !!r && r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 };
    });
    await scrollTo(page, 'end');
    await until(async () => (await listState(page)).visibleUids.includes(1), 'the end');
    assert.deepEqual(await focused(), { uid: 4990, check: false, star: false, inView: false });
    await page.keyboard.press('Tab');
    const star = await until(async () => {
      const f = await focused();
      return f.inView ? f : null;
    }, "the row's star focused and shown");
    assert.deepEqual(star, { uid: 4990, check: false, star: true, inView: true });
    await page.keyboard.press('Tab');
    const next = await until(async () => {
      const f = await focused();
      return f.inView && f.uid !== 4990 ? f : null;
    }, 'the next row focused and shown');
    assert.deepEqual(next, { uid: 4989, check: true, star: false, inView: true });
    await until(async () => (await listState(page)).visibleUids.includes(4989), 'the list drawn where the focus is');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).uid, 4990);
    await page.locator('.search-input').focus();
    await scrollTo(page, 0);
  });

  await t.test('threads: a window of headers; the last thread opens at the end of the list', async () => {
    await page.locator('.thread-toggle').click();
    await page.locator('.thread-head').first().waitFor();
    let s = await listState(page);
    assert.ok(s.heads > 5 && s.heads < 60, `${s.heads} headers in the page`);
    await scrollTo(page, 'end');
    s = await until(async () => {
      const s = await listState(page);
      return s.atEnd ? s : null;
    }, 'the end of the threads');
    const last = page.locator('.thread-head').last();
    const count = Number(await last.locator('.thread-count').textContent());
    await last.click();
    await until(async () => (await page.locator('.thread-head').last().locator('.thread-caret').textContent()) === '▾', 'the last thread open');
    await scrollTo(page, 'end');
    s = await until(async () => {
      const s = await listState(page);
      return s.atEnd && s.visibleUids.length > 0 ? s : null;
    }, 'the open thread shown at the end');
    await until(async () => (await page.locator('.thread:has(.thread-caret:text("▾")) .msg-row').count()) === count, `the ${count} rows of the open thread`);
    assert.equal(s.uids.at(-1), s.visibleUids.at(-1), 'the last row of the list is in view');
    await settle();
    await shot(page, 'list-5000-threads-end.png');
    await last.click();
    await until(async () => (await page.locator('.thread-head').last().locator('.thread-caret').textContent()) === '▸', 'closed again');
  });

  await t.test('screenshots of open threads at 1200x800, light and dark; the compact density measured anew', async () => {
    await scrollTo(page, 0);
    await settle();
    const heads = page.locator('.thread-head');
    for (const i of [0, 2]) await heads.nth(i).click();
    const toggle = (name) => page.locator('.sidebar .theme-toggle', { hasText: name }).click();
    const check = async (tag) => {
      await settle();
      const s = await listState(page);
      // Rows measured under one density stand for their kind: after a change the window still
      // fills the view and the scroll height follows the new heights.
      assert.ok(s.visibleUids.length >= 5, `${tag}: ${JSON.stringify(s)}`);
      const expected = THREADS * s.headHeight + s.openRows * s.rowHeight;
      assert.ok(Math.abs(s.scrollHeight - expected) <= THREADS, `${tag}: scroll height ${s.scrollHeight}, expected ${expected}: ${JSON.stringify(s)}`);
      await shot(page, `list-threads-${tag}.png`);
      return s;
    };
    const light = await check('light');
    await toggle('Dark mode');
    await check('dark');
    await toggle('Compact view');
    const compact = await check('dark-compact');
    assert.ok(compact.rowHeight < light.rowHeight, `compact rows ${compact.rowHeight}px, comfortable ${light.rowHeight}px`);
    await scrollTo(page, 'end');
    await until(async () => (await listState(page)).atEnd, 'the end in the compact density');
    await toggle('Standard view');
    await toggle('Light mode');
    await page.locator('.thread-toggle').click();
    await page.locator('.thread-head').first().waitFor({ state: 'detached' });
  });

  assert.deepEqual(problems.filter((p) => !/Failed to load resource|Blocked script execution in '[^']*\/frame-documents\//.test(p)), []);
});

// Filter rules against Dovecot (results read back over IMAP by the test's own client), pane drags
// with the mouse, theme and density across a reload, the fixed style values, and screenshots of
// the views in both themes and densities at the window's default and smallest sizes, and in other languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { connect } from 'node:tls';
import { mkdtempSync, writeFileSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  launch, openPage, startOwnHost, pageUrl, storeAccount, answerShellOpsWithNull, testAccount, storeSecret, shot, BUSY_ANSWERS,
} from './browser.mjs';

// A bridge host of this file's own: the core keeps one active account, which the other files' pages set too.
let bridge;

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_IMAP_PORT && env.BRIDGE_HOST_BIN;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

const tmp = mkdtempSync(join(tmpdir(), 'brindlex-periphery-'));
const run = Date.now().toString(36);
const USER = `rules-${run}@example.org`;

let fileNo = 0;
function plain(subject, from) {
  const file = join(tmp, `m${++fileNo}.eml`);
  const date = new Date(Date.UTC(2026, 1, 2, 9, fileNo)).toUTCString();
  writeFileSync(
    file,
    [`From: ${from}`, `To: ${USER}`, `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <p${fileNo}.${run}@example.org>`,
      'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', `Text of ${subject}`, ''].join('\r\n'),
  );
  return file;
}
const seed = (folder, files) => execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [USER, folder, ...files]);

// ---- a small IMAP client: one command at a time, answers without literals ----
async function imapSession() {
  const sock = connect({ host: '127.0.0.1', port: Number(env.BRINDLEX_TEST_IMAP_PORT), ca: readFileSync(env.BRINDLEX_TEST_CA), servername: 'localhost', rejectUnauthorized: false });
  let buf = '';
  let waiter = null;
  let failed = null;
  sock.on('error', (e) => {
    failed = e;
    waiter?.();
  });
  sock.setEncoding('utf8');
  sock.on('data', (d) => {
    buf += d;
    waiter?.();
  });
  const until = (re) =>
    new Promise((resolve, reject) => {
      const check = () => {
        if (failed) return reject(failed);
        const m = buf.match(re);
        if (!m) return;
        const out = buf.slice(0, m.index + m[0].length);
        buf = buf.slice(m.index + m[0].length);
        waiter = null;
        resolve(out);
      };
      waiter = check;
      check();
    });
  await until(/^\* OK.*\r\n/m);
  let n = 0;
  const cmd = async (line) => {
    const tag = `t${++n}`;
    sock.write(`${tag} ${line}\r\n`);
    const out = await until(new RegExp(`^${tag} (OK|NO|BAD).*\\r\\n`, 'm'));
    if (!new RegExp(`^${tag} OK`, 'm').test(out)) throw new Error(`IMAP ${line}: ${out}`);
    return out;
  };
  await cmd(`LOGIN "${USER}" "${env.BRINDLEX_TEST_IMAP_PASS}"`);
  return {
    cmd,
    // Folder full name -> flags of the message with this subject, or null when it is not there.
    async flagsOf(folder, subject) {
      await cmd(`EXAMINE "${folder}"`);
      const found = await cmd(`UID SEARCH SUBJECT "${subject}"`);
      const uids = (found.match(/^\* SEARCH([\d ]*)\r\n/m)?.[1] ?? '').trim().split(/\s+/).filter(Boolean);
      if (uids.length === 0) return null;
      const f = await cmd(`UID FETCH ${uids[0]} (FLAGS)`);
      return f.match(/FLAGS \(([^)]*)\)/)[1].split(' ').filter(Boolean);
    },
    async folders() {
      const out = await cmd('LIST "" "*"');
      return [...out.matchAll(/^\* LIST \(([^)]*)\) "?[^ ]*"? "?([^"\r\n]*)"?\r\n/gm)].map((m) => ({ flags: m[1], name: m[2] }));
    },
    close: () => sock.end(),
  };
}

const SUBJECTS = {
  sale: 'Big SALE today',
  digest: 'Weekly digest',
  receipt: 'Receipt 4711',
  spam: 'You won money',
  hello: 'Hello there',
  both: 'News sale inside',
};

// A message whose name, address and subject run long: the open view at the smallest window must
// keep the date clear of them and its action bar short.
const b64 = (text) => `=?UTF-8?B?${Buffer.from(text).toString('base64')}?=`;
const LONG_HEADER = {
  subject: 'Quarterly planning notes for the regional offices',
  from: `${b64('山田 太郎（株式会社ブリンドレックス 営業本部）')} <taro.yamada.sales-division@brindlex-example.co.jp>`,
};

let browser;
let ACCOUNT;
before(async () => {
  if (skip) return;
  bridge = await startOwnHost();
  seed('INBOX', [
    plain(SUBJECTS.hello, 'Friend <friend@example.org>'),
    plain(SUBJECTS.sale, 'Shop <shop@example.org>'),
    plain(SUBJECTS.digest, 'News Team <NEWS@example.org>'),
    plain(SUBJECTS.receipt, 'Billing <billing@example.org>'),
    plain(SUBJECTS.spam, 'Lottery <spammer@example.net>'),
    plain(SUBJECTS.both, 'News Team <news@example.org>'),
  ]);
  seed('Archive', [plain('Already archived', 'Old <old@example.org>'), plain(LONG_HEADER.subject, LONG_HEADER.from)]);
  ACCOUNT = testAccount(USER, { display_name: 'Rules' });
  await storeSecret(ACCOUNT, bridge);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  bridge?.stop();
  rmSync(tmp, { recursive: true, force: true });
});

// `answers` fills in what the page asks of the host or the shell, by command name (default: the
// host answers, and the shell answers null).
async function mailPage(t, viewport = { width: 1200, height: 800 }, answers = {}) {
  const { page, problems } = await openPage(browser.context, 'about:blank');
  t.after(() => page.close());
  await page.setViewportSize(viewport);
  await storeAccount(page, ACCOUNT);
  await answerShellOpsWithNull(page, answers);
  await page.goto(pageUrl(bridge));
  await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
  return { page, problems };
}


test('filter rules act on the right messages on the server', { skip, timeout: 120_000 }, async (t) => {
  const { page, problems } = await mailPage(t);
  await page.getByRole('button', { name: /Filters/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Filters / Rules' });
  await dialog.waitFor();
  const addRule = async (field, text, action, target) => {
    await dialog.locator('select[name="field"]').selectOption(field);
    await dialog.getByPlaceholder('text to match').fill(text);
    await dialog.locator('select[name="action"]').selectOption(action);
    if (target) await dialog.locator('select[name="target"]').selectOption(target);
    await dialog.getByRole('button', { name: 'Add' }).click();
  };
  await addRule('subject', 'Sale', 'star');
  await addRule('from', 'news@', 'read');
  await addRule('subject', 'receipt', 'move', 'Archive');
  await addRule('from', 'SPAMMER', 'trash');
  // Blank text adds nothing.
  await addRule('subject', '   ', 'read');
  assert.equal(await dialog.locator('.filter-row').count(), 4);
  await shot(page, 'periphery-filters-dialog.png');

  await dialog.getByRole('button', { name: 'Apply to current folder' }).click();
  await page.locator('.toast', { hasText: 'Applied rules to 5 message(s)' }).waitFor();
  await dialog.waitFor({ state: 'detached' });

  const imap = await imapSession();
  t.after(() => imap.close());
  const trash = (await imap.folders()).find((f) => /\\Trash/.test(f.flags) || /^trash$/i.test(f.name))?.name;
  assert.ok(trash, 'the server has a trash folder');
  assert.deepEqual(await imap.flagsOf('INBOX', SUBJECTS.sale), ['\\Flagged']);
  assert.deepEqual(await imap.flagsOf('INBOX', SUBJECTS.digest), ['\\Seen']);
  // The first matching rule decides: starred, not marked read.
  assert.deepEqual(await imap.flagsOf('INBOX', SUBJECTS.both), ['\\Flagged']);
  assert.deepEqual(await imap.flagsOf('INBOX', SUBJECTS.hello), []);
  assert.equal(await imap.flagsOf('INBOX', SUBJECTS.receipt), null);
  assert.notEqual(await imap.flagsOf('Archive', SUBJECTS.receipt), null);
  assert.equal(await imap.flagsOf('INBOX', SUBJECTS.spam), null);
  assert.notEqual(await imap.flagsOf(trash, SUBJECTS.spam), null);

  // A move rule whose folder is gone on the server: the error shows, the rule stays.
  await page.evaluate(() => {
    const rules = [{ field: 'subject', contains: 'hello', action: 'move', target: 'Gone', id: 'gone-1' }];
    localStorage.setItem('brindlex.filters', JSON.stringify(rules));
  });
  await page.getByRole('button', { name: /Filters/ }).click();
  await dialog.getByRole('button', { name: 'Apply to current folder' }).click();
  await page.locator('.toast', { hasText: 'Applied rules to 0 message(s)' }).waitFor();
  await page.locator('.global-error').waitFor();
  assert.deepEqual(await imap.flagsOf('INBOX', SUBJECTS.hello), []);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('brindlex.filters'))).length, 1);
  assert.deepEqual(problems, []);
});

const box = (page, sel) => page.locator(sel).first().boundingBox();

test('pane drags with the mouse, across the message frame, and their limits', { skip, timeout: 120_000 }, async (t) => {
  const { page } = await mailPage(t);
  const sidebarResizer = page.locator('.app-body > .resizer').first();
  let r = await box(page, '.app-body > .resizer');
  const y = r.y + 300;
  // Wider than the limit: clamped to 420.
  await page.mouse.move(r.x + 2, y);
  await page.mouse.down();
  await page.mouse.move(r.x + 400, y, { steps: 5 });
  assert.equal(await page.locator('.drag-overlay').count(), 1);
  assert.equal(await page.evaluate(() => document.body.style.cursor), 'col-resize');
  await page.mouse.up();
  assert.equal(await page.locator('.drag-overlay').count(), 0);
  assert.equal(await page.evaluate(() => document.body.style.cursor), '');
  assert.equal(Math.round((await box(page, '.sidebar')).width), 420);
  assert.equal(await page.evaluate(() => localStorage.getItem('brindlex.sidebarW')), '420');

  // Below 110 hides the sidebar; its handle brings it back by dragging from 0.
  r = await sidebarResizer.boundingBox();
  await page.mouse.move(r.x + 2, y);
  await page.mouse.down();
  await page.mouse.move(r.x - 330, y, { steps: 5 });
  await page.mouse.up();
  assert.equal(await page.locator('.sidebar').count(), 0);
  const handle = page.locator('.reveal-handle');
  assert.equal(await handle.getAttribute('title'), 'Toggle sidebar');
  const h = await handle.boundingBox();
  await page.mouse.move(h.x + 6, y);
  await page.mouse.down();
  await page.mouse.move(h.x + 206, y, { steps: 5 });
  await page.mouse.up();
  assert.equal(Math.round((await box(page, '.sidebar')).width), 200);

  // A message open: the list's drag passes over the message frame and keeps going.
  await page.locator('.msg-row').first().click();
  await page.locator('.mv-body iframe, .mv-body .mv-text, .mv-text').first().waitFor();
  const listResizer = page.locator('.app-body > .resizer').nth(1);
  r = await listResizer.boundingBox();
  await page.mouse.move(r.x + 2, y);
  await page.mouse.down();
  await page.mouse.move(r.x + 152, y, { steps: 10 });
  await page.mouse.move(r.x + 252, y, { steps: 10 });
  await page.mouse.up();
  assert.equal(Math.round((await box(page, '.message-list')).width), 360 + 250);
  assert.equal(await page.evaluate(() => localStorage.getItem('brindlex.listW')), '610');
  await shot(page, 'periphery-panes-wide-list.png');

  // The list hides below 170 and shows from its handle by a click.
  r = await listResizer.boundingBox();
  await page.mouse.move(r.x + 2, y);
  await page.mouse.down();
  await page.mouse.move(r.x - 500, y);
  await page.mouse.up();
  assert.equal(await page.locator('.message-list').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('brindlex.listW')), '610');
  await page.locator('.reveal-handle[title="Show message list"]').click();
  const list = await page.locator('.message-list').evaluate((e) => [e.getBoundingClientRect().width, e.style.cssText, getComputedStyle(e).width, e.parentElement.style.cssText]);
  assert.equal(Math.round(list[0]), 610, `hiding keeps the last width: ${JSON.stringify(list)}`);
});

test('theme and density survive a reload; fixed style values', { skip, timeout: 120_000 }, async (t) => {
  const { page } = await mailPage(t);
  const style = (sel, prop) => page.locator(sel).first().evaluate((e, p) => getComputedStyle(e)[p], prop);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');
  assert.equal(await style('body', 'backgroundColor'), 'rgb(246, 248, 252)');
  assert.equal(await style('.msg-row', 'paddingTop'), '12px');
  assert.equal(await style('.titlebar', 'height'), '40px');
  assert.equal(await style('.titlebar', 'backgroundImage'), 'linear-gradient(90deg, rgb(30, 58, 138), rgb(37, 99, 235))');
  assert.equal(await style('.sidebar', 'backgroundColor'), 'rgb(238, 242, 249)');
  assert.equal(await style('.sidebar', 'paddingLeft'), '12px');
  assert.equal(await style('.resizer', 'width'), '5px');
  assert.equal(await style('.resizer', 'cursor'), 'col-resize');
  assert.equal(await style('.mv-header, .message-view', 'backgroundColor'), 'rgb(255, 255, 255)');

  await page.getByRole('button', { name: /Dark mode/ }).click();
  await page.getByRole('button', { name: /Compact view/ }).click();
  await page.reload();
  await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  assert.equal(await page.locator('.app').getAttribute('class'), 'app compact');
  assert.equal(await style('body', 'backgroundColor'), 'rgb(15, 20, 28)');
  assert.equal(await style('.message-list', 'backgroundColor'), 'rgb(26, 33, 43)');
  assert.equal(await style('.msg-row', 'paddingTop'), '6px');
  assert.equal(await style('.msg-row', 'paddingLeft'), '6px');
  assert.equal(await style('.list-header', 'paddingTop'), '10px');
  // The colours that stay in both themes.
  assert.equal(await style('.titlebar', 'color'), 'rgb(255, 255, 255)');
  await page.locator('.msg-row').first().click();
  await page.locator('.mv-header').waitFor();
  assert.equal(await style('.mv-header', 'paddingTop'), '12px');
  assert.equal(await style('.mv-header', 'paddingLeft'), '20px');
  const frame = page.locator('.mv-iframe');
  if (await frame.count()) assert.equal(await style('.mv-iframe', 'backgroundColor'), 'rgb(255, 255, 255)');
  // Back to light and comfortable for the screenshots' own settings.
  await page.evaluate(() => localStorage.clear());
});

// Screenshots of each view in each theme and density, at the default and the smallest window.
// Only on request (BRINDLEX_VIEW_SHOTS=1): forty page loads slow the other files' pages in parallel.
const shotsSkip = skip || (env.BRINDLEX_VIEW_SHOTS === '1' ? false : 'set BRINDLEX_VIEW_SHOTS=1 for the screenshots');
test('screenshots of the views', { skip: shotsSkip, timeout: 240_000 }, async (t) => {
  for (const [w, h] of [[1200, 800], [940, 600]]) {
    for (const theme of ['light', 'dark']) {
      for (const density of ['comfortable', 'compact']) {
        const { page } = await mailPage(t, { width: w, height: h });
        await page.evaluate(([th, de]) => {
          localStorage.setItem('brindlex.theme', th);
          localStorage.setItem('brindlex.density', de);
        }, [theme, density]);
        await page.reload();
        await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
        const tag = `${w}x${h}-${theme}-${density}`;
        await page.locator('.msg-row').first().click();
        await page.locator('.mv-header').waitFor();
        await page.waitForTimeout(300);
        await shot(page, `view-main-${tag}.png`);
        await page.getByRole('button', { name: /Filters/ }).click();
        await page.getByRole('dialog', { name: 'Filters / Rules' }).waitFor();
        await shot(page, `view-filters-${tag}.png`);
        await page.keyboard.press('Escape');
        await page.locator('.modal-overlay').click({ position: { x: 5, y: 5 } });
        await page.locator('.compose-btn').click();
        await page.locator('.compose').waitFor();
        await shot(page, `view-compose-${tag}.png`);
        await page.locator('.compose .icon-btn, .compose [title="Close"]').first().click();
        await page.locator('.mcp-nav-btn').click();
        await page.locator('.mcp-panel').waitFor();
        await shot(page, `view-assistant-${tag}.png`);
        await page.locator('.mcp-panel .icon-btn').first().click();
        await page.locator('.account-gear').nth(1).click();
        await page.locator('.setup').waitFor();
        await shot(page, `view-setup-${tag}.png`);
        await page.close();
      }
    }
  }
});

// The open message in the languages whose texts run longest or use other scripts, both themes, at
// the smallest and the default window.
test('screenshots of the open message', { skip: shotsSkip, timeout: 240_000 }, async (t) => {
  for (const [w, h] of [[940, 600], [1200, 800]]) {
    for (const lang of ['en', 'ja', 'de', 'ru', 'vi']) {
      for (const theme of ['light', 'dark']) {
        const { page } = await mailPage(t, { width: w, height: h });
        await page.evaluate(([l, th]) => {
          localStorage.setItem('brindlex-locale', l);
          localStorage.setItem('brindlex.theme', th);
        }, [lang, theme]);
        await page.reload();
        await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
        await shot(page, `inbox-${w}x${h}-${lang}-${theme}.png`);
        // The inbox's name stays on the header's one line beside the list's controls, cut with an
        // ellipsis where the pane is too narrow for it.
        const title = await page.locator('.list-title').evaluate((e) => {
          const s = getComputedStyle(e);
          return [e.scrollWidth <= e.clientWidth || s.textOverflow === 'ellipsis', s.whiteSpace, e.textContent];
        });
        assert.deepEqual(title.slice(0, 2), [true, 'nowrap'], `${lang} ${w}: the list title: ${title[2]}`);
        await page.getByTitle('Archive', { exact: true }).first().click();
        const row = page.locator('.msg-row', { hasText: LONG_HEADER.subject });
        await row.click();
        await page.locator('.mv-subject', { hasText: LONG_HEADER.subject }).waitFor();
        await page.waitForTimeout(300);
        await shot(page, `message-${w}x${h}-${lang}-${theme}.png`);
        // The date stays clear of the sender, and the labelled actions stand in one row that scrolls sideways.
        const [from, date] = await Promise.all(['.mv-from', '.mv-date'].map((s) => page.locator(s).boundingBox()));
        assert.ok(from.x + from.width <= date.x || from.y + from.height <= date.y, `${lang} ${w}: date overlaps the sender`);
        const outside = await page.locator('.mv-actions').evaluate((bar) => {
          const box = bar.getBoundingClientRect();
          const scrolls = getComputedStyle(bar).overflowX === 'auto';
          return [...bar.children].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || (!scrolls && (r.left < box.left - 0.5 || r.right > box.right + 0.5));
          }).map((e) => e.textContent);
        });
        assert.deepEqual(outside, [], `${lang} ${w}: actions outside the action bar's row`);
        await page.close();
      }
    }
  }
});

// The views in languages whose texts run long or use other scripts, at the smallest window, with the
// update banner, a filter rule, the server fields of the account form and a running assistant server
// with a send waiting for approval.
const LANGUAGE_SHOTS = [
  ['ja', 'light'],
  ['de', 'dark'],
  ['ru', 'light'],
  ['zh-CN', 'dark'],
  ['fr', 'light'],
  ['pl', 'light'],
  ['vi', 'dark'],
  ['uk', 'light'],
];
test('screenshots of the views in other languages', { skip: shotsSkip, timeout: 240_000 }, async (t) => {
  for (const [lang, theme] of LANGUAGE_SHOTS) {
    const { page } = await mailPage(t, { width: 940, height: 600 }, BUSY_ANSWERS);
    await page.evaluate(([l, th]) => {
      localStorage.setItem('brindlex-locale', l);
      localStorage.setItem('brindlex.theme', th);
      localStorage.removeItem('brindlex.filters');
    }, [lang, theme]);
    await page.reload();
    await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
    await page.locator('.update-banner').waitFor();
    const tag = `${lang}-${theme}`;
    await page.locator('.msg-row').first().click();
    await page.locator('.mv-header').waitFor();
    await page.waitForTimeout(300);
    await shot(page, `lang-main-${tag}.png`);
    await page.locator('.sidebar-footer .theme-toggle').first().click();
    const filters = page.locator('.filters-dialog');
    await filters.waitFor();
    await filters.locator('input[type="text"]').fill('newsletter@example.org');
    await filters.locator('.filter-form .save-btn').click();
    await filters.locator('select[name="action"]').selectOption('move');
    await shot(page, `lang-filters-${tag}.png`);
    await page.locator('.modal-overlay').click({ position: { x: 5, y: 5 } });
    await page.locator('.compose-btn').click();
    await page.locator('.compose').waitFor();
    await page.locator('.compose .cc-toggle').first().click();
    await shot(page, `lang-compose-${tag}.png`);
    await page.locator('.compose .icon-btn').first().click();
    await page.locator('.mcp-nav-btn').click();
    await page.locator('.mcp-panel .pending-item').waitFor();
    await page.locator('.mcp-panel .mcp-caps-summary').click();
    await shot(page, `lang-assistant-${tag}.png`);
    await page.locator('.mcp-panel .pending-item').scrollIntoViewIfNeeded();
    await shot(page, `lang-assistant-pending-${tag}.png`);
    await page.locator('.mcp-panel .icon-btn').first().click();
    await page.locator('.account-gear').nth(1).click();
    await page.locator('.setup').waitFor();
    await page.locator('.setup .advanced-toggle').click();
    await shot(page, `lang-setup-${tag}.png`);
    await page.locator('.setup-body').evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await shot(page, `lang-setup-end-${tag}.png`);
    await page.close();
  }
});

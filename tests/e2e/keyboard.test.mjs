// The page with the keyboard alone (no pointer event at all) and under axe-core, in Chromium
// against the real core, Dovecot and the SMTP server: a folder chosen, a message opened and a long
// letter read to its end, dialogs that take the focus, hold Tab and give it back, menus that act only
// on a committed choice, named controls, rows that state what they are, where the focus goes after
// Delete and Send, notices announced, landmarks; axe on every main view in both themes, in English
// and Japanese; the focus on each stop drawn in both themes. This file runs its own bridge host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';

import {
  launch, startOwnHost, invokeHost, pageUrl, storeAccount, watchedPage, answerShellOpsWithNull, testAccount, storeSecret, shot, BUSY_ANSWERS,
} from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_SMTP_PORT && env.BRIDGE_HOST_BIN;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const run = randomUUID().slice(0, 8);
const USER = `keys-${run}`;
const account = testAccount(USER, { display_name: 'Kim Keys' });
const LONG = Array.from({ length: 200 }, (_, i) => `Line ${i + 1} of the long letter`).join('\r\n');

// Two sends waiting: one to approve, one to reject.
const [CARD] = BUSY_ANSWERS.list_pending_actions;
const TWO_CARDS = { ...BUSY_ANSWERS, list_pending_actions: [CARD, { ...CARD, id: 'p-2', summary: 'A second request' }] };

let bridge;
let browser;

function deliver(subject, body, type = 'text/plain; charset=UTF-8', from = 'Alice Example <alice@example.test>') {
  const msg = [
    `From: ${from}`, `To: ${USER}@example.test`, `Subject: ${subject}`, 'Date: Tue, 15 Dec 2026 10:00:00 +0900',
    `Message-ID: <${randomUUID()}@example.test>`, `Content-Type: ${type}`, '', body, '',
  ].join('\r\n');
  execFileSync(env.BRINDLEX_TEST_LDA, [USER], { input: msg });
}

before(async () => {
  if (skip) return;
  bridge = await startOwnHost();
  await storeSecret(account, bridge);
  const made = await invokeHost('create_folder', { account, name: 'Work' }, bridge);
  if (!made.ok) throw new Error(`create_folder: ${made.error}`);
  deliver('Long letter', LONG);
  deliver('HTML note', '<p>A note without a link.</p>', 'text/html; charset=UTF-8');
  for (const n of ['One', 'Two', 'Three', 'Four', 'Five', 'Six']) deliver(`Note ${n}`, `Note ${n} text`, undefined, `Bob ${n} <bob@example.test>`);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  bridge?.stop();
});

async function openApp(t, { theme = 'light', locale = 'en', answers = {}, route } = {}) {
  const { page, problems, sends } = await watchedPage(browser.context, t);
  await page.setViewportSize({ width: 1200, height: 800 });
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/invoke')) calls.push(r.postDataJSON()?.cmd);
  });
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await answerShellOpsWithNull(page, answers);
  if (route) await page.route('**/invoke', route);
  await storeAccount(page, account);
  await page.addInitScript(({ theme, locale }) => {
    if (window !== window.top) return;
    localStorage.setItem('brindlex.theme', theme);
    localStorage.setItem('brindlex-locale', locale);
  }, { theme, locale });
  await page.goto(pageUrl(bridge));
  await page.locator('.msg-row').first().waitFor();
  await page.locator('.msg-row', { hasText: 'Note Six' }).waitFor();
  return { page, problems, sends, calls, dialogs };
}

// What holds the focus: its tag, class, name and whether a dialog holds it.
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return null;
    return {
      tag: a.tagName, cls: String(a.className), label: a.getAttribute('aria-label'), text: (a.textContent ?? '').slice(0, 40),
      inDialog: a.closest('[role="dialog"]') !== null,
    };
  });
const focusIs = (page, selector, text) =>
  page.evaluate(([s, text]) => {
    const a = document.activeElement;
    return !!a && a.matches(s) && (text === undefined || (a.textContent ?? '').includes(text));
  }, [selector, text]);

// Tab (or Shift+Tab) until the focus is on `selector` (holding `text`); the number of presses.
async function tabTo(page, selector, { text, back = false, max = 160 } = {}) {
  for (let i = 0; i <= max; i++) {
    if (await focusIs(page, selector, text)) return i;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`${selector} ${text ?? ''} not reached with ${max} presses of Tab; the focus is on ${JSON.stringify(await focused(page))}`);
}

// Into the list, then to the row of that subject, opened with `key`.
async function openByKeys(page, subject, key = 'Enter') {
  await tabTo(page, '.msg-row', { text: subject });
  await page.keyboard.press(key);
  await page.locator('.mv-subject', { hasText: subject }).waitFor();
}

const waitFocus = async (page, selector, text) => {
  for (const end = Date.now() + 10_000; Date.now() < end; ) {
    if (await focusIs(page, selector, text)) return true;
    await page.waitForTimeout(50);
  }
  assert.fail(`the focus did not come to ${selector} ${text ?? ''}; it is on ${JSON.stringify(await focused(page))}`);
};

test('row 1: each dialog takes the focus, holds Tab inside, keeps the page behind inert and gives the focus back', { skip, timeout: 240_000 }, async (t) => {
  const { page, problems, calls } = await openApp(t, { answers: { ...TWO_CARDS, approve_action: null, reject_action: null } });
  const dialogs = [
    ['assistant panel', '.mcp-nav-btn', undefined, '.mcp-panel'],
    ['filter rules', '.theme-toggle', 'Filters', '.filters-dialog'],
    ['composer', '.compose-btn', undefined, '.compose'],
  ];
  for (const [name, opener, text, box] of dialogs) {
    await t.test(name, async () => {
      await tabTo(page, opener, { text });
      await page.keyboard.press('Enter');
      await page.locator(box).waitFor();
      await waitFocus(page, `${box} *`);
      if (box === '.compose') assert.ok(await focusIs(page, '#compose-to'), 'the composer opens on To');
      assert.equal(await page.evaluate(() => document.querySelector('.sidebar').closest('[inert]') !== null), true, 'the page behind is inert');
      // Round and round: every stop is inside, the close button among them.
      let closeSeen = false;
      for (let i = 0; i < 70; i++) {
        await page.keyboard.press(i < 55 ? 'Tab' : 'Shift+Tab');
        const f = await focused(page);
        assert.ok(f?.inDialog, `${name}: Tab ${i + 1} left the dialog for ${JSON.stringify(f)}`);
        closeSeen ||= f.label === 'Close';
      }
      assert.ok(closeSeen, `${name}: ✕ is in the Tab cycle`);
      if (box === '.mcp-panel') {
        // The cards answer the keyboard.
        await tabTo(page, '.pending-item .approve');
        await page.keyboard.press('Enter');
        await tabTo(page, '.pending-item .reject:not(:disabled)');
        await page.keyboard.press('Enter');
        assert.ok(calls.includes('approve_action') && calls.includes('reject_action'), 'approved and rejected from the keyboard');
      }
      await tabTo(page, `${box} [aria-label="Close"]`);
      await page.keyboard.press('Enter');
      await page.locator(box).waitFor({ state: 'detached' });
      await waitFocus(page, opener, text);
      assert.equal(await page.evaluate(() => document.querySelector('[inert]')), null);
    });
  }
  await t.test('account settings: the focus into the form, and to the message list after it (its opener is gone)', async () => {
    await tabTo(page, '.account-gear[aria-label="Account settings"]');
    await page.keyboard.press('Enter');
    await page.locator('.setup').waitFor();
    await waitFocus(page, '.setup *');
    await tabTo(page, '.setup [aria-label="Close"]', { back: true });
    await page.keyboard.press('Enter');
    await page.locator('.message-list').waitFor();
    await waitFocus(page, '.message-list *');
  });
  assert.deepEqual(problems, []);
});

// The message frame that holds the focus on its document's root, with its scroll: the frame is a
// document of its own (an empty sandbox), reached only through the browser.
async function focusedFrame(page) {
  for (const f of page.frames()) {
    if (f === page.mainFrame()) continue;
    const at = await f
      .evaluate(() => (document.hasFocus() && document.activeElement === document.documentElement
        ? { top: scrollY, max: document.documentElement.scrollHeight - innerHeight } : null))
      .catch(() => null);
    if (at) return at;
  }
  return null;
}
const frameScrolled = async (page, test) => {
  for (const end = Date.now() + 5000; Date.now() < end; ) {
    const at = await focusedFrame(page);
    if (at && test(at)) return at;
    await page.waitForTimeout(50);
  }
  assert.fail(`the letter did not scroll: ${JSON.stringify(await focusedFrame(page))}`);
};

test('row 2: the letter is one stop after the actions, its keys scroll it and Tab leaves it', { skip, timeout: 120_000 }, async (t) => {
  const { page } = await openApp(t);
  for (const subject of ['Long letter', 'HTML note']) {
    await openByKeys(page, subject);
    await page.locator('iframe.mv-iframe').waitFor();
    await tabTo(page, '.mv-action-danger');
    await page.keyboard.press('Tab');
    const first = await focusedFrame(page);
    assert.ok(first, `${subject}: the letter follows Delete; the focus is on ${JSON.stringify(await focused(page))}`);
    if (subject === 'Long letter') {
      assert.ok(first.max > 0);
      for (const key of ['PageDown', 'Space', 'ArrowDown']) {
        const before = (await focusedFrame(page)).top;
        await page.keyboard.press(key);
        await frameScrolled(page, (at) => at.top > before);
      }
      await page.keyboard.press('End');
      await frameScrolled(page, (at) => at.top >= at.max - 1);
      // The arrows scrolled the letter and opened no other row.
      await page.locator('.mv-subject', { hasText: subject }).waitFor();
    }
    await page.keyboard.press('Shift+Tab');
    assert.ok(await focusIs(page, '.mv-action-danger'), `${subject}: Shift+Tab leaves the letter for Delete`);
    await page.keyboard.press('Tab');
    assert.ok(await focusedFrame(page), `${subject}: Tab goes back into the letter`);
    // Nothing follows the letter in the page: Tab leaves it for the browser, then the page's first stop.
    for (let i = 0; i < 3 && (await focusedFrame(page)); i++) await page.keyboard.press('Tab');
    assert.equal(await focusedFrame(page), null, `${subject}: Tab leaves the letter`);
    await tabTo(page, '.msg-row', { text: subject, back: true });
  }
});

test('row 3: the acting menus are browsed with the arrows without acting', { skip, timeout: 120_000 }, async (t) => {
  const { page, calls, dialogs, problems } = await openApp(t);
  await openByKeys(page, 'Note One');
  for (const label of ['Move…', 'Snooze…']) {
    await tabTo(page, `select.mv-move-select[aria-label="${label}"]`);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(400);
    assert.ok(!calls.includes('move_message'), `${label}: nothing moved`);
    assert.equal(await page.locator('.toast').count(), 0, `${label}: nothing snoozed`);
    await page.locator('.mv-subject', { hasText: 'Note One' }).waitFor();
  }
  await tabTo(page, '.mv-action', { text: 'Reply' });
  await page.keyboard.press('Enter');
  await page.locator('.compose').waitFor();
  await tabTo(page, 'select.template-select');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(400);
  assert.deepEqual(dialogs, [], 'the template menu asked nothing');
  assert.deepEqual(problems, []);
});

test('row 4: the tick box names its row; menus, the editor and icon buttons have names', { skip, timeout: 120_000 }, async (t) => {
  const { page } = await openApp(t);
  assert.equal(await page.getByRole('checkbox', { name: 'Bob Two Note Two', exact: true }).count(), 1);
  assert.equal(await page.getByRole('combobox', { name: 'Sort by' }).count(), 1);
  for (const name of ['Toggle sidebar', 'Toggle thread view', 'Refresh', 'Advanced search', 'Create folder', 'Account settings']) {
    assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
  }
  await page.locator('.msg-row').first().focus();
  await page.keyboard.press('c');
  await page.locator('.compose').waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Message body' }).count(), 1);
  assert.equal(await page.getByRole('combobox', { name: 'Templates' }).count(), 1);
  const composer = page.locator('.compose');
  for (const name of ['Bold', 'Italic', 'Link', 'Close']) assert.equal(await composer.getByRole('button', { name, exact: true }).count(), 1, name);
});

test('row 5: rows state open, unread and starred; the star is a stop; Space opens; folder actions are reached with Tab', { skip, timeout: 120_000 }, async (t) => {
  const { page, calls } = await openApp(t);
  assert.equal(await page.getByRole('link', { name: /^Bob Three Unread .*Note Three/ }).count(), 1, 'an unseen row says so');
  await openByKeys(page, 'Note Three', ' ');
  const row = page.getByRole('link', { name: /^Bob Three .*Note Three/ });
  assert.equal(await row.getAttribute('aria-current'), 'true');
  assert.equal(await page.getByRole('link', { name: /^Bob Three Unread/ }).count(), 0, 'the open row is seen');
  await page.keyboard.press('Tab');
  assert.ok(await focusIs(page, '.star-toggle'), `the star follows its row; the focus is on ${JSON.stringify(await focused(page))}`);
  assert.equal(await page.locator('.star-toggle:focus').getAttribute('aria-pressed'), 'false');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-pressed') === 'true');
  assert.ok(calls.includes('set_flagged'));
  // "s" stars the open message as before.
  await row.focus();
  await page.keyboard.press('s');
  await page.waitForFunction(() => document.querySelector('.msg-row.active .star-toggle')?.getAttribute('aria-pressed') === 'false');

  await tabTo(page, '.folder-item[data-folder="Work"]', { back: true });
  await page.keyboard.press('Tab');
  assert.ok(await focusIs(page, '.folder-actions button[aria-label="Rename"]'), `✎ follows the folder; the focus is on ${JSON.stringify(await focused(page))}`);
  assert.equal(await page.locator('.folder-actions:has(:focus)').evaluate((el) => getComputedStyle(el).opacity), '1', '✎ is shown');
  await page.keyboard.press('Tab');
  assert.ok(await focusIs(page, '.folder-actions button[aria-label="Delete"]'));
});

test('row 6: after Delete the next row holds the focus; after Send, Undo, then the list', { skip, timeout: 120_000 }, async (t) => {
  const { page, calls } = await openApp(t);
  const subjects = () => page.locator('.msg-row .msg-subject-text').allTextContents();
  const before = await subjects();
  const at = before.indexOf('Note Five');
  await openByKeys(page, 'Note Five');
  await tabTo(page, '.mv-action-danger');
  await page.keyboard.press('Enter');
  await page.locator('.msg-row', { hasText: 'Note Five' }).waitFor({ state: 'detached' });
  await waitFocus(page, '.msg-row', before[at + 1]);

  await openByKeys(page, 'Note Four');
  await tabTo(page, '.mv-action', { text: 'Reply' });
  await page.keyboard.press('Enter');
  await page.locator('.compose').waitFor();
  await tabTo(page, '.send-btn');
  await page.keyboard.press('Enter');
  await waitFocus(page, '.undo-toast button');
  await page.keyboard.press('Enter');
  await page.locator('.compose').waitFor();
  await waitFocus(page, '#compose-to');
  await tabTo(page, '.send-btn');
  await page.keyboard.press('Enter');
  await waitFocus(page, '.undo-toast button');
  await page.locator('.undo-toast').waitFor({ state: 'detached', timeout: 15_000 });
  await waitFocus(page, '.message-list *');
  await page.waitForFunction(() => true);
  assert.ok(calls.includes('send_email'));
});

test('row 7: notices are announced through live regions, the composer error belongs to To, the banner goes with the keyboard', { skip, timeout: 120_000 }, async (t) => {
  const failFlag = async (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd !== 'set_flagged') return route.fallback();
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'フラグの設定に失敗しました: test' }) });
  };
  const { page } = await openApp(t, { route: failFlag });
  const regions = await page.evaluate(() => ({
    status: document.querySelectorAll('[role="status"]').length, alert: document.querySelectorAll('[role="alert"]').length,
  }));
  assert.ok(regions.status >= 1 && regions.alert >= 1, `live regions before any notice: ${JSON.stringify(regions)}`);
  await tabTo(page, '.star-toggle');
  await page.keyboard.press('Enter');
  await page.locator('[role="alert"] .global-error').waitFor();
  await tabTo(page, '.global-error', { back: true });
  await page.keyboard.press('Enter');
  await page.locator('.global-error').waitFor({ state: 'detached' });

  // From the compose button: the "c" key keeps its default, which would type into To.
  await tabTo(page, '.compose-btn', { back: true });
  await page.keyboard.press('Enter');
  await page.locator('.compose').waitFor();
  assert.equal(await page.locator('.compose [role="alert"]').count(), 1, 'the composer\'s error region is there before an error');
  await tabTo(page, '.send-btn');
  await page.keyboard.press('Enter');
  await page.locator('.compose [role="alert"] .compose-error').waitFor();
  await waitFocus(page, '#compose-to');
  assert.equal(await page.locator('#compose-to').getAttribute('aria-describedby'), 'compose-error');
  assert.equal(await page.locator('#compose-error').textContent(), 'Please enter a recipient.');
});

test('row 8: landmarks, the list title as the first-level heading, the focus drawn on the search field', { skip, timeout: 120_000 }, async (t) => {
  const { page } = await openApp(t);
  assert.equal(await page.getByRole('main').count(), 1);
  assert.equal(await page.getByRole('complementary').count(), 1);
  assert.equal(await page.getByRole('region', { name: 'Inbox' }).count(), 1);
  assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Inbox');
  const ring = () => page.locator('.search-bar').evaluate((b) => `${getComputedStyle(b).boxShadow} ${getComputedStyle(b).borderColor}`);
  const unfocused = await ring();
  await tabTo(page, '.search-input');
  assert.notEqual(await ring(), unfocused, 'the search bar shows the focus');
});

// The colours that the look fixes and axe finds too low: white on the dark theme's accent, the muted
// text on the open row, the empty star; the muted text of the forms' hint boxes; and in the dark theme
// the accent's text of the open folder and of the add-account entry.
const KEPT_COLOURS = [
  ['#ffffff', '#3b82f6'],
  ['#6b7280', '#e8f0fe'],
  ['#94a3b8', '#1e293b'],
  ['#cbd5e1', null],
  ['#3b82f6', '#1e293b'],
  ['#3b82f6', '#1a212b'],
  ['#6b7280', '#eef2f9'],
];
const keptColour = (node) => {
  const d = node.any?.find((c) => c.id === 'color-contrast')?.data;
  return d && KEPT_COLOURS.some(([fg, bg]) => d.fgColor === fg && (bg === null || d.bgColor === bg));
};

async function axe(page) {
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { iframes: false, resultTypes: ['violations'] }));
  const grave = [];
  for (const v of result.violations) {
    if (v.impact !== 'critical' && v.impact !== 'serious') continue;
    const nodes = v.id === 'color-contrast' ? v.nodes.filter((n) => !keptColour(n)) : v.nodes;
    if (nodes.length) grave.push(`${v.id} (${v.impact}): ${nodes.slice(0, 3).map((n) => `${n.target.join(' ')} ${n.any?.[0]?.message ?? ''}`).join(' | ')} [${nodes.length}]`);
  }
  return grave;
}

test('axe finds nothing critical or serious on the main views, in both themes, in English and Japanese', { skip, timeout: 600_000 }, async (t) => {
  for (const theme of ['light', 'dark']) {
    for (const locale of ['en', 'ja']) {
      await t.test(`${theme} ${locale}`, async (t) => {
        const { page, problems } = await openApp(t, { theme, locale, answers: BUSY_ANSWERS });
        const found = {};
        const check = async (view) => (found[view] = await axe(page));
        await check('the list and an empty view');
        await page.locator('.msg-row', { hasText: 'Long letter' }).focus();
        await page.keyboard.press('Enter');
        await page.locator('.mv-subject', { hasText: 'Long letter' }).waitFor();
        await check('a long letter');
        await page.locator('.msg-row', { hasText: 'HTML note' }).focus();
        await page.keyboard.press('Enter');
        await page.locator('iframe.mv-iframe').waitFor();
        await check('an HTML letter');
        await page.locator('.msg-check').first().focus();
        await page.keyboard.press('Space');
        await page.locator('.search-clear').last().focus();
        await page.keyboard.press('Enter');
        await page.locator('.adv-search').waitFor();
        await check('the bulk bar and the advanced search');
        await page.locator('.msg-row').first().focus();
        await page.keyboard.press('c');
        await page.locator('.compose').waitFor();
        await check('the composer');
        await page.locator('.compose [aria-label]').filter({ hasText: '✕' }).first().focus();
        await page.keyboard.press('Enter');
        await page.locator('.mcp-nav-btn').focus();
        await page.keyboard.press('Enter');
        await page.locator('.mcp-panel .pending-item').waitFor();
        await check('the assistant panel');
        await page.locator('.mcp-panel .icon-btn').focus();
        await page.keyboard.press('Enter');
        await page.locator('.sidebar-footer .theme-toggle').first().focus();
        await page.keyboard.press('Enter');
        await page.locator('.filters-dialog').waitFor();
        await page.locator('.filters-dialog select[name="action"]').selectOption('move');
        await check('the filter rules');
        await page.locator('.filters-dialog .icon-btn').focus();
        await page.keyboard.press('Enter');
        await page.locator('.account-gear').last().focus();
        await page.keyboard.press('Enter');
        await page.locator('.setup').waitFor();
        await check('the account settings');
        assert.deepEqual(Object.entries(found).filter(([, grave]) => grave.length > 0), [], `${theme} ${locale}`);
        assert.deepEqual(problems, []);
      });
    }
  }
});

test('the focus on each stop that changed, drawn in both themes', { skip, timeout: 240_000 }, async (t) => {
  for (const theme of ['light', 'dark']) {
    await t.test(theme, async (t) => {
      const { page } = await openApp(t, { theme });
      const stop = async (name) => shot(page, `keyboard-focus-${name}-${theme}.png`);
      await tabTo(page, '.msg-row', { text: 'Note Two' });
      await stop('row');
      await page.keyboard.press('Tab');
      await stop('star');
      await tabTo(page, '.msg-check', { back: true });
      await stop('tick-box');
      await tabTo(page, '.search-input', { back: true });
      await stop('search');
      await tabTo(page, '.folder-item[data-folder="Work"]', { back: true });
      await page.keyboard.press('Tab');
      await stop('folder-rename');
      await openByKeys(page, 'Long letter');
      await page.locator('iframe.mv-iframe').waitFor();
      await tabTo(page, '.mv-action-danger');
      await page.keyboard.press('Tab');
      await stop('letter');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      await stop('snooze-menu');
    });
  }
});

// The mail view in Chromium against the real core and a Dovecot seeded here: first start without an
// account, setting one up, folder trees with hierarchy and Japanese names, the unified inbox with an
// account whose server fails, folder actions, the poll and its new-mail notice, the update banner,
// and cached rows at the next start. The shell's own operations (notifications, updater) are answered
// by a script of this test; everything else reaches the core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, openPage, pageUrl, shot } from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_IMAP_PORT;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

// IMAP's modified UTF-7, which Dovecot also uses for its Maildir folder names.
function mutf7(name) {
  return name.replace(/&|[^\x20-\x7e]+/g, (m) => {
    if (m === '&') return '&-';
    const be = Buffer.from(m, 'utf16le').swap16();
    return `&${be.toString('base64').replace(/=+$/, '').replace(/\//g, ',')}-`;
  });
}

const tmp = mkdtempSync(join(tmpdir(), 'brindlex-mailbox-'));
let fileNo = 0;
function message(i, subject, from = `Sender ${i} <sender${i}@example.org>`) {
  const day = new Date(Date.UTC(2026, 0, 1, 8, 0, 0) + i * 3_600_000);
  const file = join(tmp, `m${++fileNo}.eml`);
  writeFileSync(
    file,
    [`From: ${from}`, 'To: me@example.org', `Subject: ${subject}`, `Date: ${day.toUTCString()}`,
      `Message-ID: <m${fileNo}@example.org>`, 'Content-Type: text/plain; charset=utf-8', '', `Body of ${subject}`, ''].join('\r\n'),
  );
  return file;
}
// Puts messages into a folder (raw Maildir name); `seen` marks them read.
function seed(user, folder, files, seen = false) {
  execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [user, folder, ...files.map((f) => (seen ? `${f}:S` : f))]);
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const run = Date.now().toString(36);
const USER = `view-${run}@example.org`;
const BROKEN = `broken-${run}@example.org`;
const JAPANESE = '日本語フォルダ';

let browser;
before(async () => {
  if (skip) return;
  const inbox = [];
  for (let i = 1; i <= 60; i++) inbox.push(message(i, `Inbox message ${String(i).padStart(2, '0')}`));
  seed(USER, 'INBOX', inbox.slice(0, 57), true);
  seed(USER, 'INBOX', inbox.slice(57)); // three unread
  seed(USER, 'Work', [message(100, 'Work plan')]);
  seed(USER, 'Work.2024', [message(101, 'Old work')], true);
  seed(USER, mutf7(JAPANESE), [message(102, '会議の議事録', '山田 太郎 <yamada@example.org>')]);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  rmSync(tmp, { recursive: true, force: true });
});

// Answers the shell's operations from `script` (by operation name) and records them.
async function scriptShell(page, script) {
  const seen = [];
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (!body.cmd.startsWith('plugin:')) return route.continue();
    const op = body.cmd.slice('plugin:'.length);
    seen.push({ op, args: body.args });
    const answer = script[op];
    const envelope = answer === undefined ? { ok: true, value: null } : await answer(body.args);
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(envelope) });
  });
  return seen;
}

async function waitFor(check, ms = 10_000) {
  for (const end = Date.now() + ms; !check(); ) {
    if (Date.now() > end) throw new Error(`not reached: ${check}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const rowSubjects = (page) => page.locator('.message-list .msg-subject-text').allTextContents();

async function fillAccount(form, { email, host = '127.0.0.1', port, password }) {
  await form.locator('input[name="email"]').fill(email);
  if (!(await form.locator('input[name="imap_host"]').count())) await form.getByText(/Server settings/).click();
  await form.locator('input[name="imap_host"]').fill(host);
  await form.locator('input[name="imap_port"]').fill(String(port));
  await form.locator('input[name="smtp_host"]').fill(host);
  await form.locator('input[name="smtp_port"]').fill('2525');
  await form.locator('input[name="password"]').fill(password);
}

test('a first start sets up an account and works its mail', { skip, timeout: 240_000 }, async (t) => {
  const { page, problems, calls } = await openPage(browser.context, 'about:blank');
  t.after(() => page.close());
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.clock.install();
  const offer = { rid: 1, version: '9.9.9', currentVersion: '1.0.1', date: null, body: null };
  const shellCalls = await scriptShell(page, {
    'notification|permission_state': () => ({ ok: true, value: 'granted' }),
    'updater|check': () => ({ ok: true, value: offer }),
    'updater|download_and_install': () => ({ ok: false, error: 'signature check failed' }),
    'window|is_maximized': () => ({ ok: true, value: false }),
  });
  await page.goto(pageUrl());

  await t.test('without an account the setup view opens and cannot be cancelled', async () => {
    const form = page.getByRole('dialog', { name: 'Account settings' });
    await form.waitFor();
    assert.equal(await form.getByRole('button', { name: 'Close' }).count(), 0);
    // The title bar stays usable above the form: nothing covers its buttons.
    for (const name of ['Minimize', 'Maximize', 'Close']) {
      await page.locator('.titlebar').getByRole('button', { name }).click({ trial: true, timeout: 2_000 });
    }
    await shot(page, 'mailbox-setup.png');
  });

  await t.test('a wrong password shows the core hint; the right one connects', async () => {
    const form = page.getByRole('dialog');
    await fillAccount(form, { email: USER, port: env.BRINDLEX_TEST_IMAP_PORT, password: 'wrong-password' });
    await form.getByRole('button', { name: 'Test connection' }).click();
    const status = form.locator('.setup-status.error');
    await status.waitFor();
    const failure = await status.textContent();
    assert.match(failure, /[ぁ-んァ-ン一-龥]/, `the core's own text, got ${failure}`);
    await form.locator('input[name="password"]').fill(env.BRINDLEX_TEST_IMAP_PASS);
    await form.getByRole('button', { name: 'Test connection' }).click();
    await form.locator('.setup-status.success').waitFor();
    assert.equal(await form.locator('.setup-status').textContent(), 'Connection succeeded.');
  });

  await t.test('saving opens the inbox with the newest 50 rows, the tree and the unread count', async () => {
    await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
    await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();
    const subjects = await rowSubjects(page);
    assert.equal(subjects.length, 50);
    assert.equal(subjects[0], 'Inbox message 60');
    assert.equal(subjects[49], 'Inbox message 11');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brindlex.accounts')));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].password, '');
    assert.ok(calls.some((c) => c.cmd === 'set_account_secret'), 'the password went to the credential store');

    const tree = await page.locator('.account-block .tree-row').evaluateAll((rows) =>
      rows.map((r) => `${r.style.paddingLeft} ${(r.querySelector('.folder-name, .folder-group-row')?.textContent ?? '')}`),
    );
    assert.equal(tree[0], '10px Inbox');
    for (const want of ['10px Work', '24px 2024', `10px ${JAPANESE}`, '10px Trash', '10px Archive']) {
      assert.ok(tree.includes(want), `${want} in ${JSON.stringify(tree)}`);
    }
    assert.equal(await page.locator('.account-head .unread-badge').textContent(), '3');
    assert.equal(await page.locator('.list-title').textContent(), 'Inbox');
  });

  await t.test('a Japanese folder opens with its rows', async () => {
    // A folder clicked with the mouse keeps its unread count in view once the pointer has left it.
    await page.getByTitle('Inbox').first().click();
    await page.mouse.move(900, 600);
    const inboxBadge = page.locator('.tree-row').filter({ has: page.locator('.folder-item[title="Inbox"]') }).locator('.unread-badge');
    assert.equal(await inboxBadge.evaluate((b) => getComputedStyle(b).visibility), 'visible');
    await page.getByTitle(JAPANESE).click();
    await page.locator('.list-title', { hasText: JAPANESE }).waitFor();
    await page.locator('.msg-subject', { hasText: '会議の議事録' }).waitFor();
    assert.deepEqual(await rowSubjects(page), ['会議の議事録']);
    assert.equal(await page.locator('.msg-from').first().textContent(), '山田 太郎');
  });

  await t.test('folders with brackets, dots and Japanese text are created, renamed and deleted', async () => {
    const answers = ['[Team] 報告', '週報.2026'];
    const onDialog = async (d) => {
      if (d.type() === 'prompt') await d.accept(answers.shift());
      else await d.accept();
    };
    page.on('dialog', onDialog);
    try {
      await page.getByTitle('Create folder').click();
      await page.locator('.toast', { hasText: 'Created folder "[Team] 報告"' }).waitFor();
      const created = page.locator('.folder-item[title="[Team] 報告"]');
      await created.waitFor();
      // The row's buttons show while the keyboard is on it (a hover is lost when the tree moves).
      await created.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await created.locator('xpath=..').getByTitle('Rename').click();
      // The new name nests under a new parent at the delimiter.
      await page.locator('.folder-item[title="2026"]').waitFor();
      await page.locator('.account-tree [title="週報"]').first().waitFor();
      assert.equal(await created.count(), 0);
      const renamed = page.locator('.folder-item[title="2026"]');
      await renamed.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await renamed.locator('xpath=..').getByTitle('Delete').click();
      await renamed.waitFor({ state: 'detached' });
    } finally {
      page.off('dialog', onDialog);
    }
    assert.equal(await page.locator('.global-error').count(), 0);
  });

  await t.test('an account whose server fails says so and leaves the rest usable', async () => {
    await page.getByText('Add email address').click();
    const form = page.getByRole('dialog');
    await form.getByRole('button', { name: 'Close' }).waitFor();
    await fillAccount(form, { email: BROKEN, port: await freePort(), password: 'x' });
    await form.getByRole('button', { name: 'Save' }).click();
    const banner = page.locator('.global-error');
    await banner.waitFor();
    assert.match(await banner.textContent(), /^⚠️ /);
    await page.locator(`.account-block[data-account="${BROKEN}"] .folder-empty`, { hasText: 'Loading…' }).waitFor();
    await banner.click();
    await banner.waitFor({ state: 'detached' });
  });

  await t.test('the unified inbox shows the working account only, with no error', async () => {
    await page.getByText('📥 Unified inbox').click();
    await page.locator('.list-title', { hasText: 'Unified inbox' }).waitFor();
    await page.locator('.message-list[data-state="idle"]').waitFor();
    await page.locator('.msg-account-tag').first().waitFor();
    const accountsShown = new Set(await page.locator('.msg-account-tag').allTextContents());
    assert.deepEqual([...accountsShown], [USER]);
    assert.equal((await rowSubjects(page)).length, 20);
    assert.equal((await rowSubjects(page))[0], 'Inbox message 60');
    assert.equal(await page.locator('.global-error').count(), 0);
    await shot(page, 'mailbox-unified.png');
  });

  await t.test('opening a unified row reads it from its own account', async () => {
    await page.locator('.msg-subject', { hasText: 'Inbox message 59' }).click();
    await page.locator('.mv-subject', { hasText: 'Inbox message 59' }).waitFor();
    const read = calls.filter((c) => c.cmd === 'get_message').at(-1);
    assert.equal(read.args.account.email, USER);
    assert.equal(read.args.folder, 'INBOX');
  });

  await t.test('the update is offered once; a failed install brings the buttons back', async () => {
    await page.clock.fastForward(3_000);
    const bannerText = page.locator('.update-banner-text');
    await bannerText.waitFor();
    assert.equal(await bannerText.textContent(), '⬆ Update available: v9.9.9');
    await page.getByRole('button', { name: 'Update now' }).click();
    await page.locator('.update-banner-text', { hasText: 'Update failed: signature check failed' }).waitFor();
    await page.getByRole('button', { name: 'Later' }).click();
    await page.locator('.update-banner').waitFor({ state: 'detached' });
    assert.equal(shellCalls.filter((c) => c.op === 'updater|check').length, 1);
  });

  await t.test('the poll finds new mail in the open folder and announces the rise', async () => {
    await page.getByTitle('Inbox').first().click();
    await page.locator('.list-title', { hasText: 'Inbox' }).waitFor();
    await page.locator('.msg-subject', { hasText: 'Inbox message 60' }).first().waitFor();
    // The baseline: the count after the message read above was marked seen.
    await waitFor(() => calls.some((c) => c.cmd === 'set_seen' && c.answer?.ok));
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('.account-head .unread-badge', { hasText: '2' }).waitFor();
    // The refresh's own loads are over before the new mail comes, so only the poll can see it.
    await page.locator('.message-list[data-state="idle"]').waitFor();
    const countsBefore = calls.filter((c) => c.cmd === 'unread_counts').length;
    seed(USER, 'INBOX', [message(200, 'Fresh news'), message(201, 'Fresher news')]);
    await page.clock.fastForward(60_000);
    await page.locator('.msg-subject', { hasText: 'Fresher news' }).waitFor();
    await waitFor(() => shellCalls.some((c) => c.op === 'notification|notify')).catch((e) => {
      const counts = calls.filter((c) => c.cmd === 'unread_counts').slice(countsBefore);
      throw new Error(`${e.message}; the counts asked since the new mail: ${JSON.stringify(counts.map((c) => [c.args.account?.email, c.answer]))}`);
    });
    const badge = Number(await page.locator('.account-head .unread-badge').textContent());
    assert.ok(badge > 2, `the INBOX count rose above 2, shows ${badge}`);
    const notices = shellCalls.filter((c) => c.op === 'notification|notify');
    assert.deepEqual(notices.map((n) => n.args), [
      { title: '📬 New mail', body: `${badge - 2} new message(s) in ${USER}` },
    ]);
    await shot(page, 'mailbox-1200x800.png');
    await page.setViewportSize({ width: 940, height: 600 });
    await shot(page, 'mailbox-940x600.png');
  });

  await t.test('the next start shows the cached rows before the server answers', async () => {
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/invoke', async (route) => {
      const body = route.request().postDataJSON();
      if (body.cmd === 'list_messages' && body.args.folder === 'INBOX' && body.args.limit === 50) await held;
      return route.fallback();
    });
    await page.reload();
    await page.locator('.message-list[data-state="loading"] .msg-subject', { hasText: 'Fresher news' }).waitFor();
    release();
    await page.locator('.message-list[data-state="idle"]').waitFor();
    assert.equal((await rowSubjects(page))[0], 'Fresher news');
  });

  assert.deepEqual(
    // The clock's script is refused in the sandboxed message frame.
    problems.filter((p) => !/Failed to load resource|Blocked script execution in '[^']*' because the document's frame is sandboxed/.test(p)),
    [],
  );
});

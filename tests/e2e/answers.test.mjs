// Late answers in Chromium against the real core and a Dovecot seeded here: one command's answer
// is held back at the bridge and released after the user has moved on; it must change only the
// message it was asked for. INBOX and Work each hold a uid 1 and a uid 2. And a search that fails
// in the real core keeps the rows that were shown. With two users, alice and bob, whose INBOX uids
// collide: a send that comes back keeps its account, a bulk run stays with its folder, rows of an
// account removed meanwhile stay out, a double click on Approve sends once, and the unified inbox
// orders their rows by the dates' instants, with j and k following the rows as drawn.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { launch, openPage, pageUrl, invokeHost, storeAccount, answerShellOpsWithNull, testAccount, storeSecret } from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_IMAP_PORT;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

const run = Date.now().toString(36);
const tmp = mkdtempSync(join(tmpdir(), 'brindlex-answers-'));
let fileNo = 0;
// `date`, when given, is the Date header's text (with its own offset) instead of the hour in UTC.
function message(subject, hour, date = new Date(Date.UTC(2026, 0, 1, hour)).toUTCString()) {
  const file = join(tmp, `m${++fileNo}.eml`);
  writeFileSync(
    file,
    [`From: Sender ${fileNo} <sender${fileNo}@example.org>`, 'To: me@example.org', `Subject: ${subject}`,
      `Date: ${date}`, `Message-ID: <a${fileNo}.${run}@example.org>`,
      'Content-Type: text/plain; charset=utf-8', '', `Body of ${subject}`, ''].join('\r\n'),
  );
  return file;
}
// Each file in the order given gets the next uid of the folder.
function seed(user, folder, files) {
  execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [user, folder, ...files]);
}

after(() => rmSync(tmp, { recursive: true, force: true }));

async function waitFor(check, ms = 15_000) {
  for (const end = Date.now() + ms; !check(); ) {
    if (Date.now() > end) throw new Error(`not reached: ${check}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Holds back the answers of one command whose arguments match: the core has run the command, the
// page gets its answer only at `release`.
async function holdAnswer(page, cmd, match = () => true) {
  let release;
  const released = new Promise((r) => (release = r));
  let arrived;
  const heldAt = new Promise((r) => (arrived = r));
  const handler = async (route) => {
    const body = route.request().postDataJSON();
    if (body.cmd !== cmd || !match(body.args)) return route.fallback();
    const response = await route.fetch();
    arrived(body.args);
    await released;
    await route.fulfill({ response });
  };
  await page.route('**/invoke', handler);
  const finished = page.waitForEvent('requestfinished', {
    predicate: (r) => r.url().endsWith('/invoke') && r.postDataJSON().cmd === cmd && match(r.postDataJSON().args),
    timeout: 60_000,
  });
  return {
    // The core's answer is in: the command has run on the server.
    held: heldAt,
    // Hands the answer to the page; resolves once the page has it.
    async release() {
      release();
      await finished;
      await page.unroute('**/invoke', handler);
    },
  };
}

const subjects = (page) => page.locator('.message-list .msg-subject-text').allTextContents();
const rowOf = (page, subject) =>
  page.locator('.msg-row-wrap').filter({ has: page.locator('.msg-subject-text', { hasText: new RegExp(`^${subject}$`) }) });
const heading = (page) => page.locator('.message-view .mv-subject');
const idle = (page) => page.locator('.message-list[data-state="idle"]').waitFor();
async function openFolder(page, title, firstRow) {
  await page.locator('.sidebar').getByTitle(title, { exact: true }).click();
  await page.locator('.list-title', { hasText: title }).waitFor();
  await rowOf(page, firstRow).waitFor();
  await idle(page);
}
async function openMessage(page, subject) {
  await rowOf(page, subject).locator('.msg-row').click();
  await heading(page).filter({ hasText: subject }).waitFor();
}
// A reload of the shown list whose answer comes after every answer released before it.
async function refreshed(page, calls) {
  const loads = calls.filter((c) => c.cmd === 'list_messages' && c.answer).length;
  await page.getByRole('button', { name: 'Refresh' }).click();
  await waitFor(() => calls.filter((c) => c.cmd === 'list_messages' && c.answer).length > loads);
  await idle(page);
}

// A browser of its own per test: the stored account is that test's alone.
async function start(t, user) {
  const browser = await launch();
  t.after(() => browser.close());
  const account = testAccount(user);
  await storeSecret(account);
  const opened = await openPage(browser.context, 'about:blank');
  await opened.page.setViewportSize({ width: 1200, height: 800 });
  await storeAccount(opened.page, account);
  await answerShellOpsWithNull(opened.page);
  await opened.page.goto(pageUrl());
  await rowOf(opened.page, 'Inbox second').waitFor();
  await idle(opened.page);
  return { ...opened, account };
}

function seedBoth(user) {
  seed(user, 'INBOX', [message('Inbox first', 8), message('Inbox second', 9)]);
  seed(user, 'Work', [message('Work first', 10), message('Work second', 11)]);
}

test('a body that answers after the same uid of another folder was opened stays out of the view', { skip, timeout: 120_000 }, async (t) => {
  const user = `answers-body-${run}@example.org`;
  seedBoth(user);
  const { page, calls, problems } = await start(t, user);

  const inboxBody = await holdAnswer(page, 'get_message', (a) => a.folder === 'INBOX' && a.uid === 2);
  await rowOf(page, 'Inbox second').locator('.msg-row').click();
  await inboxBody.held;
  await openFolder(page, 'Work', 'Work second');
  await openMessage(page, 'Work second');
  await inboxBody.release();
  await refreshed(page, calls);
  assert.equal(await heading(page).textContent(), 'Work second');
  await waitFor(() => calls.some((c) => c.cmd === 'set_seen' && c.answer?.ok));
  assert.deepEqual(
    calls.filter((c) => c.cmd === 'set_seen').map((c) => [c.args.folder, c.args.uid]),
    [['Work', 2]],
    'only the message shown is marked read',
  );

  await page.locator('.message-view').getByRole('button', { name: /Delete/ }).click();
  await rowOf(page, 'Work second').waitFor({ state: 'detached' });
  assert.deepEqual(calls.filter((c) => c.cmd === 'move_to_trash').map((c) => [c.args.folder, c.args.uid]), [['Work', 2]]);
  // INBOX's uid 2, never shown, is still on the server.
  await openFolder(page, 'Inbox', 'Inbox second');
  assert.deepEqual(await subjects(page), ['Inbox second', 'Inbox first']);
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('a delete that answers after a folder switch leaves the new folder\'s same uid alone', { skip, timeout: 120_000 }, async (t) => {
  const user = `answers-delete-${run}@example.org`;
  seedBoth(user);
  const { page, problems } = await start(t, user);

  await openMessage(page, 'Inbox second');
  const trash = await holdAnswer(page, 'move_to_trash');
  await page.locator('.message-view').getByRole('button', { name: /Delete/ }).click();
  const asked = await trash.held;
  assert.deepEqual([asked.folder, asked.uid], ['INBOX', 2]);
  await openFolder(page, 'Work', 'Work second');
  await openMessage(page, 'Work second');
  await trash.release();
  // Opening another row answers after the released delete; the row with the same uid stays.
  await openMessage(page, 'Work first');
  assert.deepEqual(await subjects(page), ['Work second', 'Work first']);
  // The server trashed the INBOX message, and only that one.
  await openFolder(page, 'Inbox', 'Inbox first');
  assert.deepEqual(await subjects(page), ['Inbox first']);
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('a search that fails keeps the rows that were shown, with the core\'s text in the banner', { skip, timeout: 120_000 }, async (t) => {
  const user = `answers-search-${run}@example.org`;
  seedBoth(user);
  const { page, account, problems } = await start(t, user);

  await openFolder(page, 'Work', 'Work second');
  // The folder goes away on the server behind the page's back: the search in it fails.
  const gone = await invokeHost('delete_folder', { account, name: 'Work' });
  assert.equal(gone.ok, true, JSON.stringify(gone));
  const search = page.getByPlaceholder('Search mail…');
  await search.fill('second');
  await search.press('Enter');
  const banner = page.locator('.global-error');
  await banner.waitFor();
  await idle(page);
  assert.match(await banner.textContent(), /^⚠️ \S/);
  assert.deepEqual(await subjects(page), ['Work second', 'Work first']);
  assert.equal(await page.getByText('No matching mail').count(), 0);
  assert.equal(await page.locator('.list-title').textContent(), '🔍 Search results for "second"');
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

// Two accounts, alice's first (the active one at start), each with a uid 1 and 2 in its INBOX.
async function startTwo(t, name) {
  const alice = testAccount(`alice-${name}-${run}`);
  const bob = testAccount(`bob-${name}-${run}`);
  for (const a of [alice, bob]) {
    seed(a.username, 'INBOX', [message(`${a.username.split('-')[0]} first`, 8), message(`${a.username.split('-')[0]} second`, 9)]);
    await storeSecret(a);
  }
  seed(alice.username, 'Work', [message('Work first', 10), message('Work second', 11)]);
  const browser = await launch();
  t.after(() => browser.close());
  const opened = await openPage(browser.context, 'about:blank');
  const { page } = opened;
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.addInitScript((accounts) => {
    if (window !== window.top) return;
    if (!localStorage.getItem('brindlex.accounts')) localStorage.setItem('brindlex.accounts', JSON.stringify(accounts));
  }, [alice, bob]);
  await answerShellOpsWithNull(page);
  await page.goto(pageUrl());
  await rowOf(page, 'alice second').waitFor();
  await idle(page);
  return { ...opened, alice, bob };
}
const block = (page, account) => page.locator(`.account-block[data-account="${account.email}"]`);
async function openBobInbox(page, bob) {
  if ((await block(page, bob).locator('.folder-list').count()) === 0) await block(page, bob).locator('.account-head-main').click();
  await block(page, bob).getByTitle('Inbox', { exact: true }).click();
  await rowOf(page, 'bob second').waitFor();
  await page.locator('.account-head.active .account-email', { hasText: bob.email }).waitFor();
}
const sendsOf = (calls) => calls.filter((c) => c.cmd === 'send_email');

test('an undone or failed send comes back, and goes out again, from the account it was written in', { skip, timeout: 120_000 }, async (t) => {
  const { page, calls, alice, bob, problems } = await startTwo(t, 'undo');
  const box = page.locator('.compose');
  const write = async (to, subject) => {
    await page.getByRole('button', { name: /Compose/ }).click();
    await box.locator('#compose-to').fill(to);
    await box.locator('#compose-subject').fill(subject);
    await box.locator('.send-btn').click();
    await box.waitFor({ state: 'detached' });
  };

  // Undone within the delay, while bob's inbox is open.
  await write(bob.email, `Undone ${run}`);
  await openBobInbox(page, bob);
  await page.locator('.undo-toast').getByRole('button', { name: 'Undo' }).click();
  await box.waitFor();
  assert.equal(await box.locator('.compose-from').textContent(), `From: ${alice.email}`);
  await box.locator('.send-btn').click();
  await waitFor(() => sendsOf(calls).some((c) => c.answer));
  assert.deepEqual(sendsOf(calls).map((c) => [c.args.account.email, c.args.draft.subject]), [[alice.email, `Undone ${run}`]]);
  assert.equal(sendsOf(calls)[0].answer.ok, true, JSON.stringify(sendsOf(calls)[0].answer));

  // Failed in the core (no recipient it can parse), while bob's inbox is open.
  await page.locator('.sidebar').getByTitle('Inbox', { exact: true }).first().click();
  await page.locator('.account-head.active .account-email', { hasText: alice.email }).waitFor();
  await write('not an address', `Failed ${run}`);
  await openBobInbox(page, bob);
  await page.locator('.global-error').waitFor({ timeout: 20_000 });
  await box.waitFor();
  assert.equal(await box.locator('.compose-from').textContent(), `From: ${alice.email}`);
  await box.locator('#compose-to').fill(bob.email);
  await box.locator('.send-btn').click();
  await waitFor(() => sendsOf(calls).filter((c) => c.answer).length === 3, 30_000);
  assert.deepEqual(sendsOf(calls).map((c) => c.args.account.email), [alice.email, alice.email, alice.email]);
  assert.equal(sendsOf(calls)[2].answer.ok, true, JSON.stringify(sendsOf(calls)[2].answer));
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('a bulk run clears only the folder it ran in; another folder\'s ticks, buttons and open message are its own', { skip, timeout: 120_000 }, async (t) => {
  const { page, calls, problems } = await startTwo(t, 'bulk');
  await rowOf(page, 'alice second').locator('.msg-check').click();
  const held = await holdAnswer(page, 'set_seen');
  await page.getByTitle('Mark as read').click();
  const asked = await held.held;
  assert.deepEqual([asked.folder, asked.uid], ['INBOX', 2]);

  await openFolder(page, 'Work', 'Work second');
  await openMessage(page, 'Work second');
  await rowOf(page, 'Work first').locator('.msg-check').click();
  assert.equal(await page.getByTitle('Mark as read').isDisabled(), false, "Work's bulk buttons are its own");
  await held.release();
  await page.locator('.toast', { hasText: 'Processed 1 message(s)' }).waitFor();
  assert.equal(await heading(page).textContent(), 'Work second');
  assert.equal(await page.locator('.bulk-count').textContent(), '1 selected');
  assert.equal(await rowOf(page, 'Work first').evaluate((e) => e.classList.contains('checked')), true);
  // The run marked INBOX's uid 2 read; Work's ticked uid 1 was left alone.
  const seen = calls.filter((c) => c.cmd === 'set_seen').map((c) => `${c.args.folder}/${c.args.uid}`);
  assert.ok(seen.includes('INBOX/2') && !seen.includes('Work/1'), seen.join(' '));
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('rows of an account removed while the unified inbox waits for them stay out', { skip, timeout: 120_000 }, async (t) => {
  const { page, bob, problems } = await startTwo(t, 'removed');
  page.on('dialog', (d) => d.accept());
  const held = await holdAnswer(page, 'list_messages', (a) => a.account.email === bob.email && a.limit === 20);
  await page.getByText('📥 Unified inbox').click();
  await held.held;
  await block(page, bob).getByTitle('Account settings').click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await block(page, bob).waitFor({ state: 'detached' });
  await held.release();
  await idle(page);
  assert.deepEqual(await subjects(page), ['alice second', 'alice first']);
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('a double click on Approve sends the assistant\'s message once and shows no failure', { skip, timeout: 120_000 }, async (t) => {
  const { page, calls, alice, bob, problems } = await startTwo(t, 'approve');
  await page.locator('.mcp-nav-btn').click();
  const panel = page.locator('.mcp-panel');
  await panel.locator('.mcp-port-input').fill('');
  await panel.locator('.mcp-toggle.start').click();
  await panel.locator('.mcp-port-current').waitFor();
  t.after(() => invokeHost('mcp_stop'));
  const [url, token] = await panel.locator('.copy-value').allTextContents();
  const client = new Client({ name: 'brindlex-answers-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  t.after(() => client.close());
  const subject = `Approved once ${run}`;
  await client.callTool({ name: 'request_send', arguments: { to: bob.email, subject, body: 'once' } });
  const card = panel.locator('.pending-item', { hasText: subject });
  await card.waitFor();
  await card.locator('.approve').dblclick();
  await card.waitFor({ state: 'detached', timeout: 30_000 });
  await waitFor(() => calls.some((c) => c.cmd === 'approve_action' && c.answer));
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(calls.filter((c) => c.cmd === 'approve_action').length, 1);
  assert.equal(await page.locator('.global-error').count(), 0);
  // It arrived once, from alice.
  let arrived = [];
  for (const end = Date.now() + 15_000; Date.now() < end && arrived.length === 0; await new Promise((r) => setTimeout(r, 200))) {
    const inbox = await invokeHost('list_messages', { account: bob, folder: 'INBOX', limit: 50 });
    arrived = inbox.value.filter((m) => m.subject === subject);
  }
  assert.deepEqual(arrived.map((m) => m.from_addr), [alice.email]);
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('the unified inbox orders two accounts\' rows by their dates as instants, and j and k follow them as drawn', { skip, timeout: 120_000 }, async (t) => {
  const { page, alice, bob, problems } = await startTwo(t, 'instants');
  // Third uids whose dates, in offsets of their own, fall between and before the others' (09:00 and
  // 08:00 UTC): 08:45 UTC in Tokyo time, 09:30 UTC in New York time.
  seed(alice.username, 'INBOX', [message('alice tokyo', 0, 'Thu, 01 Jan 2026 17:45:00 +0900')]);
  seed(bob.username, 'INBOX', [message('bob newyork', 0, 'Thu, 01 Jan 2026 04:30:00 -0500')]);
  await page.locator('.unified-btn').click();
  await rowOf(page, 'bob newyork').waitFor();
  await idle(page);
  const newest = ['bob newyork', 'alice second', 'bob second', 'alice tokyo', 'alice first', 'bob first'];
  assert.deepEqual(await subjects(page), newest);
  const sort = page.locator('.sort-select');
  await sort.selectOption('oldest');
  assert.deepEqual(await subjects(page), ['alice first', 'bob first', 'alice tokyo', 'alice second', 'bob second', 'bob newyork']);
  await sort.selectOption('newest');
  assert.deepEqual(await subjects(page), newest);
  // Next and previous go down and up the rows as drawn.
  await rowOf(page, 'bob newyork').locator('.msg-row').click();
  await heading(page).filter({ hasText: 'bob newyork' }).waitFor();
  for (const subject of newest.slice(1, 4)) {
    await page.keyboard.press('j');
    await heading(page).filter({ hasText: new RegExp(`^${subject}$`) }).waitFor();
  }
  await page.keyboard.press('k');
  await heading(page).filter({ hasText: /^bob second$/ }).waitFor();
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

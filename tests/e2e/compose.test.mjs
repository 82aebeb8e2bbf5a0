// Writing mail in Chromium against the real core, Dovecot and the SMTP server: a sent message
// arrives, Undo sends nothing, a due scheduled send goes out, a failed send gives the draft back; and
// the assistant panel: the official MCP client against the server the panel started, its draft in
// the composer, its send request as a card that Approve delivers and Reject drops. This file runs
// its own bridge host, so the active account is its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  launch, startOwnHost, invokeHost, pageUrl, storeAccount, watchedPage, testAccount, storeSecret, shot,
} from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_SMTP_PORT && env.BRIDGE_HOST_BIN;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

const run = randomUUID().slice(0, 8);
const WRITER = `writer-${run}`;
const READER = `reader-${run}`;
const writer = testAccount(WRITER);
const reader = testAccount(READER, { password: env.BRINDLEX_TEST_IMAP_PASS });

let bridge;
let browser;

async function invoke(cmd, args = {}) {
  const answer = await invokeHost(cmd, args, bridge);
  if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
  return answer.value;
}

function deliver(user, subject, body) {
  const msg = [
    'From: Alice Example <alice@example.test>',
    `To: ${user}@example.test`,
    `Subject: ${subject}`,
    'Date: Tue, 15 Dec 2026 10:00:00 +0900',
    `Message-ID: <${randomUUID()}@example.test>`,
    'Content-Type: text/plain; charset=UTF-8',
    '',
    body,
    '',
  ].join('\r\n');
  execFileSync(env.BRINDLEX_TEST_LDA, [user], { input: msg });
}

// The shell's scripted answers of this file's own host.
async function hostControl(method, path, body) {
  const res = await fetch(bridge.url + path, {
    method,
    headers: { authorization: `Bearer ${bridge.token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `${method} ${path}`);
  return res.json();
}

// Markup that changes on its way through a parse, a serialisation and the editor's parse again;
// every handler sets window.__pasteRan.
const RUN = 'window.__pasteRan=1';
const MUTATING_MARKUP = [
  `<math><mtext><table><mglyph><style><img src=x onerror=${RUN}>`,
  `<math><mtext><table><mglyph><style><!--</style><img title="--&gt;&lt;/mglyph&gt;&lt;img&Tab;src=1&Tab;onerror=${RUN}&gt;">`,
  `<form><math><mtext></form><form><mglyph><style></math><img src onerror=${RUN}>`,
  `<svg></p><style><a id="</style><img src=1 onerror=${RUN}>">`,
  `<table><tr><td></td></tr><img src=x onerror=${RUN}><a href="javascript:${RUN}">x</a></table>`,
  `<xmp><p title="</xmp><img src=x onerror=${RUN}>"></xmp>`,
  `<svg><xmp>&lt;img src=x onerror=${RUN}&gt;</xmp></svg>`,
  `<noembed><p title="</noembed><img src=x onerror=${RUN}>"></noembed>`,
  `<math><noembed>&lt;img src=x onerror=${RUN}&gt;</noembed></math>`,
  `<svg><noframes>&lt;/noframes&gt;&lt;img src=x onerror=${RUN}&gt;</noframes></svg>`,
  `<noscript><p title="</noscript><img src=x onerror=${RUN}>"></noscript>`,
  `<svg><a xlink:href="javascript:${RUN}"><text>x</text></a></svg>`,
];

// The reader's inbox over IMAP, through the core.
const readerInbox = () => invoke('list_messages', { account: reader, folder: 'INBOX', limit: 50 });
async function arrived(subject, ms = 15_000) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    const hit = (await readerInbox()).find((m) => m.subject === subject);
    if (hit) return invoke('get_message', { account: reader, folder: 'INBOX', uid: hit.uid });
    await new Promise((r) => setTimeout(r, 200));
  }
  return null;
}


before(async () => {
  if (skip) return;
  bridge = await startOwnHost();
  await storeSecret(writer, bridge);
  deliver(WRITER, 'Quarterly plan', 'Dear writer,\n<img src=x onerror=alert(1)>\nSee the plan.');
  deliver(READER, 'Reader welcome', 'hello');
  browser = await launch();
});
after(async () => {
  await browser?.close();
  bridge?.stop();
});

async function openApp(t) {
  const { page, problems, sends } = await watchedPage(browser.context, t);
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.clock.install();
  await storeAccount(page, writer);
  await page.goto(pageUrl(bridge));
  await page.locator('.msg-row').first().waitFor();
  return { page, problems, sends };
}

async function write(page, { to, subject, body }) {
  await page.locator('.compose-btn').click();
  const box = page.locator('.compose');
  await box.waitFor();
  await box.locator('#compose-to').fill(to);
  await box.locator('#compose-subject').fill(subject);
  await box.locator('.compose-editor').click();
  await page.keyboard.type(body);
  return box;
}

test('the composer against the real core and servers', { skip, timeout: 240_000 }, async (t) => {
  const { page, problems, sends } = await openApp(t);

  await t.test('a sent message arrives, formatted as HTML with its plain text', async () => {
    const subject = `Formatted ${run}`;
    const box = await write(page, { to: `${READER}@example.test`, subject, body: 'Hello ' });
    await box.locator('.tool-bold').click();
    await page.keyboard.type('world');
    await shot(page, 'compose-new.png');
    await box.locator('.send-btn').click();
    await page.locator('.undo-toast').waitFor();
    assert.equal(await page.locator('.compose').count(), 0);
    await page.clock.runFor(5000);
    await page.locator('.toast', { hasText: '✅ Sent' }).waitFor();
    assert.equal(sends.length, 1);
    assert.match(sends[0].draft.html, /<b>world<\/b>/);
    assert.equal(sends[0].draft.body, 'Hello world');
    const got = await arrived(subject);
    assert.ok(got, 'the message arrived');
    assert.equal(got.text.trim(), 'Hello world');
    assert.match(got.html ?? '', /<b>world<\/b>/);
  });

  await t.test('Undo within five seconds sends nothing and gives the message back', async () => {
    const subject = `Undone ${run}`;
    const box = await write(page, { to: `${READER}@example.test`, subject, body: 'never' });
    await box.locator('.send-btn').click();
    await page.locator('.undo-toast button').click();
    await page.locator('.compose').waitFor();
    assert.equal(await page.locator('#compose-subject').inputValue(), subject);
    assert.equal(await page.locator('.compose-editor').innerText(), 'never');
    await page.locator('.compose .icon-btn').click();
    await page.clock.runFor(10_000);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(sends.filter((s) => s.draft.subject === subject).length, 0);
    assert.equal((await readerInbox()).filter((m) => m.subject === subject).length, 0);
  });

  await t.test('a failed send shows the core text and comes back as a draft', async () => {
    const subject = `Bounced ${run}`;
    const box = await write(page, { to: 'not an address', subject, body: 'keep me' });
    await box.locator('.send-btn').click();
    await page.clock.runFor(5000);
    await page.locator('.global-error').waitFor();
    assert.match(await page.locator('.global-error').textContent(), /^⚠️ /);
    await page.locator('.compose').waitFor();
    assert.equal(await page.locator('#compose-to').inputValue(), 'not an address');
    assert.equal(await page.locator('#compose-subject').inputValue(), subject);
    assert.equal(await page.locator('.compose-editor').innerText(), 'keep me');
    await page.locator('.compose .icon-btn').click();
    await page.locator('.global-error').click();
  });

  await t.test('a due scheduled send goes out at the next check', async () => {
    const subject = `Scheduled ${run}`;
    await page.evaluate(
      ({ accountId, to, subject }) => {
        const draft = { to, cc: null, bcc: null, subject, body: 'on time', html: null, in_reply_to: null, attachments: [], read_receipt: false };
        localStorage.setItem('brindlex.scheduled', JSON.stringify([{ id: crypto.randomUUID(), accountId, draft, at: Date.now() - 1000 }]));
      },
      { accountId: writer.id, to: `${READER}@example.test`, subject },
    );
    await page.clock.runFor(15_000);
    await page.locator('.toast', { hasText: 'Scheduled email sent' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('brindlex.scheduled')), '[]');
    assert.ok(await arrived(subject), 'the scheduled message arrived');
  });

  await t.test('a reply quotes the message as literal text', async () => {
    await page.locator('.msg-row', { hasText: 'Quarterly plan' }).click();
    await page.locator('.mv-action', { hasText: 'Reply' }).first().click();
    const editor = page.locator('.compose-editor');
    await editor.waitFor();
    assert.equal(await page.locator('#compose-subject').inputValue(), 'Re: Quarterly plan');
    assert.equal(await page.locator('#compose-to').inputValue(), 'alice@example.test');
    assert.equal(await editor.locator('img').count(), 0);
    assert.match(await editor.innerText(), /> <img src=x onerror=alert\(1\)>/);
    await shot(page, 'compose-reply.png');
    await page.locator('.compose .icon-btn').click();
  });

  assert.deepEqual(problems, []);
});

test('Undo gives the whole message back, and it arrives whole when sent again', { skip, timeout: 240_000 }, async (t) => {
  const { page, problems, sends } = await openApp(t);
  const BCC = `bcc-${run}`;
  const hidden = testAccount(BCC, { password: env.BRINDLEX_TEST_IMAP_PASS });
  const dir = mkdtempSync(join(tmpdir(), 'brindlex-undo-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const files = [
    ['report.pdf', Buffer.from('%PDF-1.4\n% not really\n')],
    ['raw.bin', Buffer.from([0, 1, 2, 13, 10, 13, 255, 128, 13])],
    ['notes.txt', Buffer.from('line one\r\nline two\r')],
  ].map(([name, bytes]) => {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return { name, path, bytes };
  });
  await hostControl('POST', '/shell-script', { answers: { 'dialog|open': { value: files.map((f) => f.path) } } });

  const subject = `Whole again ${run}`;
  const box = await write(page, { to: `${READER}@example.test`, subject, body: 'Hello ' });
  await box.locator('.tool-bold').click();
  await page.keyboard.type('world');
  await box.locator('.cc-toggle', { hasText: 'Bcc' }).click();
  await box.locator('#compose-bcc').fill(`${BCC}@example.test`);
  await box.locator('.receipt-check input').check();
  await box.locator('.compose-footer .attach-btn').first().click();
  await box.locator('.compose-att-chip').nth(2).waitFor();
  await box.locator('.send-btn').click();
  await page.locator('.undo-toast button').click();
  await box.waitFor();

  assert.deepEqual(await box.locator('.compose-att-chip').evaluateAll((els) => els.map((e) => e.title)), files.map((f) => f.path));
  assert.equal(await box.locator('#compose-bcc').inputValue(), `${BCC}@example.test`);
  assert.equal(await box.locator('.receipt-check input').isChecked(), true);
  assert.equal(await box.locator('.compose-editor b').textContent(), 'world');
  await box.locator('.send-btn').click();
  await page.clock.runFor(5000);
  await page.locator('.toast', { hasText: '✅ Sent' }).waitFor();
  assert.equal(sends.filter((s) => s.draft.subject === subject).length, 1);

  const got = await arrived(subject);
  assert.ok(got, 'the message arrived');
  assert.match(got.html ?? '', /<b>world<\/b>/);
  assert.deepEqual(got.attachments.map((a) => [a.name, a.size]), files.map((f) => [f.name, f.bytes.length]));
  const uid = (await readerInbox()).find((m) => m.subject === subject).uid;
  for (const [index, f] of files.entries()) {
    const saved = await invoke('save_attachment', { account: reader, folder: 'INBOX', uid, index });
    assert.deepEqual(readFileSync(saved), f.bytes, f.name);
    rmSync(saved, { force: true });
  }
  const eml = await invoke('save_eml', { account: reader, folder: 'INBOX', uid, subject });
  const raw = readFileSync(eml, 'latin1');
  rmSync(eml, { force: true });
  assert.match(raw, /^Disposition-Notification-To: /m, 'the read receipt was asked for');
  assert.doesNotMatch(raw, /^Bcc:/im);
  // The Bcc recipient was one of the envelope's: the SMTP server handed the message to that mailbox.
  let copy;
  for (const end = Date.now() + 15_000; !copy && Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
    copy = (await invoke('list_messages', { account: hidden, folder: 'INBOX', limit: 10 })).find((m) => m.subject === subject);
  }
  assert.ok(copy, 'the Bcc recipient got the message');
  assert.deepEqual(problems, []);
});

test('pasted markup that mutates on its way in runs nothing', { skip, timeout: 120_000 }, async (t) => {
  const { page, problems } = await openApp(t);
  await page.locator('.compose-btn').click();
  const editor = page.locator('.compose .compose-editor');
  await editor.click();
  for (const markup of MUTATING_MARKUP) {
    await editor.evaluate((el, markup) => {
      el.replaceChildren();
      const data = new DataTransfer();
      data.setData('text/html', markup);
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, markup);
    // Give a broken image the time to report its error.
    await page.waitForTimeout(150);
    const found = await editor.evaluate((el) => {
      const bad = [];
      for (const e of el.querySelectorAll('*')) {
        if (/^(script|style|iframe|object|embed|xmp|noembed|noframes|noscript|template|form)$/i.test(e.localName)) bad.push(e.localName);
        for (const a of e.attributes) {
          if (/^on/i.test(a.name)) bad.push(`${e.localName} ${a.name}`);
          if (/^(javascript|vbscript):/i.test(a.value.replace(/[\u0000-\u0020]/g, ''))) bad.push(`${e.localName} ${a.name}=${a.value}`);
        }
      }
      return { bad, ran: window.__pasteRan ?? null };
    });
    assert.deepEqual(found, { bad: [], ran: null }, markup);
  }
  assert.deepEqual(problems, []);
});

test('the assistant panel with the official MCP client', { skip, timeout: 180_000 }, async (t) => {
  const { page, problems, sends } = await openApp(t);
  await page.locator('.mcp-nav-btn').click();
  const panel = page.locator('.mcp-panel');
  await panel.locator('.mcp-port-input').fill('');
  await panel.locator('.mcp-toggle.start').click();
  await panel.locator('.mcp-port-current').waitFor();
  const [url, token] = await panel.locator('.copy-value').allTextContents();
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);
  assert.equal(await panel.locator('.snippet pre').first().textContent(), `claude mcp add --transport http brindlex ${url} --header "Authorization: Bearer ${token}"`);

  const client = new Client({ name: 'brindlex-compose-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  t.after(() => client.close());
  const call = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;

  await t.test('create_draft opens the composer filled in, the body as text', async () => {
    // The composer opens beneath the panel; the user sees it once the panel is closed.
    await panel.locator('.mcp-header .icon-btn').click();
    await call('create_draft', { to: `${READER}@example.test`, cc: 'c@example.test', subject: 'From the assistant', body: 'Draft <b>body</b>' });
    const box = page.locator('.compose');
    await box.waitFor();
    assert.equal(await box.locator('#compose-to').inputValue(), `${READER}@example.test`);
    assert.equal(await box.locator('#compose-cc').inputValue(), 'c@example.test');
    assert.equal(await box.locator('.compose-editor').innerText(), 'Draft <b>body</b>');
    assert.equal(await box.locator('.compose-editor b').count(), 0);
    await box.locator('.icon-btn').click();
  });

  const approved = `Approved ${run}`;
  const rejected = `Rejected ${run}`;
  await t.test('request_send shows as a card with everything that goes out; Approve delivers it', async () => {
    await page.locator('.mcp-nav-btn').click();
    await call('request_send', { to: `${READER}@example.test`, cc: `${READER}@example.test`, subject: approved, body: 'line 1\n' + 'x'.repeat(200) + ' END' });
    const card = panel.locator('.pending-item', { hasText: approved });
    await card.waitFor();
    assert.equal(await card.locator('.pending-to').textContent(), `${READER}@example.test`);
    assert.equal(await card.locator('.pending-cc').textContent(), `${READER}@example.test`);
    assert.equal(await card.locator('.pending-from').textContent(), `From: ${WRITER}@example.test`);
    assert.match(await card.locator('.pending-body').textContent(), / END$/);
    await shot(page, 'mcp-panel-pending.png');
    await card.locator('.approve').click();
    await card.waitFor({ state: 'detached' });
    assert.ok(await arrived(approved), 'the approved message arrived');
  });

  await t.test('Reject sends nothing; the log shows each call', async () => {
    await call('request_send', { to: `${READER}@example.test`, subject: rejected, body: 'no' });
    const card = panel.locator('.pending-item', { hasText: rejected });
    await card.waitFor();
    await card.locator('.reject').click();
    await card.waitFor({ state: 'detached' });
    await panel.locator('.mcp-empty', { hasText: 'No actions awaiting approval.' }).waitFor();
    const tools = await panel.locator('.activity-tool').allTextContents();
    assert.deepEqual(tools.slice(0, 4), ['request_send', 'approve_send', 'request_send', 'create_draft']);
    await shot(page, 'mcp-panel-log.png');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await readerInbox()).filter((m) => m.subject === rejected).length, 0);
    // The page itself never called send_email: the approval went through the core.
    assert.equal(sends.length, 0);
  });

  await panel.locator('.mcp-toggle.stop').click();
  await panel.locator('.mcp-toggle.start').waitFor();
  assert.deepEqual(problems, []);
});

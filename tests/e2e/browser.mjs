// Debian's Chromium driven by playwright-core, with a profile of its own per launch, and the page
// opened against the bridge host that run.sh started (or one of a test file's own).
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function host() {
  const url = process.env.BRIDGE_URL;
  const token = process.env.BRIDGE_TOKEN;
  if (!url || !token) throw new Error('BRIDGE_URL / BRIDGE_TOKEN not set (run through run.sh)');
  return { url, token };
}

// A bridge host of the calling file's own, serving the built page: for files whose core state (the
// one active account) must be theirs alone. Resolves with { url, token, stop }.
export function startOwnHost() {
  return new Promise((resolve, reject) => {
    const proc = spawn(process.env.BRIDGE_HOST_BIN, ['serve', '--static', process.env.BRIDGE_DIST], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^listening (\S+) token=(\S+)/m.exec(out);
      if (m) resolve({ url: m[1], token: m[2], stop: () => proc.kill() });
    });
    proc.on('exit', (code) => reject(new Error(`the bridge host ended with ${code}`)));
  });
}

// The page served by a host (run.sh's unless given), with that host as its bridge.
export function pageUrl({ url = host().url, token = host().token } = {}) {
  return `${url}/?bridge=${encodeURIComponent(url)}&token=${encodeURIComponent(token)}`;
}

// One command straight to a host (run.sh's unless given); the answer's envelope { ok, value | error }.
export async function invokeHost(cmd, args = {}, { url, token } = host()) {
  const res = await fetch(`${url}/invoke`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify({ cmd, args }),
  });
  return res.json();
}

// The stored record of an account of `user` on the harness's Dovecot and SMTP server; `user` is its
// login, and its address unless it has none of its own. `fields` replace the record's defaults.
export function testAccount(user, fields = {}) {
  return {
    id: randomUUID(),
    email: user.includes('@') ? user : `${user}@example.test`,
    username: user,
    password: '',
    display_name: null,
    imap_host: '127.0.0.1',
    imap_port: Number(process.env.BRINDLEX_TEST_IMAP_PORT),
    smtp_host: '127.0.0.1',
    smtp_port: Number(process.env.BRINDLEX_TEST_SMTP_PORT),
    auth_type: 'password',
    oauth_client_id: null,
    signature: null,
    ...fields,
  };
}

// The test servers' password in the host's credential store for `account` (run.sh's host unless given).
export async function storeSecret(account, bridge = host()) {
  const answer = await invokeHost('set_account_secret', { accountId: account.id, password: process.env.BRINDLEX_TEST_IMAP_PASS }, bridge);
  if (!answer.ok) throw new Error(`set_account_secret: ${JSON.stringify(answer)}`);
}

// Before the page's own code: the account as the stored list, unless one is stored already. Only in
// the page itself: the message frames have no storage.
export function storeAccount(page, account) {
  return page.addInitScript((a) => {
    if (window !== window.top) return;
    if (!localStorage.getItem('brindlex.accounts')) localStorage.setItem('brindlex.accounts', JSON.stringify([a]));
  }, account);
}

// The shell's own operations have no shell in the browser: each answers null, unless `answers`
// gives a value for that command name (which may also stand in for a host command).
export function answerShellOpsWithNull(page, answers = {}) {
  return page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    const given = Object.hasOwn(answers, body.cmd);
    // The event registry is the host's own, not a scripted answer: a page whose listeners are not
    // registered there is handed no events.
    const registry = body.cmd === 'plugin:event|listen' || body.cmd === 'plugin:event|unlisten';
    if (!given && (registry || !body.cmd.startsWith('plugin:'))) return route.fallback();
    const value = given ? answers[body.cmd] : null;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
  });
}

// Scripted answers for a page with much to show: an update on offer, and the assistant server
// running with a send waiting for approval and two entries in its activity log.
const RUNNING = { running: true, port: 47123, token: 'tok-0123456789abcdef0123456789abcdef', url: 'http://127.0.0.1:47123/mcp' };
const PENDING = [{
  id: 'p-1', kind: 'send', summary: 'Reply to the weekly digest', time_ms: Date.UTC(2026, 1, 2, 9, 31),
  draft: { to: 'news@example.org', cc: 'team@example.org', bcc: null, subject: 'Re: Weekly digest', body: 'Thanks, see you on Monday.\n\n-- \nRules', in_reply_to: null, attachments: [], html: null, read_receipt: false },
}];
const ACTIVITY = [
  { id: 'a-1', time_ms: Date.UTC(2026, 1, 2, 9, 30), tool: 'list_recent_messages', summary: 'INBOX, 20 messages', ok: true },
  { id: 'a-2', time_ms: Date.UTC(2026, 1, 2, 9, 31), tool: 'request_send', summary: 'to news@example.org', ok: false },
];
const OFFER = { rid: 1, version: '9.9.0', currentVersion: '1.0.1', date: null, body: null };
export const BUSY_ANSWERS = {
  'plugin:updater|check': OFFER, mcp_status: RUNNING, list_pending_actions: PENDING, get_activity_log: ACTIVITY,
};

// A new page of the context that collects its uncaught errors and the drafts it hands to send_email;
// closed when the test `t` ends.
export async function watchedPage(context, t) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  const sends = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/invoke') && r.postDataJSON()?.cmd === 'send_email') sends.push(r.postDataJSON().args);
  });
  t.after(() => page.close());
  return { page, problems, sends };
}

export function artifactsDir() {
  const dir = process.env.BRINDLEX_TEST_ARTIFACTS ?? join(tmpdir(), 'brindlex-e2e-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// A screenshot of the page into the artifacts folder.
export function shot(page, name) {
  return page.screenshot({ path: join(artifactsDir(), name) });
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'brindlex-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1000, height: 640 },
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page and records what went wrong inside it (uncaught errors, console errors) and
// every command it sent to the host with the host's answer. Benchmarks leave the answers out
// (`recordCalls` false): reading a body back through the protocol keeps the page's thread busy.
export async function openPage(context, url = pageUrl(), { recordCalls = true } = {}) {
  const page = await context.newPage();
  const problems = [];
  const calls = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('response', async (r) => {
    if (!recordCalls || !r.url().endsWith('/invoke')) return;
    const call = { ...r.request().postDataJSON(), status: r.status() };
    calls.push(call);
    call.answer = await r.json().catch(() => undefined);
  });
  await page.goto(url);
  return { page, problems, calls };
}

// See bench/compose/run.
import { execFileSync, spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';

import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
import { Client } from '../../tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js';
import { StreamableHTTPClientTransport } from '../../tests/e2e/node_modules/@modelcontextprotocol/sdk/dist/esm/client/streamableHttp.js';

const env = process.env;
const N = Number(env.BENCH_ITERATIONS ?? 20);
const run = randomUUID().slice(0, 8);
const WRITER = `bwriter-${run}`;
const READER = `breader-${run}`;
const account = {
  id: randomUUID(), email: `${WRITER}@example.test`, username: WRITER, password: '', display_name: null,
  imap_host: '127.0.0.1', imap_port: Number(env.BRINDLEX_TEST_IMAP_PORT), smtp_host: '127.0.0.1',
  smtp_port: Number(env.BRINDLEX_TEST_SMTP_PORT), auth_type: 'password', oauth_client_id: null, signature: null,
};

const host = spawn(env.BRIDGE_HOST_BIN, ['serve', '--static', env.BRIDGE_DIST], { stdio: ['ignore', 'pipe', 'inherit'] });
const bridge = await new Promise((resolve) => {
  let out = '';
  host.stdout.on('data', (d) => {
    out += d;
    const m = /^listening (\S+) token=(\S+)/m.exec(out);
    if (m) resolve({ url: m[1], token: m[2] });
  });
});
async function invoke(cmd, args = {}) {
  const res = await fetch(`${bridge.url}/invoke`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${bridge.token}` },
    body: JSON.stringify({ cmd, args }),
  });
  const a = await res.json();
  if (!a.ok) throw new Error(`${cmd}: ${a.error}`);
  return a.value;
}
await invoke('set_account_secret', { accountId: account.id, password: env.BRINDLEX_TEST_IMAP_PASS });

// A message of about 100 KB of text to reply to.
const line = 'The quarterly figures and the plan for the next half year, line ';
const big = Array.from({ length: 1500 }, (_, i) => `${line}${i}.`).join('\n');
execFileSync(env.BRINDLEX_TEST_LDA, [WRITER], {
  input: ['From: Alice <alice@example.test>', `To: ${WRITER}@example.test`, 'Subject: Big report',
    'Date: Tue, 15 Dec 2026 10:00:00 +0900', `Message-ID: <${randomUUID()}@example.test>`,
    'Content-Type: text/plain; charset=UTF-8', '', big, ''].join('\r\n'),
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.addInitScript((acc) => {
    if (window.top !== window) return;
    localStorage.setItem('brindlex.accounts', JSON.stringify([acc]));
    // Each command's answer time, for the approval figure.
    const real = window.fetch.bind(window);
    window.__answers = [];
    window.fetch = async (input, init) => {
      const res = await real(input, init);
      try {
        const cmd = JSON.parse(init?.body ?? '{}').cmd;
        if (cmd) window.__answers.push({ cmd, at: performance.now() });
      } catch {}
      return res;
    };
    window.addEventListener('click', (e) => (window.__clickAt = e.timeStamp), true);
  }, account);
  await page.goto(`${bridge.url}/?bridge=${encodeURIComponent(bridge.url)}&token=${encodeURIComponent(bridge.token)}`);

  // 1. Keystrokes in a 100 KB quoted reply.
  await page.locator('.msg-row', { hasText: 'Big report' }).click();
  await page.locator('.mv-action', { hasText: 'Reply' }).first().click();
  const editor = page.locator('.compose-editor');
  await editor.waitFor();
  const size = await editor.evaluate((el) => el.innerText.length);
  await editor.click();
  await page.keyboard.press('Control+Home');
  await page.evaluate(() => {
    window.__paints = [];
    document.querySelector('.compose-editor').addEventListener('keydown', (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__paints.push(performance.now() - start), 0));
    });
  });
  const keys = Math.max(N * 3, 60);
  for (let i = 0; i < keys; i++) {
    await page.keyboard.type('x');
    await page.waitForTimeout(20);
  }
  await page.waitForFunction((n) => window.__paints.length >= n, keys);
  const paints = (await page.evaluate(() => window.__paints)).slice(5);
  console.log(`composer keystroke to paint, quoted reply of ${(size / 1024).toFixed(0)} KB, ${paints.length} keys (Chromium, headless)`);
  console.log(`  median ${median(paints).toFixed(2)} ms, p95 ${p95(paints).toFixed(2)} ms (goal under 16.7 ms)`);
  await page.locator('.compose .icon-btn').click();

  // 2. Approval click to accepted, against send_email alone.
  await page.locator('.mcp-nav-btn').click();
  const panel = page.locator('.mcp-panel');
  await panel.locator('.mcp-toggle.start').click();
  await panel.locator('.mcp-port-current').waitFor();
  const [url, token] = await panel.locator('.copy-value').allTextContents();
  const client = new Client({ name: 'compose-bench', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  const approvals = [];
  const direct = [];
  const draft = (subject) => ({ to: `${READER}@example.test`, cc: null, bcc: null, subject, body: 'bench body', html: null,
    in_reply_to: null, attachments: [], read_receipt: false });
  for (let i = 0; i < N; i++) {
    await client.callTool({ name: 'request_send', arguments: { to: `${READER}@example.test`, subject: `approve ${i}`, body: 'bench body' } });
    const card = panel.locator('.pending-item', { hasText: `approve ${i}` });
    await card.waitFor();
    await page.evaluate(() => (window.__answers = []));
    await card.locator('.approve').click();
    await page.waitForFunction(() => window.__answers.some((a) => a.cmd === 'approve_action'));
    approvals.push(await page.evaluate(() => window.__answers.find((a) => a.cmd === 'approve_action').at - window.__clickAt));
    await card.waitFor({ state: 'detached' });
    // The core's send_email alone, from the same page and bridge.
    direct.push(await page.evaluate(async ({ acc, d }) => {
      const t0 = performance.now();
      const res = await fetch(new URL('/invoke', new URLSearchParams(location.search).get('bridge')), {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${new URLSearchParams(location.search).get('token')}` },
        body: JSON.stringify({ cmd: 'send_email', args: { account: acc, draft: d } }),
      });
      const a = await res.json();
      if (!a.ok) throw new Error(a.error);
      return performance.now() - t0;
    }, { acc: account, d: draft(`direct ${i}`) }));
  }
  await client.close();
  const ratio = median(approvals) / median(direct);
  console.log(`approval click to message accepted by SMTP, ${N} runs, against send_email alone (STARTTLS on 127.0.0.1)`);
  console.log(`  approval: median ${median(approvals).toFixed(2)} ms (p95 ${p95(approvals).toFixed(2)})`);
  console.log(`  send_email: median ${median(direct).toFixed(2)} ms (p95 ${p95(direct).toFixed(2)})`);
  console.log(`  ratio ${ratio.toFixed(3)} (goal at most 1.1)`);
} finally {
  await browser.close();
  host.kill('SIGTERM');
}

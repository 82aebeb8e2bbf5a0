// Pictures of every view (not a test): node zz-shots.mjs under run.sh's environment.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { launch, startOwnHost, invokeHost, pageUrl, storeAccount, answerShellOpsWithNull } from './browser.mjs';
const env = process.env;
const USER = `shots-${randomUUID().slice(0, 6)}`;
const account = { id: randomUUID(), email: `${USER}@example.test`, username: USER, password: '', display_name: 'Ann', imap_host: '127.0.0.1',
  imap_port: Number(env.BRINDLEX_TEST_IMAP_PORT), smtp_host: '127.0.0.1', smtp_port: Number(env.BRINDLEX_TEST_SMTP_PORT), auth_type: 'password', oauth_client_id: null, signature: 'Ann' };
const deliver = (subject, body, type = 'text/plain; charset=UTF-8') => execFileSync(env.BRINDLEX_TEST_LDA, [USER], { input: [
  'From: Alice Example <alice@example.test>', `To: ${USER}@example.test`, `Subject: ${subject}`, 'Date: Tue, 15 Dec 2026 10:00:00 +0900',
  `Message-ID: <${randomUUID()}@example.test>`, `Content-Type: ${type}`, '', body, ''].join('\r\n') });
const bridge = await startOwnHost();
await invokeHost('set_account_secret', { accountId: account.id, password: env.BRINDLEX_TEST_IMAP_PASS }, bridge);
deliver('Quarterly plan with a rather long subject line', 'Dear Ann,\n\nSee the plan.\n\nAlice');
deliver('Newsletter', '<h1>Weekly</h1><p>Hello <img src="https://cdn.example/x.png"> world</p>', 'text/html; charset=UTF-8');
deliver('Files', ['--b1', 'Content-Type: text/plain', '', 'Attached.', '--b1', 'Content-Type: application/pdf; name="plan.pdf"', 'Content-Disposition: attachment; filename="plan.pdf"', '', 'xxxx', '--b1--'].join('\r\n'), 'multipart/mixed; boundary="b1"');
const browser = await launch();
const out = env.SHOTS ?? '/tmp/look-shots';
for (const [w, h] of [[1200, 800], [940, 600]]) for (const theme of ['light', 'dark']) for (const locale of ['en', 'ja']) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: w, height: h });
  await answerShellOpsWithNull(page, { 'plugin:dialog|open': ['/home/ann/a-long-file-name-of-a-report.pdf', '/home/ann/b.pdf', '/home/ann/c.pdf', '/home/ann/d.pdf'] });
  await storeAccount(page, account);
  await page.addInitScript(({ theme, locale }) => { if (window === window.top) { localStorage.setItem('brindlex.theme', theme); localStorage.setItem('brindlex-locale', locale); } }, { theme, locale });
  await page.goto(pageUrl(bridge));
  await page.locator('.msg-row').first().waitFor();
  const name = (v) => `${out}/${w}-${theme}-${locale}-${v}.png`;
  await page.screenshot({ path: name('1-empty') });
  await page.locator('.msg-row', { hasText: 'Files' }).click(); await page.locator('.mv-actions').waitFor();
  await page.screenshot({ path: name('2-message') });
  await page.locator('.msg-row', { hasText: 'Newsletter' }).click(); await page.locator('.mv-remote-banner').waitFor();
  await page.screenshot({ path: name('3-newsletter') });
  await page.locator('.compose-btn').click();
  await page.locator('.cc-toggle').first().click(); await page.locator('.cc-toggle').first().click();
  await page.locator('.attach-btn').first().click(); await page.locator('.compose-att-chip').nth(3).waitFor();
  await page.screenshot({ path: name('4-compose') });
  await page.locator('.compose .icon-btn').click();
  await page.locator('.sidebar-footer .theme-toggle').first().click(); await page.locator('.filters-dialog').waitFor();
  await page.screenshot({ path: name('5-filters') });
  await page.locator('.filters-dialog .icon-btn').click();
  await page.locator('.mcp-nav-btn').click(); await page.locator('.mcp-toggle.start').click(); await page.locator('.mcp-port-current').waitFor();
  await page.screenshot({ path: name('6-mcp') });
  await page.locator('.mcp-toggle.stop').click(); await page.locator('.mcp-header .icon-btn').click();
  await page.locator('.add-account-btn').click(); await page.locator('.setup input[name="email"]').fill('someone@gmail.com');
  await page.screenshot({ path: name('7-setup') });
  await page.close();
}
await browser.close();
bridge.stop();

// What the page fetches at start and later, in Chromium against the real core: the stored language's
// table alone, before the first frame (which is already in that language); another table when it is
// chosen; the overlays' chunks after the first frame, and each overlay working when opened at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

import { launch, openPage, pageUrl, storeAccount } from './browser.mjs';

const TABLE = /\/assets\/(ja|zh-CN|zh-TW|ko|de|fr|es|pt-BR|ru|pl|tr|vi|id|it|nl|uk)-[\w-]+\.js$/;
const OVERLAY = /\/assets\/(ComposeDialog|FiltersDialog|McpPanel)-[\w-]+\.js$/;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Before the page's script: the stored language, and a record of the first text the root shows
// with the language tag at that moment, and of when each script was fetched relative to it.
async function recordingPage({ locale, account } = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  const fetched = [];
  page.on('request', (r) => fetched.push(r.url()));
  await page.addInitScript((l) => {
    if (window !== window.top) return;
    if (l) localStorage.setItem('brindlex-locale', l);
    window.__first = null;
    new MutationObserver((_, observer) => {
      const text = document.getElementById('root')?.textContent.trim();
      if (!text) return;
      window.__first = { text, lang: document.documentElement.lang,
                         scripts: performance.getEntriesByType('resource').map((e) => e.name) };
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  }, locale ?? null);
  if (account) await storeAccount(page, account);
  await page.goto(pageUrl());
  return { page, fetched, problems };
}

const tables = (urls) => urls.filter((u) => TABLE.test(u)).map((u) => TABLE.exec(u)[1]);

test('the first frame is in the stored language, and only its table is fetched', { timeout: 60_000 }, async (t) => {
  const cases = [
    { locale: null, lang: 'en', title: 'Account settings', tables: [] },
    { locale: 'ja', lang: 'ja', title: 'アカウント設定', tables: ['ja'] },
    { locale: 'uk', lang: 'uk', title: null, tables: ['uk'] },
    { locale: 'JA', lang: 'en', title: 'Account settings', tables: [] },
  ];
  for (const c of cases) {
    await t.test(`stored ${c.locale}`, async () => {
      const { page, fetched, problems } = await recordingPage({ locale: c.locale });
      await page.locator('.setup').waitFor();
      const first = await page.waitForFunction(() => window.__first).then((h) => h.jsonValue());
      assert.equal(first.lang, c.lang);
      if (c.title) assert.match(first.text, new RegExp(c.title));
      // Not one English word of the form in a translated first frame.
      if (c.lang !== 'en') assert.doesNotMatch(first.text, /Account settings|Email address|Save/);
      assert.deepEqual(tables(first.scripts), c.tables, 'tables fetched before the first frame');
      assert.deepEqual(tables(fetched), c.tables, 'tables fetched in all');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

test('another language is fetched when chosen, and the overlays after the first frame', { timeout: 60_000 }, async () => {
  const account = {
    id: randomUUID(), email: 'startup@example.org', username: 'startup', password: '', display_name: null,
    imap_host: '127.0.0.1', imap_port: 9, smtp_host: '127.0.0.1', smtp_port: 9, auth_type: 'password',
    oauth_client_id: null, signature: null,
  };
  const { page, fetched, problems } = await recordingPage({ account });
  await page.locator(".app[data-view='main']").waitFor();
  const first = await page.waitForFunction(() => window.__first).then((h) => h.jsonValue());
  assert.deepEqual(first.scripts.filter((u) => OVERLAY.test(u)), [], 'no overlay before the first frame');
  await page.waitForFunction((re) => performance.getEntriesByType('resource')
    .filter((e) => new RegExp(re).test(e.name)).length === 3, OVERLAY.source);
  assert.deepEqual(tables(fetched), []);

  await page.getByLabel('Language').selectOption('de');
  await page.getByLabel('Sprache').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  assert.deepEqual(tables(fetched), ['de']);
  await page.getByLabel('Sprache').selectOption('en');
  await page.getByLabel('Language').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

// Opened before the chunks fetched after the first frame can have arrived.
test('each overlay opens at once after the start', { timeout: 60_000 }, async (t) => {
  const account = {
    id: randomUUID(), email: 'early@example.org', username: 'early', password: '', display_name: null,
    imap_host: '127.0.0.1', imap_port: 9, smtp_host: '127.0.0.1', smtp_port: 9, auth_type: 'password',
    oauth_client_id: null, signature: null,
  };
  for (const [button, overlay] of [['.compose-btn', '.modal-frame.compose'], ['.theme-toggle:has-text("Filters")', '.filters-dialog'],
    ['.mcp-nav-btn', '.mcp-panel']]) {
    await t.test(overlay, async () => {
      const { page, problems } = await recordingPage({ account });
      await page.locator(button).click();
      await page.locator(overlay).waitFor();
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

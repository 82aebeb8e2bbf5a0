// Debian's Chromium driven by playwright-core, with a profile of its own per launch, and the page
// opened against the bridge host that run.sh started.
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

// The page served by the host, with the host as its bridge.
export function pageUrl({ token = host().token } = {}) {
  const { url } = host();
  return `${url}/?bridge=${encodeURIComponent(url)}&token=${encodeURIComponent(token)}`;
}

export function artifactsDir() {
  const dir = process.env.BRINDLEX_TEST_ARTIFACTS ?? join(tmpdir(), 'brindlex-e2e-artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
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
// every command it sent to the host with the host's answer.
export async function openPage(context, url = pageUrl()) {
  const page = await context.newPage();
  const problems = [];
  const calls = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('response', async (r) => {
    if (!r.url().endsWith('/invoke')) return;
    const call = { ...r.request().postDataJSON(), status: r.status() };
    calls.push(call);
    call.answer = await r.json().catch(() => undefined);
  });
  await page.goto(url);
  return { page, problems, calls };
}

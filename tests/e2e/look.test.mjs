// How the page looks and keeps what the user wrote, in Chromium against the real core, Dovecot and
// the SMTP server: the styles as computed in both themes, every text of every view shown in full at
// both window sizes in every language, dialogs whose header and footer stay in view, the composer
// reachable at the smallest window, dialogs that a dragged selection does not close, pasted and
// dropped markup cleaned, and bodies that go out exactly as the composer was given them, however
// often they come back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  launch, startOwnHost, invokeHost, pageUrl, storeAccount, watchedPage, answerShellOpsWithNull, testAccount, storeSecret, shot, BUSY_ANSWERS,
} from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_SMTP_PORT && env.BRIDGE_HOST_BIN;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

const run = randomUUID().slice(0, 8);
const USER = `look-${run}`;
// A signature with an empty line of its own: each empty line is where a body used to double.
const SIGNATURE = 'Ann Example\n\nACME Ltd';
const account = testAccount(USER, { display_name: 'Ann Example', signature: SIGNATURE });
const LETTER = 'Round trip';
const LETTER_TEXT = 'First line\n\nThird line, after an empty one\n\n\nLast line';
const LOCALES = ['en', 'ja', 'zh-CN', 'zh-TW', 'ko', 'de', 'fr', 'es', 'pt-BR', 'ru', 'pl', 'tr', 'vi', 'id', 'it', 'nl', 'uk'];

let bridge;
let browser;

function deliver(subject, body, extra = []) {
  const msg = [
    'From: Alice Example <alice@example.test>',
    `To: ${USER}@example.test`,
    `Subject: ${subject}`,
    'Date: Tue, 15 Dec 2026 10:00:00 +0900',
    `Message-ID: <${randomUUID()}@example.test>`,
    ...extra,
    '',
    body,
    '',
  ].join('\r\n');
  execFileSync(env.BRINDLEX_TEST_LDA, [USER], { input: msg });
}

const ATTACHED = [
  'multipart/mixed; boundary="b1"',
  ['--b1', 'Content-Type: text/plain; charset=UTF-8', '', 'The files are attached.', '',
    '--b1', 'Content-Type: application/pdf; name="plan.pdf"', 'Content-Disposition: attachment; filename="plan.pdf"',
    'Content-Transfer-Encoding: base64', '', Buffer.alloc(1500, 0x41).toString('base64'), '--b1--'].join('\r\n'),
];

before(async () => {
  if (skip) return;
  bridge = await startOwnHost();
  await storeSecret(account, bridge);
  deliver(LETTER, LETTER_TEXT.replace(/\n/g, '\r\n'), ['Content-Type: text/plain; charset=UTF-8']);
  deliver('Files', ATTACHED[1], [`Content-Type: ${ATTACHED[0]}`]);
  deliver('Pictures', '<p>The view from the office:</p><img src="https://images.invalid/view.png" alt="view">', ['Content-Type: text/html; charset=UTF-8']);
  for (let i = 0; i < 3; i++) deliver(`Re: Thread ${run}`, `Reply ${i}`, ['Content-Type: text/plain; charset=UTF-8']);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  bridge?.stop();
});

async function openApp(t, { width = 1200, height = 800, theme = 'light', locale = 'en', clock = false, answers = {} } = {}) {
  const { page, problems, sends } = await watchedPage(browser.context, t);
  await page.setViewportSize({ width, height });
  if (clock) await page.clock.install();
  await answerShellOpsWithNull(page, answers);
  await storeAccount(page, account);
  // Once per page: a reload keeps what the test stored since (a language chosen, say).
  await page.addInitScript(({ theme, locale }) => {
    if (window !== window.top || sessionStorage.getItem('look-stored')) return;
    sessionStorage.setItem('look-stored', '1');
    localStorage.setItem('brindlex.theme', theme);
    localStorage.setItem('brindlex-locale', locale);
  }, { theme, locale });
  await page.goto(pageUrl(bridge));
  await page.locator('.msg-row').first().waitFor();
  return { page, problems, sends };
}

const openLetter = async (page, subject) => {
  await page.locator('.msg-row', { hasText: subject }).first().click();
  await page.locator('.mv-subject', { hasText: subject }).waitFor();
};

// Computed values in the page, resolved through the theme's variables.
const styleOf = (page, selector, props) =>
  page.locator(selector).first().evaluate((el, props) => {
    const s = getComputedStyle(el);
    return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
  }, props);
const themeColour = (page, name) =>
  page.evaluate((name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, name);

test('the styles as computed, in both themes', { skip, timeout: 180_000 }, async (t) => {
  for (const theme of ['light', 'dark']) {
    await t.test(theme, async (t) => {
      const { page, problems } = await openApp(t, { theme });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme ?? 'light'), theme);
      const primary = await themeColour(page, '--primary');
      const primarySoft = await themeColour(page, '--primary-soft');
      assert.equal(primary, theme === 'light' ? 'rgb(37, 99, 235)' : 'rgb(59, 130, 246)');

      await t.test('the main view', async () => {
        await openLetter(page, 'Files');
        const cases = [
          ['.msg-row', { 'padding-left': '8px', 'padding-top': '12px', 'padding-right': '16px' }],
          ['.account-gear', { 'font-size': '13px', 'border-radius': '6px' }],
          ['.folder-item', { 'font-size': '13.5px', 'border-radius': '8px', 'padding-left': '10px' }],
          ['.sidebar-footer', { 'padding-top': '10px', 'padding-bottom': '10px', 'row-gap': '8px' }],
          ['.add-account-btn', { color: primary, 'font-weight': '600' }],
          ['.titlebar-left', { 'padding-left': '14px' }],
          ['.titlebar-logo', { width: '18px', height: '18px', 'border-radius': '4px' }],
          ['.titlebar-title', { 'letter-spacing': '0.3px', 'font-size': '13px' }],
          ['.att-dl', { color: primary, 'font-weight': '700' }],
          // One row of actions, scrolling sideways where the pane is narrower.
          ['.mv-actions', { 'flex-wrap': 'nowrap', 'overflow-x': 'auto', 'column-gap': '8px' }],
          ['.mv-action', { 'border-radius': '18px', 'font-size': '13px' }],
          ['.mv-iframe, .mv-text', {}],
        ];
        for (const [selector, want] of cases) {
          const got = await styleOf(page, selector, Object.keys(want));
          assert.deepEqual(got, want, selector);
        }
        // The action bar stands 16px below the meta row.
        const gap = await page.evaluate(() => {
          const meta = document.querySelector('.mv-meta').getBoundingClientRect();
          const bar = document.querySelector('.mv-actions').getBoundingClientRect();
          return bar.top - meta.bottom;
        });
        assert.equal(gap, 16);
      });

      await t.test('rows of an open thread are indented by 16px on the page background', async () => {
        await page.locator('.thread-toggle').click();
        const head = page.locator('.thread-head', { hasText: `Thread ${run}` });
        await head.click();
        const inner = page.locator('.thread .msg-row').first();
        await inner.waitFor();
        const [plainLeft, threadLeft] = await page.evaluate(() => {
          const loose = [...document.querySelectorAll('.msg-row-wrap')].find((w) => !w.closest('.thread'));
          const inThread = document.querySelector('.thread .msg-row-wrap');
          const textLeft = (w) => w.querySelector('.msg-from').getBoundingClientRect().left;
          return [textLeft(loose), textLeft(inThread)];
        });
        assert.equal(threadLeft - plainLeft, 16);
        assert.equal((await styleOf(page, '.thread .msg-row-wrap', ['background-color']))['background-color'], await themeColour(page, '--bg'));
        await page.locator('.thread-toggle').click();
      });

      await t.test('the composer', async () => {
        await page.locator('.compose-btn').click();
        assert.deepEqual(await styleOf(page, '.compose-toolbar', ['flex-wrap']), { 'flex-wrap': 'wrap' });
        assert.deepEqual(await styleOf(page, '.compose', ['width', 'border-radius']), { width: '640px', 'border-radius': '12px' });
        assert.deepEqual(await styleOf(page, '.send-btn', ['border-radius', 'padding-left', 'color']), { 'border-radius': '20px', 'padding-left': '28px', color: 'rgb(255, 255, 255)' });
        await page.locator('.compose .icon-btn').click();
      });

      await t.test('the assistant panel', async () => {
        await page.locator('.mcp-nav-btn').click();
        const panel = page.locator('.mcp-panel');
        await panel.locator('.mcp-toggle.start').click();
        await panel.locator('.mcp-port-current').waitFor();
        assert.match((await styleOf(page, '.mcp-port-current', ['font-family']))['font-family'], /monospace/);
        assert.deepEqual(await styleOf(page, '.copy-label', ['width']), { width: '70px' });
        await panel.locator('.mcp-toggle.stop').click();
        await panel.locator('.mcp-toggle.start').waitFor();
        assert.deepEqual(await styleOf(page, '.mcp-port-input', ['width']), { width: '110px' });
        await panel.locator('.mcp-header .icon-btn').click();
      });

      await t.test('the account form', async () => {
        await page.locator('.add-account-btn').click();
        const form = page.locator('.setup');
        await form.waitFor();
        assert.deepEqual(await styleOf(page, '.setup-header', ['padding-top', 'padding-left']), { 'padding-top': '18px', 'padding-left': '22px' });
        assert.deepEqual(await styleOf(page, '.setup-footer', ['padding-top', 'padding-left']), { 'padding-top': '16px', 'padding-left': '22px' });
        assert.deepEqual(await styleOf(page, '.save-btn', ['opacity']), { opacity: '0.6' }, 'disabled while the form is incomplete');
        assert.deepEqual(await styleOf(page, '.test-btn', ['opacity']), { opacity: '0.6' });
        await form.locator('input[name="email"]').fill('someone@gmail.com');
        const guide = await styleOf(page, '.apppw-guide', ['border-top-color', 'background-color']);
        assert.deepEqual(guide, { 'border-top-color': primary, 'background-color': primarySoft });
        const link = form.locator('.apppw-link-btn:not(.primary)').first();
        await link.hover();
        // Once its short transition has run.
        await page.waitForFunction(([el, want]) => getComputedStyle(el).backgroundColor === want, [await link.elementHandle(), primary], { timeout: 2000 });
        // The error box keeps its dark red on its light red in both themes.
        // A test against a port where nothing listens fails at once.
        await form.locator('input[name="email"]').fill('someone@example.test');
        await form.locator('.advanced-toggle').click();
        await form.locator('input[name="imap_host"]').fill('127.0.0.1');
        await form.locator('input[name="imap_port"]').fill('1');
        await form.locator('input[name="smtp_host"]').fill('127.0.0.1');
        await form.locator('input[name="password"]').fill('wrong');
        await form.locator('.test-btn').click();
        const status = form.locator('.setup-status.error');
        await status.waitFor({ timeout: 30_000 });
        assert.deepEqual(await styleOf(page, '.setup-status.error', ['color', 'background-color']), { color: 'rgb(153, 27, 27)', 'background-color': 'rgb(254, 226, 226)' });
        await shot(page, `look-setup-${theme}.png`);
        await form.locator('.setup-header .icon-btn').click();
      });
      assert.deepEqual(problems, []);
    });
  }
});

// Texts that a narrow pane cuts with an ellipsis by design: the list title (a search's is long in every
// language, and the header keeps its height whatever the title says), the senders and subjects of the
// list, the sender and recipients of the open message, and in a short window its subject beyond two
// lines and the blocked-images notice beside its button (each whole in its tooltip), and the sidebar's addresses and folder names (a folder button is
// titled with its whole name).
const CUT_BY_DESIGN =
  '.list-title, .mv-subject, .mv-remote-text, .msg-from, .msg-subject, .thread-subject, .mv-from-name, .mv-from-addr, .mv-to, .mv-body, .account-email, .folder-name';

// Every text and field of `scope` (a selector; the topmost dialog, or the whole page) that the user
// cannot read in full: cut by its own box, by a box around it that hides what overflows, by its pane
// or the window's edge, or covered by another element. What lies inside a scrolling box counts as
// shown, in the direction that box scrolls. Each entry names the element, its text and what cuts it.
const cutTexts = (page, scope) =>
  page.evaluate(([scope, byDesign]) => {
    const cut = [];
    const hides = (v) => v === 'hidden' || v === 'clip';
    const scrolls = (v) => v === 'auto' || v === 'scroll';
    const canvas = document.createElement('canvas').getContext('2d');
    const name = (el) => el.tagName.toLowerCase() + (el.classList.length ? `.${[...el.classList].join('.')}` : '');
    const inside = (r, box, x, y) =>
      (!x || (r.left >= box.left - 0.5 && r.right <= box.right + 0.5)) && (!y || (r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5));
    // The padding box of an element: what it shows of its content.
    const paddingBox = (a) => {
      const r = a.getBoundingClientRect();
      const left = r.left + a.clientLeft;
      const top = r.top + a.clientTop;
      return { left, top, right: left + a.clientWidth, bottom: top + a.clientHeight };
    };
    for (const el of document.querySelector(scope).querySelectorAll('*')) {
      // Text kept for assistive technology alone (`.sr-only`) is clipped to nothing on purpose.
      if (el.closest(byDesign) || el.closest('option, datalist, script, style, template, .sr-only')) continue;
      const select = el.tagName === 'SELECT';
      // A field shows its value or its placeholder in its own box, which scrolls.
      const field = el.matches('input:not([type="hidden"]), textarea');
      const texts = select || field ? [] : [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (!select && !field && texts.length === 0) continue;
      if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
      const s = getComputedStyle(el);
      const text = (select ? el.selectedOptions[0]?.textContent ?? '' : field ? el.placeholder || el.value || el.type : texts.map((n) => n.textContent).join(' ')).trim();
      const report = (why) => cut.push(`${name(el)} "${text}": ${why}`);
      // The lines of the text, as the page lays them out.
      let lines;
      if (select) {
        const b = paddingBox(el);
        canvas.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
        const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - (s.appearance === 'none' ? 0 : 20);
        if (canvas.measureText(text).width > room + 0.5) report('wider than its box');
        lines = [b];
      } else if (field) {
        lines = [el.getBoundingClientRect()];
      } else {
        lines = texts.flatMap((n) => {
          const range = document.createRange();
          range.selectNodeContents(n);
          return [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        });
      }
      if (lines.length === 0) continue;
      const textBox = {
        left: Math.min(...lines.map((r) => r.left)), right: Math.max(...lines.map((r) => r.right)),
        top: Math.min(...lines.map((r) => r.top)), bottom: Math.max(...lines.map((r) => r.bottom)),
      };
      // Its own box cuts it (an ellipsis among them).
      if (s.display !== 'inline' && !select && !field) {
        if (hides(s.overflowX) && el.scrollWidth > el.clientWidth + 1) report(`cut at its right (${el.scrollWidth} > ${el.clientWidth})`);
        if (hides(s.overflowY) && el.scrollHeight > el.clientHeight + 1) report(`cut at its bottom (${el.scrollHeight} > ${el.clientHeight})`);
      }
      // The boxes around it that hide what overflows them, the panes and the window.
      let x = true;
      let y = true;
      let visible = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      let escapesTo = s.position === 'fixed' ? null : s.position === 'absolute' ? el.offsetParent : undefined;
      for (let a = el.parentElement; a && a !== document.documentElement && escapesTo !== null; a = a.parentElement) {
        if (escapesTo !== undefined && a !== escapesTo) continue;
        const as = getComputedStyle(a);
        escapesTo = as.position === 'fixed' ? null : as.position === 'absolute' ? a.offsetParent : undefined;
        const pane = a.matches('.sidebar, .message-list, .message-view, .titlebar, .modal-frame');
        const clipX = hides(as.overflowX) || pane;
        const clipY = hides(as.overflowY) || pane;
        if (!clipX && !clipY && !scrolls(as.overflowX) && !scrolls(as.overflowY)) continue;
        const box = pane && !clipX ? a.getBoundingClientRect() : paddingBox(a);
        if (!inside(textBox, box, x && clipX, y && clipY)) report(`outside ${name(a)}`);
        visible = {
          left: Math.max(visible.left, box.left), right: Math.min(visible.right, box.right),
          top: Math.max(visible.top, box.top), bottom: Math.min(visible.bottom, box.bottom),
        };
        if (scrolls(as.overflowX)) x = false;
        if (scrolls(as.overflowY)) y = false;
      }
      if (!inside(textBox, { left: 0, top: 0, right: innerWidth, bottom: innerHeight }, x, y)) report('outside the window');
      // Nothing lies over it, where it is in view.
      if (s.pointerEvents === 'none' || cut.at(-1)?.startsWith(`${name(el)} "${text}"`)) continue;
      for (const r of lines) {
        const mid = (r.top + r.bottom) / 2;
        if (mid < visible.top + 1 || mid > visible.bottom - 1) continue;
        for (const px of [r.left + 2, (r.left + r.right) / 2, r.right - 2]) {
          if (px < visible.left + 1 || px > visible.right - 1) continue;
          const hit = document.elementFromPoint(px, mid);
          // A box around the text that is hit shows its own background there: a rounded corner, or
          // a part scrolled out of view, neither of them a cover.
          if (hit && !el.contains(hit) && !hit.contains(el)) {
            report(`covered by ${name(hit)}`);
            break;
          }
        }
      }
    }
    return [...new Set(cut)];
  }, [scope, CUT_BY_DESIGN]);

// The views with the most texts in them, each opened in its most crowded state and closed again
// where the next one starts from the main view.
const VIEWS = [
  {
    name: 'the main view with a letter open',
    shot: 'main',
    scope: '.app',
    async open(page) {
      await openLetter(page, 'Files');
      await page.locator('.update-banner').waitFor();
      assert.equal(await page.locator('.mv-actions .mv-action').count(), 8);
      // A folder's own buttons show while the pointer is over its row.
      await page.locator('.tree-row').filter({ has: page.locator('.folder-actions') }).first().hover();
    },
  },
  {
    name: 'a letter with remote images',
    shot: 'remote',
    scope: '.message-view',
    async open(page) {
      await openLetter(page, 'Pictures');
      await page.locator('.mv-remote-banner').waitFor();
    },
  },
  {
    name: 'the composer',
    shot: 'compose',
    scope: '.compose',
    async open(page) {
      await page.locator('.compose-btn').click();
      // Each toggle goes once its field is shown.
      const toggles = page.locator('.compose .cc-toggle');
      while ((await toggles.count()) > 0) await toggles.first().click();
    },
    close: (page) => page.locator('.compose .modal-header .icon-btn').click(),
  },
  {
    name: 'the account form',
    shot: 'setup',
    scope: '.setup',
    async open(page) {
      await page.locator('.account-gear').nth(1).click();
      const form = page.locator('.setup');
      await form.locator('.advanced-toggle').click();
      await form.locator('input[name="imap_port"]').fill('1');
      await form.locator('input[name="password"]').fill('wrong');
      await form.locator('.test-btn').click();
      await form.locator('.setup-status.error').waitFor({ timeout: 30_000 });
    },
    close: (page) => page.locator('.setup-header .icon-btn').click(),
  },
  {
    name: 'the account form for a new Gmail address',
    shot: 'setup-new',
    scope: '.setup',
    async open(page) {
      await page.locator('.add-account-btn').click();
      await page.locator('.setup input[name="email"]').fill('someone@gmail.com');
      await page.locator('.setup .apppw-link-btn').first().waitFor();
    },
    close: (page) => page.locator('.setup-header .icon-btn').click(),
  },
  {
    name: 'the undo toast of a send',
    shot: 'undo',
    scope: '.undo-toast',
    async open(page) {
      await page.locator('.compose-btn').click();
      await page.locator('#compose-to').fill(`${USER}@example.test`);
      await page.locator('#compose-subject').fill('Undone');
      await page.locator('.compose .send-btn').click();
      await page.locator('.undo-toast').waitFor();
    },
    async close(page) {
      await page.locator('.undo-toast button').click();
      await page.locator('.compose .modal-header .icon-btn').click();
    },
  },
  {
    name: 'the filter rules',
    shot: 'filters',
    scope: '.filters-dialog',
    async open(page) {
      await page.locator('.sidebar-footer .theme-toggle').first().click();
      const box = page.locator('.filters-dialog');
      await box.locator('input[type="text"]').fill('newsletter@example.org');
      await box.locator('.filter-form .save-btn').click();
      await box.locator('.filter-row').waitFor();
      await box.locator('select[name="action"]').selectOption('move');
    },
    close: (page) => page.locator('.filters-dialog .setup-header .icon-btn').click(),
  },
  {
    name: 'the assistant panel',
    shot: 'assistant',
    scope: '.mcp-panel',
    async open(page) {
      await page.locator('.mcp-nav-btn').click();
      await page.locator('.mcp-panel .pending-item').waitFor();
      await page.locator('.mcp-panel .activity-item').first().waitFor();
      await page.locator('.mcp-panel .mcp-caps-summary').click();
    },
    close: (page) => page.locator('.mcp-panel .mcp-header .icon-btn').click(),
  },
  {
    name: 'a search with two rows ticked and the advanced search open',
    shot: 'search',
    scope: '.app',
    async open(page) {
      await page.locator('.search-input').fill('Thread');
      await page.locator('.search-input').press('Enter');
      await page.locator('.list-header.searching').waitFor();
      const boxes = page.locator('.msg-row-wrap > input[type="checkbox"]');
      await boxes.nth(1).waitFor();
      await boxes.nth(0).check();
      await boxes.nth(1).check();
      await page.locator('.bulk-bar').waitFor();
      await page.locator('.search-bar .search-clear').last().click();
      await page.locator('.search-clear.on').waitFor();
    },
  },
];

test('every text is shown in full at both window sizes in every language', { skip, timeout: 900_000 }, async (t) => {
  // A send that the undo slot lets through by a slow run is answered by the page's bridge, not sent.
  const answers = { ...BUSY_ANSWERS, send_email: null };
  for (const [width, height] of [[1200, 800], [940, 600]]) {
    await t.test(`${width}x${height}`, async (t) => {
      const { page, problems } = await openApp(t, { width, height, answers });
      const found = [];
      for (const locale of LOCALES) {
        await page.evaluate((l) => {
          localStorage.setItem('brindlex-locale', l);
          localStorage.removeItem('brindlex.filters');
        }, locale);
        await page.reload();
        await page.locator('.msg-row').first().waitFor();
        for (const view of VIEWS) {
          await view.open(page);
          const cut = await cutTexts(page, view.scope);
          for (const c of cut) found.push(`${locale} ${view.name}: ${c}`);
          if (cut.length > 0 || locale === 'en' || locale === 'ja') await shot(page, `look-texts-${width}-${view.shot}-${locale}.png`);
          await view.close?.(page);
          await page.locator('.modal-overlay').waitFor({ state: 'detached' });
        }
      }
      assert.deepEqual(found, []);
      assert.deepEqual(problems, []);
    });
  }
});

// Where a click on each of `selectors` in the dialog `box` lands: on it, inside the dialog and the window.
const reachable = (page, box, selectors) =>
  page.evaluate(([box, selectors]) => {
    const frame = document.querySelector(box).getBoundingClientRect();
    return selectors.map((selector) => {
      const b = document.querySelector(`${box} ${selector}`);
      if (!b) return { selector, missing: true };
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const inside = r.top >= frame.top && r.bottom <= frame.bottom && r.left >= frame.left && r.right <= frame.right;
      return { selector, hit: b.contains(hit), inside: inside && r.bottom <= innerHeight && r.right <= innerWidth };
    });
  }, [box, selectors]);

// Whether the element lies wholly in the part of the dialog's middle that is in view.
const inViewOfMiddle = (page, box, selector) =>
  page.locator(`${box} ${selector}`).evaluate((el, box) => {
    const middle = document.querySelector(`${box} > .modal-body`).getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.top >= middle.top - 0.5 && r.bottom <= middle.bottom + 0.5;
  }, box);

const viewNamed = (shot) => VIEWS.find((v) => v.shot === shot);
const DIALOGS = [
  {
    name: 'the account form with its server fields and an error',
    box: '.setup',
    view: viewNamed('setup'),
    ends: ['.setup-header .icon-btn', '.setup-footer .remove-btn', '.setup-footer .test-btn', '.setup-footer .save-btn'],
    // The test's answer is brought into view.
    shown: '.setup-status.error',
  },
  {
    name: 'the filter rules with many rules',
    box: '.filters-dialog',
    view: {
      async open(page) {
        await page.locator('.sidebar-footer .theme-toggle').first().click();
        const box = page.locator('.filters-dialog');
        for (let i = 0; i < 12; i++) {
          await box.locator('input[type="text"]').fill(`sender-${i}@example.org`);
          await box.locator('.filter-form .save-btn').click();
        }
        await box.locator('.filter-row').nth(11).waitFor();
      },
      close: viewNamed('filters').close,
    },
    ends: ['.setup-header .icon-btn', '.setup-footer .save-btn'],
  },
  { name: 'the assistant panel', box: '.mcp-panel', view: viewNamed('assistant'), ends: ['.mcp-header .icon-btn'] },
  { name: 'the composer', box: '.compose', view: viewNamed('compose'), ends: ['.modal-header .icon-btn', '.send-btn', '.attach-btn'] },
];

test('every dialog keeps its header and footer in view while its middle scrolls', { skip, timeout: 600_000 }, async (t) => {
  const answers = BUSY_ANSWERS;
  for (const [width, height] of [[1200, 800], [940, 600]]) {
    for (const theme of ['light', 'dark']) {
      for (const locale of ['en', 'ja']) {
        await t.test(`${width}x${height} ${theme} ${locale}`, async (t) => {
          const { page, problems } = await openApp(t, { width, height, theme, locale, answers });
          for (const d of DIALOGS) {
            await d.view.open(page);
            const middle = page.locator(`${d.box} > .modal-body`);
            await shot(page, `look-dialog-${width}-${theme}-${locale}-${d.box.slice(1)}.png`);
            for (const end of await reachable(page, d.box, d.ends)) assert.deepEqual(end, { selector: end.selector, hit: true, inside: true }, d.name);
            if (d.shown) assert.ok(await inViewOfMiddle(page, d.box, d.shown), `${d.name}: ${d.shown} is in view`);
            // What the middle holds below the fold can be scrolled to, and the ends stay put.
            const overflows = await middle.evaluate((m) => m.scrollHeight > m.clientHeight);
            if (width === 940) assert.ok(overflows, `${d.name}: more than fits at ${width}x${height}`);
            await middle.evaluate((m) => m.scrollTo(0, m.scrollHeight));
            for (const end of await reachable(page, d.box, d.ends)) assert.deepEqual(end, { selector: end.selector, hit: true, inside: true }, d.name);
            await d.view.close(page);
            await page.locator('.modal-overlay').waitFor({ state: 'detached' });
          }
          assert.deepEqual(problems, []);
        });
      }
    }
  }
});

test('the composer at 940x600 with Cc, Bcc and many attachments', { skip, timeout: 120_000 }, async (t) => {
  const paths = Array.from({ length: 8 }, (_, i) => `/home/ann/Documents/quarterly-report-part-${i + 1}-final-version.pdf`);
  const { page, problems } = await openApp(t, { width: 940, height: 600, answers: { 'plugin:dialog|open': paths } });
  await page.locator('.compose-btn').click();
  const box = page.locator('.compose');
  await box.getByRole('button', { name: 'Cc', exact: true }).click();
  await box.getByRole('button', { name: 'Bcc', exact: true }).click();
  await box.locator('.attach-btn', { hasText: 'Attach' }).click();
  await box.locator('.compose-att-chip').nth(7).waitFor();
  await box.locator('.compose-editor').click();
  await page.keyboard.type('A long body.\n'.repeat(20));
  await shot(page, 'look-compose-940.png');
  // Send and Save draft are where a click reaches them, inside the box and the window.
  const reachable = await page.evaluate(() => {
    const frame = document.querySelector('.compose').getBoundingClientRect();
    return [...document.querySelectorAll('.compose .send-btn, .compose .attach-btn')].map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: b.textContent, hit: b.contains(hit), inside: r.top >= frame.top && r.bottom <= frame.bottom && r.bottom <= innerHeight };
    });
  });
  for (const r of reachable) assert.deepEqual(r, { text: r.text, hit: true, inside: true });
  // The middle scrolls: the last attachment can be brought into view.
  await box.locator('.compose-att-chip').nth(7).scrollIntoViewIfNeeded();
  assert.ok(await box.locator('.compose-att-chip').nth(7).isVisible());
  assert.ok(await box.locator('.compose-main').evaluate((m) => m.scrollHeight > m.clientHeight), 'the middle scrolls');
  await box.locator('.icon-btn').first().click();
  assert.deepEqual(problems, []);
});

test('a dialog closes only on a press and release on the dimmed layer', { skip, timeout: 120_000 }, async (t) => {
  const { page, problems } = await openApp(t);
  const cases = [
    { name: 'the composer', open: () => page.locator('.compose-btn').click(), box: '.compose', field: '#compose-subject' },
    { name: 'the filter rules', open: () => page.locator('.theme-toggle', { hasText: 'Filters' }).click(), box: '.filters-dialog', field: 'input[type="text"], input:not([type])' },
    // The panel has no text field: a selection of its description text.
    { name: 'the assistant panel', open: () => page.locator('.mcp-nav-btn').click(), box: '.mcp-panel', field: '.mcp-desc' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await c.open();
      const box = page.locator(c.box);
      await box.waitFor();
      const field = box.locator(c.field).first();
      const typed = c.field !== '.mcp-desc';
      if (typed) await field.fill('typed text that a drag selects');
      // A selection dragged out of the field and released over the layer.
      const f = await field.boundingBox();
      await page.mouse.move(f.x + f.width - 4, f.y + f.height / 2);
      await page.mouse.down();
      await page.mouse.move(f.x + 10, f.y + f.height / 2, { steps: 4 });
      await page.mouse.move(5, 300, { steps: 6 });
      await page.mouse.up();
      assert.equal(await box.count(), 1, 'still open after a drag released on the layer');
      if (typed) assert.equal(await field.inputValue(), 'typed text that a drag selects');
      // A press on the layer released inside the dialog closes nothing either.
      const b = await box.boundingBox();
      await page.mouse.move(5, 300);
      await page.mouse.down();
      await page.mouse.move(b.x + 20, b.y + 20, { steps: 4 });
      await page.mouse.up();
      assert.equal(await box.count(), 1, 'still open after a press on the layer released inside');
      await page.mouse.click(5, 300);
      await box.waitFor({ state: 'detached' });
    });
  }
  assert.deepEqual(problems, []);
});

test('pasted and dropped markup loses its remote addresses', { skip, timeout: 120_000 }, async (t) => {
  const { page, problems, sends } = await openApp(t, { clock: true });
  const markup =
    '<p>Logo <b>here</b>: <svg width="20" height="20"><image href="https://t.example/logo.png" width="20" height="20"></image>' +
    '<use xlink:href="https://t.example/sprite.svg#i"></use></svg><img src="https://t.example/p.gif" alt="p"></p>';
  for (const way of ['paste', 'drop']) {
    await t.test(way, async () => {
      await page.locator('.compose-btn').click();
      const box = page.locator('.compose');
      await box.locator('#compose-to').fill(`${USER}@example.test`);
      await box.locator('#compose-subject').fill(`Markup by ${way} ${run}`);
      const editor = box.locator('.compose-editor');
      await editor.click();
      await editor.evaluate((el, { way, markup }) => {
        const data = new DataTransfer();
        data.setData('text/html', markup);
        data.setData('text/plain', 'Logo here');
        if (way === 'paste') {
          el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        } else {
          const r = el.getBoundingClientRect();
          const at = { clientX: r.left + 20, clientY: r.top + 15, dataTransfer: data, bubbles: true, cancelable: true };
          el.dispatchEvent(new DragEvent('dragenter', at));
          el.dispatchEvent(new DragEvent('dragover', at));
          el.dispatchEvent(new DragEvent('drop', at));
        }
      }, { way, markup });
      await editor.locator('b', { hasText: 'here' }).waitFor();
      const html = await editor.innerHTML();
      assert.doesNotMatch(html, /t\.example/, html);
      assert.equal(await editor.locator('svg image, svg use').count(), 2, 'the shapes stay, without their addresses');
      await box.locator('.send-btn').click();
      await page.clock.runFor(5000);
      await page.locator('.toast', { hasText: '✅ Sent' }).waitFor();
      const sent = sends.at(-1).draft;
      assert.match(sent.html, /<b>here<\/b>/);
      assert.doesNotMatch(sent.html, /t\.example/);
    });
  }
  assert.deepEqual(problems, []);
});

test('a body goes out as the composer was given it, however often it comes back', { skip, timeout: 240_000 }, async (t) => {
  const { page, problems, sends } = await openApp(t, { clock: true });
  const box = page.locator('.compose');
  const editorText = () => box.locator('.compose-editor').evaluate((el) => el.innerText);
  // Send, then Undo: the composer comes back with what it held.
  const sendAndUndo = async () => {
    await box.locator('.send-btn').click();
    await page.locator('.undo-toast button').click();
    await box.waitFor();
  };
  const sendNow = async () => {
    const before = sends.length;
    await box.locator('.send-btn').click();
    await page.clock.runFor(5000);
    for (let i = 0; i < 200 && sends.length === before; i++) await new Promise((r) => setTimeout(r, 25));
    return sends.at(-1).draft.body;
  };
  const sent = async () => {
    await page.locator('.toast', { hasText: '✅ Sent' }).waitFor();
    await page.locator('.toast').click();
  };

  const letter = (await invokeHost('get_message', { account, folder: 'INBOX', uid: Number(await page.locator('.msg-row', { hasText: LETTER }).getAttribute('data-uid')) }, bridge)).value;
  const quote = letter.text.split('\n').map((l) => `> ${l}`).join('\n');
  const quoted = new RegExp(`^\\n\\n${SIGNATURE}\\n\\n----- On [^\\n]+, Alice Example wrote: -----\\n${quote.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);

  await t.test('a new message with the signature, undone twice', async () => {
    await page.locator('.compose-btn').click();
    await box.locator('#compose-to').fill(`${USER}@example.test`);
    await box.locator('#compose-subject').fill(`Signed ${run}`);
    assert.equal(await editorText(), `\n\n${SIGNATURE}`);
    await sendAndUndo();
    await sendAndUndo();
    assert.equal(await editorText(), `\n\n${SIGNATURE}`);
    assert.equal(await sendNow(), `\n\n${SIGNATURE}`);
    await sent();
  });

  await t.test('a reply, undone three times', async () => {
    await openLetter(page, LETTER);
    await page.locator('.mv-action', { hasText: 'Reply' }).first().click();
    const body = await editorText();
    assert.match(body, quoted);
    for (let i = 0; i < 3; i++) await sendAndUndo();
    assert.equal(await editorText(), body);
    assert.equal(await sendNow(), body);
    await sent();
  });

  await t.test('a forward', async () => {
    await openLetter(page, LETTER);
    await page.locator('.mv-action', { hasText: 'Forward' }).click();
    await box.locator('#compose-to').fill(`${USER}@example.test`);
    assert.match(await sendNow(), quoted);
    await sent();
  });

  await t.test('a failed send given back, then sent', async () => {
    await openLetter(page, LETTER);
    await page.locator('.mv-action', { hasText: 'Reply' }).first().click();
    const body = await editorText();
    await box.locator('#compose-to').fill('not an address');
    assert.equal(await sendNow(), body);
    await page.locator('.global-error').waitFor();
    await box.waitFor();
    await page.locator('.global-error').click();
    assert.equal(await editorText(), body);
    await box.locator('#compose-to').fill(`${USER}@example.test`);
    assert.equal(await sendNow(), body);
    await sent();
  });

  await t.test("an assistant's draft", async () => {
    await page.locator('.mcp-nav-btn').click();
    const panel = page.locator('.mcp-panel');
    await panel.locator('.mcp-toggle.start').click();
    await panel.locator('.mcp-port-current').waitFor();
    const [url, token] = await panel.locator('.copy-value').allTextContents();
    await panel.locator('.mcp-header .icon-btn').click();
    const client = new Client({ name: 'brindlex-look-e2e', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    t.after(() => client.close());
    const draft = 'Hi Ann,\n\n\nthree line feeds above, two below\n\n';
    await client.callTool({ name: 'create_draft', arguments: { to: `${USER}@example.test`, subject: `Assisted ${run}`, body: draft } });
    await box.waitFor();
    assert.equal(await editorText(), draft);
    await sendAndUndo();
    assert.equal(await sendNow(), draft);
    await sent();
    await page.locator('.mcp-nav-btn').click();
    await panel.locator('.mcp-toggle.stop').click();
    await panel.locator('.mcp-toggle.start').waitFor();
    await panel.locator('.mcp-header .icon-btn').click();
  });
  assert.deepEqual(problems, []);
});

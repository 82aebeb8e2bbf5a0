// Reading and acting on mail in Chromium against the real core and a Dovecot seeded here with
// real-world shapes: ISO-2022-JP subjects and bodies, reply threads in English and Japanese, an
// HTML newsletter full of remote references and a tracking pixel, attachments. The test's own HTTP
// server stands for the remote host and records every request it receives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  host, launch, openPage, pageUrl, invokeHost, storeAccount, answerShellOpsWithNull, testAccount, storeSecret, shot,
} from './browser.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1' && env.BRINDLEX_TEST_IMAP_PORT;
const skip = servers ? false : 'the test servers are not running (run through scripts/test)';

const tmp = mkdtempSync(join(tmpdir(), 'brindlex-reading-'));
const run = Date.now().toString(36);
const USER = `reading-${run}@example.org`;

// ---- the remote host ----
const requests = [];
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const remote = createServer((req, res) => {
  requests.push(req.url);
  if (req.url.startsWith('/img/')) {
    res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
    return res.end(PNG);
  }
  if (req.url.startsWith('/css/')) {
    res.writeHead(200, { 'content-type': 'text/css' });
    return res.end(`body { background: url(/img/from-css.png) }`);
  }
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end('<h1>REMOTE PAGE</h1>');
});
let R; // http://127.0.0.1:port of the remote host
// Every connection the remote host accepts, requested or not (a preconnect sends nothing).
let connections = 0;
remote.on('connection', () => connections++);

// ---- messages ----
const iso2022jp = (s) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'ISO-2022-JP'], { input: s });
const jpWord = (s) => `=?ISO-2022-JP?B?${iso2022jp(s).toString('base64')}?=`;
let fileNo = 0;
let minute = 0;
function eml(headers, body) {
  const date = new Date(Date.UTC(2026, 0, 10, 8, 0, 0) + ++minute * 60_000);
  const file = join(tmp, `m${++fileNo}.eml`);
  const head = { To: USER, Date: date.toUTCString(), 'Message-ID': `<r${fileNo}.${run}@example.org>`, 'MIME-Version': '1.0', ...headers };
  writeFileSync(file, Buffer.concat([Buffer.from(Object.entries(head).map(([k, v]) => `${k}: ${v}`).join('\r\n') + '\r\n\r\n'), Buffer.from(body)]));
  return file;
}
const plain = (subject, from, text = `Text of ${subject}`) =>
  eml({ From: from, Subject: subject, 'Content-Type': 'text/plain; charset=utf-8' }, text.replace(/\n/g, '\r\n'));

const JP_SUBJECT = '【週報】会議の議事録について';
const japanese = () =>
  eml(
    {
      From: `${jpWord('山田 花子')} <hanako@example.jp>`,
      Subject: jpWord(JP_SUBJECT),
      'Content-Type': 'text/html; charset=ISO-2022-JP',
      'Content-Transfer-Encoding': '7bit',
    },
    iso2022jp('<html><body><h2>議事録</h2><p>皆様、お疲れ様です。本日の会議の要点をお送りします。</p><ul><li>来週の予定を確認しました。</li><li>資料は共有フォルダにあります。</li></ul></body></html>\r\n'),
  );

const newsletterHtml = () => `<html><head>
<meta http-equiv="refresh" content="0;url=${R}/refresh">
<link rel="stylesheet" href="${R}/css/link.css">
<style>@import url("${R}/css/import.css"); @font-face { font-family: Remote; src: url(${R}/font/x.woff) }
h1 { font-family: Remote } .bg { background: url(${R}/img/css-bg.png) }</style>
<script>fetch("${R}/script"); document.documentElement.setAttribute("data-ran", "1");</script>
</head><body onload="fetch('${R}/onload')">
<h1>Weekly news</h1>
<img src="${R}/img/hero.png" alt="hero" width="120" height="40">
<img src=${R}/img/unquoted.png width="20" height="20">
<img src="//${R.slice('http://'.length)}/img/protocol-relative.png" width="20" height="20">
<img srcset="${R}/img/srcset.png 1x" width="20" height="20">
<div class="bg" style="background-image: url('${R}/img/inline-bg.png'); height: 20px">bg</div>
<video poster="${R}/img/poster.png" src="${R}/media/v.mp4" width="40" height="20"></video>
<audio src="${R}/media/a.mp3" autoplay></audio>
<iframe src="${R}/frame" width="40" height="20"></iframe>
<object data="${R}/media/object" width="20" height="20"></object>
<form action="${R}/form" method="post"><input name="q" value="1"><button id="go">Go</button></form>
<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onload="fetch('${R}/handler')" onerror="fetch('${R}/handler')">
<p><a id="more" href="${R}/clicked">Read more</a> · <a id="blank" href="${R}/clicked-blank" target="_blank">In a new window</a>
· <a id="relative" href="offers.html">Offers</a> · <a id="jump" href="#more">Up</a></p>
<img src="${R}/img/pixel.gif" width="1" height="1">
</body></html>`;
// Resource hints of every kind and every other <link>, in the head and the body, beside each form in
// which a message can show a remote image; short (a srcdoc) or long (served in pieces).
const HINTS = ['preconnect', 'dns-prefetch', 'prefetch', 'preload', 'modulepreload', 'prerender', 'stylesheet', 'icon', 'next', 'manifest'];
const hintsHtml = (long) => {
  const links = HINTS.map((rel) => `<link rel="${rel}" href="${R}/hint/${rel}">`).join('') +
    `<LINK REL=preconnect HREF=${R}/hint/upper><link\nrel=preconnect href=${R}/hint/newline>`;
  const images = `<img src=${R}/img/h-unquoted.png><img srcset="${R}/img/h-srcset.png 1x"><picture><source srcset="${R}/img/h-source.png"><img></picture>` +
    `<input type=image src="${R}/img/h-input.png"><video poster="${R}/img/h-poster.png"></video><table background="${R}/img/h-bg.png"><tr><td>t</td></tr></table>` +
    `<div style="background:url(${R}/img/h-style.png)">s</div><svg><image href="${R}/img/h-svg.png" width="4" height="4"/></svg>`;
  const filler = long ? `<p>${'A line of the letter that makes it long. '.repeat(40)}</p>`.repeat(30) : '';
  return `<html><head>${links}<style>.x { background: url("${R}/img/h-style-element.png") }</style></head><body>${links}<h1>Hints</h1><p class="x">x</p>${images}${filler}${links}</body></html>`;
};
const hints = (long) =>
  eml({ From: 'Hints <hints@shop.example>', Subject: long ? 'Hints long' : 'Hints short', 'Content-Type': 'text/html; charset=utf-8' }, hintsHtml(long));
const newsletter = () =>
  eml({ From: 'News Team <news@shop.example>', Subject: 'Weekly news', 'Content-Type': 'text/html; charset=utf-8' }, newsletterHtml().replace(/\n/g, '\r\n'));

// About 5 MB of a long newsletter: tables, remote images, links; the last paragraph marks its end.
const HUGE_SUBJECT = 'The whole year in one letter';
const hugeHtml = () => {
  const parts = ['<html><head><style>td { padding: 4px }</style></head><body><h1 id="start">The year</h1>'];
  let size = parts[0].length;
  for (let i = 0; size < 5 * 1024 * 1024; i++) {
    const part = `<table width="600"><tr><td><img src="${R}/img/huge-${i}.png" width="60" height="40"></td>` +
      `<td><h3>Story ${i}</h3><p style="color:#333">What happened in week ${i % 52}, with <a href="https://shop.example/${i}">a link</a>.</p></td></tr></table>\r\n`;
    parts.push(part);
    size += part.length;
  }
  parts.push('<p id="end">End of the year</p></body></html>');
  return parts.join('');
};
const huge = () => eml({ From: 'Digest <digest@shop.example>', Subject: HUGE_SUBJECT, 'Content-Type': 'text/html; charset=utf-8' }, hugeHtml());
// A long letter in UTF-8, Japanese and beyond the basic plane: served from the host, not a srcdoc;
// long enough that the page rewrites, encodes and reads it in several pieces.
const LONG_JP_SUBJECT = '長い手紙';
const LONG_JP_LINE = '本日の会議の要点をお送りします。😀 &amp; é';
const LONG_JP_LINES = 8000;
const longJapanese = () =>
  eml({ From: 'Hanako <hanako@example.jp>', Subject: jpWord(LONG_JP_SUBJECT), 'Content-Type': 'text/html; charset=utf-8' },
    `<html><body><h1>長い手紙 ✉</h1>${`<p>${LONG_JP_LINE}</p>\r\n`.repeat(LONG_JP_LINES)}<p id="last">以上です。</p></body></html>`);
// No readable body: an empty one, and one that is only a file.
const emptyBody = () => eml({ From: 'Blank <blank@example.org>', Subject: 'Empty letter', 'Content-Type': 'text/plain; charset=utf-8' }, '');
const onlyFile = () =>
  eml(
    { From: 'Scanner <scan@example.org>', Subject: 'Only a file', 'Content-Type': 'multipart/mixed; boundary="b2"' },
    ['--b2', 'Content-Type: application/octet-stream; name="scan.bin"', 'Content-Disposition: attachment; filename="scan.bin"',
      'Content-Transfer-Encoding: base64', '', Buffer.alloc(300, 7).toString('base64'), '--b2--', ''].join('\r\n'),
  );
// Plain HTML with no style of its own, beside a paragraph that asks for its own font.
const plainHtml = () =>
  eml(
    { From: 'Mia Park <mia@example.org>', Subject: 'Plain HTML letter', 'Content-Type': 'text/html; charset=utf-8' },
    '<html><body><p id="plain">Hi team,</p><p>The minutes of Tuesday are below. Nothing here is styled by the sender.</p>' +
      '<ul><li>Budget approved</li><li>Launch moved to <b>May 4</b></li></ul><p>See the <a id="toc" href="#own">note at the end</a>.</p>' +
      '<p id="own" style="font-family: serif">A line the sender set in a serif font.</p><p>Mia</p></body></html>\r\n',
  );

const PDF = Buffer.alloc(2048, 0x41);
const withAttachments = () =>
  eml(
    { From: 'Ann Lee <ann@example.org>', Subject: 'Quarterly report', 'Content-Type': 'multipart/mixed; boundary="b1"' },
    [
      '--b1', 'Content-Type: text/plain; charset=utf-8', '', 'The report is attached.', '',
      '--b1', 'Content-Type: application/pdf; name="report.pdf"', 'Content-Disposition: attachment; filename="report.pdf"',
      'Content-Transfer-Encoding: base64', '', PDF.toString('base64').replace(/.{76}/g, '$&\r\n'), '',
      '--b1', 'Content-Type: text/plain; name="notes.txt"', 'Content-Disposition: attachment; filename="notes.txt"', '',
      'n'.repeat(100), '--b1--', '',
    ].join('\r\n'),
  );

function seed(folder, files, seen = false) {
  execFileSync(env.BRINDLEX_TEST_MAILDIR_ADD, [USER, folder, ...files.map((f) => (seen ? `${f}:S` : f))]);
}

async function until(check, what, ms = 10_000) {
  for (const end = Date.now() + ms; !(await check()); ) {
    if (Date.now() > end) throw new Error(`not reached: ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
// The page can act on an answer before Playwright reports the response that carried it.
async function callsOf(calls, cmd, count = 1) {
  const of = () => calls.filter((c) => c.cmd === cmd && c.answer !== undefined);
  await until(() => of().length >= count, `${count} answered ${cmd} call(s)`);
  return of();
}
const settle = (ms = 800) => new Promise((r) => setTimeout(r, ms));

let browser;
let ACCOUNT;
before(async () => {
  if (skip) return;
  await new Promise((r) => remote.listen(0, '127.0.0.1', r));
  R = `http://127.0.0.1:${remote.address().port}`;
  seed('INBOX', [plain('Older plain 1', 'Old One <old1@example.org>'), plain('Older plain 2', 'Old Two <old2@example.org>')], true);
  seed('INBOX', [huge(), emptyBody(), onlyFile(), plainHtml(), longJapanese()]);
  seed('INBOX', [
    plain('Project plan', 'Carl <carl@example.org>', 'First draft.\nSecond line.'),
    plain('Re: Project plan', 'Dana <dana@example.org>'),
    plain('会議', 'Taro <taro@example.jp>'),
    plain('RE: Re: Project plan', 'Carl <carl@example.org>'),
    plain('返信：会議', 'Jiro <jiro@example.jp>'),
    plain('転送: Re： 会議', 'Taro <taro@example.jp>'),
    withAttachments(),
    newsletter(),
    hints(false),
    hints(true),
    plain('Move me', 'Mover <mover@example.org>'),
    plain('Archive me', 'Keeper <keeper@example.org>'),
    plain('Snooze me', 'Later <later@example.org>'),
    japanese(),
  ]);
  ACCOUNT = testAccount(USER, { display_name: 'Reader' });
  await storeSecret(ACCOUNT);
  // The core saves into the Downloads folder of this run's home.
  mkdirSync(join(env.HOME, 'Downloads'), { recursive: true });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  remote.close();
  rmSync(tmp, { recursive: true, force: true });
});

const subjects = (page) => page.locator('.message-list .msg-subject-text').allTextContents();
const rowOf = (page, subject) =>
  page.locator('.msg-row-wrap').filter({ has: page.locator('.msg-subject-text', { hasText: new RegExp(`^${subject}$`) }) });
async function open(page, subject) {
  await rowOf(page, subject).locator('.msg-row').click();
  await page.locator('.message-view .mv-subject', { hasText: subject }).waitFor();
}

test('reading and acting on mail', { skip, timeout: 300_000 }, async (t) => {
  const { page, problems, calls } = await openPage(browser.context, 'about:blank');
  t.after(() => page.close());
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.clock.install();
  await storeAccount(page, ACCOUNT);
  await answerShellOpsWithNull(page);
  // What the page hands the host for each frame document, as bytes: the SHA-256 of what it posted, by
  // the address the host gave it.
  await page.addInitScript(() => {
    if (window !== window.top) return;
    const real = window.fetch.bind(window);
    window.__bxHanded = {};
    window.fetch = async (input, init) => {
      const res = await real(input, init);
      if (String(input).endsWith('/frame-documents') && init?.method === 'POST' && res.ok) {
        const bytes = await new Response(init.body).arrayBuffer();
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        const at = `${new URL(String(input)).origin}${await res.clone().text()}`;
        window.__bxHanded[at] = { sha: [...digest].map((b) => b.toString(16).padStart(2, '0')).join(''), size: bytes.byteLength };
      }
      return res;
    };
  });
  await page.goto(pageUrl());
  await page.locator('.message-list[data-state="idle"] .msg-row').first().waitFor();

  await t.test('the list: newest first, threads closed at first, Japanese prefixes grouped', async () => {
    const all = await subjects(page);
    assert.equal(all[0], JP_SUBJECT, 'the ISO-2022-JP subject is decoded and newest');
    assert.equal(all.at(-1), 'Older plain 1');
    await page.locator('.thread-toggle').click();
    const heads = page.locator('.thread-head');
    await heads.first().waitFor();
    const threads = await heads.evaluateAll((hs) =>
      hs.map((h) => `${h.querySelector('.thread-count').textContent} ${h.querySelector('.thread-subject').textContent}`),
    );
    assert.deepEqual(threads, ['3 転送: Re： 会議', '3 RE: Re: Project plan']);
    assert.equal(await rowOf(page, 'Re: Project plan').count(), 0, 'closed at first');
    await heads.filter({ hasText: 'Project plan' }).click();
    await rowOf(page, 'Re: Project plan').waitFor();
    assert.equal(await page.locator('.thread-caret').first().textContent(), '▸');
    await heads.filter({ hasText: '会議' }).click();
    await rowOf(page, '返信：会議').waitFor();
    await shot(page, 'reading-threads.png');
    await page.locator('.thread-toggle').click();
    await page.locator('.thread-head').first().waitFor({ state: 'detached' });
  });

  await t.test('a Japanese HTML message in ISO-2022-JP shows in the frame', async () => {
    await open(page, JP_SUBJECT);
    assert.equal(await page.locator('.mv-from-name').textContent(), '山田 花子');
    const frame = page.frameLocator('.mv-iframe');
    await frame.locator('h2', { hasText: '議事録' }).waitFor();
    assert.match(await frame.locator('body').textContent(), /本日の会議の要点/);
    assert.equal(await page.locator('.mv-remote-banner').count(), 0);
    await shot(page, 'reading-japanese.png');
  });

  await t.test('unstyled HTML reads in the sans-serif of the page; the mail\'s own fonts win', async () => {
    await open(page, 'Plain HTML letter');
    const frame = page.frameLocator('.mv-iframe');
    await frame.locator('#plain').waitFor();
    const font = (sel) => frame.locator(sel).evaluate((el) => getComputedStyle(el).fontFamily);
    assert.match(await font('#plain'), /system-ui, sans-serif$/);
    assert.equal(await font('#own'), 'serif');
    assert.equal(await frame.locator('html').evaluate(() => document.compatMode), 'CSS1Compat', 'standards mode');
    await frame.locator('#toc').click();
    await settle(300);
    assert.equal(await frame.locator('#plain').count(), 1, 'an anchor of the message keeps the frame on it');
    await shot(page, 'reading-plain-html.png');
  });

  await t.test('messages without a readable body show the no-body text', async () => {
    for (const subject of ['Empty letter', 'Only a file']) {
      await open(page, subject);
      await page.locator('.mv-text', { hasText: /^\(no body\)$/ }).waitFor();
      assert.equal(await page.locator('.mv-iframe').count(), 0, subject);
    }
  });

  await t.test('a 5 MB HTML message shows while the list and the action bar keep reacting', async () => {
    // Another row clicked while the big one is still coming: the later choice wins.
    await rowOf(page, HUGE_SUBJECT).locator('.msg-row').click();
    await open(page, 'Project plan');
    await settle(1500);
    assert.equal(await page.locator('.mv-subject').textContent(), 'Project plan', 'the late answer did not replace it');

    await open(page, HUGE_SUBJECT);
    const frame = page.frameLocator('.mv-iframe');
    await frame.locator('#start').waitFor();
    await frame.locator('#end').waitFor({ timeout: 60_000 });
    assert.equal(await frame.locator('table').count() > 5000, true, 'the whole body is there');
    await page.locator('.mv-remote-banner').waitFor();
    assert.deepEqual(requests.filter((u) => u.startsWith('/img/huge-')), [], 'its images stay blocked');
    // The page answers while the big body is open: the action bar, then the list.
    await page.getByRole('button', { name: '💾 .eml' }).click();
    await page.locator('.toast', { hasText: /^✅ Saved: \/.*\.eml$/ }).waitFor();
    await open(page, 'Project plan');
  });

  await t.test('a long letter reaches its frame from the host byte for byte as the page handed it over', async () => {
    await open(page, LONG_JP_SUBJECT);
    const frame = page.frameLocator('.mv-iframe');
    await frame.locator('#last').waitFor();
    const src = await page.locator('.mv-iframe').getAttribute('src');
    assert.ok(src.startsWith(`${host().url}/frame-documents/`), src);
    const handed = await page.evaluate((at) => window.__bxHanded[at], src);
    const served = Buffer.from(await (await fetch(src)).arrayBuffer());
    assert.deepEqual({ sha: createHash('sha256').update(served).digest('hex'), size: served.length }, handed);
    // Every line as it came, in UTF-8, none broken where a piece ended.
    const text = served.toString('utf8');
    assert.equal(text.split(`<p>${LONG_JP_LINE}</p>\r\n`).length - 1, LONG_JP_LINES, 'the letter as it came, in UTF-8');
    assert.ok(!text.includes('\ufffd'), 'no character broken');
    assert.ok(text.endsWith(`<p>${LONG_JP_LINE}</p>\r\n<p id="last">以上です。</p></body></html>`), text.slice(-200));
    assert.equal(await frame.locator('p').first().textContent(), '本日の会議の要点をお送りします。😀 & é');
  });

  await t.test('resource hints and image forms reach no host before "Show images", short or long', async () => {
    for (const subject of ['Hints short', 'Hints long']) {
      requests.length = 0;
      const before = connections;
      await open(page, subject);
      await page.frameLocator('.mv-iframe').locator('h1', { hasText: 'Hints' }).waitFor();
      await page.locator('.mv-remote-banner').waitFor();
      await new Promise((r) => setTimeout(r, 2000));
      assert.equal(connections - before, 0, `${subject}: no connection (requests: ${JSON.stringify(requests)})`);
      assert.deepEqual(requests, []);
    }
    const served = await page.locator('.mv-iframe').getAttribute('src');
    assert.ok(served, 'the long one is served to its frame');
  });

  await t.test('a hostile newsletter runs nothing and loads nothing until "Show images"', async () => {
    requests.length = 0;
    await open(page, 'Weekly news');
    const frame = page.frameLocator('.mv-iframe');
    await frame.locator('h1', { hasText: 'Weekly news' }).waitFor();
    // No script, no form, no pop-up, and nothing shared with the page.
    assert.equal(await page.locator('.mv-iframe').getAttribute('sandbox'), '');
    assert.equal(await page.locator('.mv-iframe').evaluate((f) => f.contentDocument), null, 'the page does not reach the message');
    assert.equal(await frame.locator('html').evaluate(() => origin), 'null', 'the message has an origin of its own');
    // The empty frame kept beside the message's after all the opens before: as strictly sandboxed,
    // out of the page's reach, and never given a message.
    const kept = page.locator('.mv-iframe-kept');
    assert.equal(await kept.getAttribute('sandbox'), '');
    assert.equal(await kept.evaluate((f) => f.contentDocument), null);
    assert.deepEqual(await page.frameLocator('.mv-iframe-kept').locator('html').evaluate(() => [origin, document.body.childNodes.length]), ['null', 0]);
    await page.locator('.mv-remote-banner', { hasText: 'Remote images blocked for your privacy.' }).waitFor();
    const windows = page.context().pages().length;
    const opens = () => calls.filter((c) => c.cmd === 'plugin:opener|open_url').length;
    const openedBefore = opens();
    // The form and an anchor: the frame stays on the message.
    await frame.locator('h1').evaluate(() => { document.title = 'still the message'; });
    await frame.locator('#go').click();
    await frame.locator('#jump').click();
    await settle(1500);
    assert.equal(await frame.locator('h1', { hasText: 'Weekly news' }).count(), 1, 'the frame stayed on the message');
    assert.equal(await frame.locator('html').evaluate(() => document.title), 'still the message', 'the same document');
    // A web link with a target of its own follows in the frame, where the window hands it to the
    // system (the window test, as for other links and for middle and Ctrl clicks, which are the
    // window's to decide); here the page's policy keeps the frame from loading it.
    await frame.locator('#blank').click();
    await settle(1500);
    assert.deepEqual(requests, [], 'nothing reached the remote host');
    assert.equal(await frame.locator('html[data-ran]').count(), 0, 'no script ran');
    assert.equal(page.context().pages().length, windows, 'no window opened');
    assert.equal(opens(), openedBefore, 'the page opens nothing itself');
    await shot(page, 'reading-blocked.png');
  });

  await t.test('printing while blocked: a sandboxed frame that loads and runs nothing', async () => {
    await page.evaluate(() => {
      window.__printFrames = [];
      const append = document.body.appendChild.bind(document.body);
      document.body.appendChild = (node) => {
        if (node.tagName === 'IFRAME') window.__printFrames.push(node.getAttribute('sandbox'));
        return append(node);
      };
    });
    await page.getByRole('button', { name: '🖨 Print' }).click();
    await settle(1000);
    assert.deepEqual(await page.evaluate(() => window.__printFrames), ['allow-same-origin allow-modals']);
    assert.deepEqual(requests, [], 'the print frame loaded nothing remote');
    await page.clock.fastForward(1500);
    await until(() => page.evaluate(() => document.querySelectorAll('body > iframe').length === 0), 'the print frame is removed');
  });

  await t.test('"Show images" loads the images and nothing else', async () => {
    const blocked = await page.locator('.mv-iframe').getAttribute('src');
    assert.ok(blocked.startsWith(`${host().url}/frame-documents/`), blocked);
    await page.getByRole('button', { name: 'Show images' }).click();
    await page.locator('.mv-remote-banner').waitFor({ state: 'detached' });
    await until(() => requests.includes('/img/pixel.gif'), 'the tracking pixel loads once shown');
    await settle(1500);
    const other = requests.filter((u) => !u.startsWith('/img/'));
    assert.deepEqual(other, [], `only images loaded: ${JSON.stringify(requests)}`);
    for (const want of ['/img/hero.png', '/img/unquoted.png', '/img/protocol-relative.png', '/img/srcset.png', '/img/inline-bg.png']) {
      assert.ok(requests.includes(want), `${want} in ${JSON.stringify(requests)}`);
    }
    assert.equal(await page.frameLocator('.mv-iframe').locator('html[data-ran]').count(), 0, 'still no script');
    // The blocked document went with its frame; the shown one runs nothing wherever it is opened.
    const shown = await page.locator('.mv-iframe').getAttribute('src');
    assert.notEqual(shown, blocked);
    await until(async () => (await fetch(blocked)).status === 404, 'the blocked document is dropped');
    const served = await fetch(shown);
    assert.equal(served.status, 200);
    assert.match(served.headers.get('content-security-policy'), /^sandbox;/);
    // Only the page, with its token, puts documents.
    const { status } = await fetch(`${host().url}/frame-documents`, { method: 'POST', body: '<p>x</p>' });
    assert.equal(status, 401);
  });

  await t.test('the next message starts blocked again', async () => {
    await open(page, 'Quarterly report');
    requests.length = 0;
    await open(page, 'Weekly news');
    await page.locator('.mv-remote-banner').waitFor();
    await settle(800);
    assert.deepEqual(requests, []);
  });

  await t.test('attachments with sizes save through the core; .eml export too', async () => {
    await open(page, 'Quarterly report');
    const chips = await page.locator('.attachment-chip').allTextContents();
    assert.deepEqual(chips, ['📎 report.pdf 2 KB⬇', '📎 notes.txt 100 B⬇']);
    assert.equal(await page.locator('.attachment-chip').first().getAttribute('title'), 'application/pdf — click to save');
    await page.locator('.attachment-chip').first().click();
    // Read at once: the toast goes after 4 s.
    const savedTo = (ending) =>
      page
        .waitForFunction(
          (ending) => {
            const shown = document.querySelector('.global-error')?.textContent ?? document.querySelector('.toast')?.textContent;
            return shown && (shown.startsWith('⚠️') || shown.endsWith(ending)) ? shown : null;
          },
          ending,
        )
        .then((h) => h.jsonValue());
    const saved = (await savedTo('.pdf')).replace('✅ Saved: ', '');
    assert.match(saved, /^\/.*report.*\.pdf$/);
    assert.ok(existsSync(saved), `${saved} exists`);
    await page.getByRole('button', { name: '💾 .eml' }).click();
    assert.match(await savedTo('.eml'), /^✅ Saved: \/.*\.eml$/);
  });

  await t.test('a star shows at once and stays after a refresh; a failed one goes back', async () => {
    const star = rowOf(page, 'Move me').locator('.star-toggle');
    await star.click();
    assert.equal(await star.textContent(), '⭐');
    assert.equal(await page.locator('.mv-subject').textContent(), 'Quarterly report', 'the star opened nothing');
    await until(() => calls.some((c) => c.cmd === 'set_flagged' && c.answer?.ok), 'the flag is stored');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('.message-list[data-state="idle"]').waitFor();
    assert.equal(await rowOf(page, 'Move me').locator('.star-toggle').textContent(), '⭐');

    await page.route('**/invoke', async (route) =>
      route.request().postDataJSON().cmd === 'set_flagged'
        ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'フラグの設定に失敗しました' }) })
        : route.fallback(),
    );
    const other = rowOf(page, 'Archive me').locator('.star-toggle');
    await other.click();
    await page.locator('.global-error', { hasText: '⚠️ フラグの設定に失敗しました' }).waitFor();
    assert.equal(await other.textContent(), '☆');
    await page.unroute('**/invoke');
    await page.route('**/invoke', async (route) => {
      const body = route.request().postDataJSON();
      if (!body.cmd.startsWith('plugin:')) return route.fallback();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
    });
    await page.locator('.global-error').click();
  });

  await t.test('archive and move change the list only after the core succeeded', async () => {
    await page.route('**/invoke', async (route) =>
      route.request().postDataJSON().cmd === 'archive_message'
        ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'アーカイブに失敗しました' }) })
        : route.fallback(),
    );
    await open(page, 'Archive me');
    await page.getByRole('button', { name: '🗄 Archive' }).click();
    await page.locator('.global-error', { hasText: 'アーカイブに失敗しました' }).waitFor();
    assert.equal(await rowOf(page, 'Archive me').count(), 1);
    assert.equal(await page.locator('.mv-subject').textContent(), 'Archive me');
    await page.unroute('**/invoke', undefined);
    await page.route('**/invoke', async (route) => {
      const body = route.request().postDataJSON();
      if (!body.cmd.startsWith('plugin:')) return route.fallback();
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: null }) });
    });
    await page.locator('.global-error').click();
    await page.getByRole('button', { name: '🗄 Archive' }).click();
    await rowOf(page, 'Archive me').waitFor({ state: 'detached' });
    await page.locator('.message-view.empty', { hasText: 'Select a message' }).waitFor();

    await open(page, 'Move me');
    const menu = page.locator('.mv-move-select').first();
    const options = await menu.locator('option').allTextContents();
    assert.ok(options.includes('Junk') && options.includes('Archive') && !options.includes('Inbox'), JSON.stringify(options));
    await menu.selectOption('Junk');
    await rowOf(page, 'Move me').waitFor({ state: 'detached' });
    await page.getByTitle('Archive', { exact: true }).first().click();
    await page.locator('.list-title', { hasText: 'Archive' }).waitFor();
    await rowOf(page, 'Archive me').waitFor();
    await page.getByTitle('Inbox').first().click();
    await page.locator('.list-title', { hasText: 'Inbox' }).waitFor();
    await rowOf(page, 'Snooze me').waitFor();
    // The cache shows the Inbox first, as it was; the server's rows replace it.
    await rowOf(page, 'Archive me').waitFor({ state: 'detached' });
    await page.locator('.message-list[data-state="idle"]').waitFor();
  });

  await t.test('search on Enter, the clear button, advanced criteria only when set, Refresh repeats', async () => {
    const field = page.locator('.search-input');
    const fieldTop = async () => (await field.boundingBox()).y;
    const topBefore = await fieldTop();
    await field.fill('   ');
    await field.press('Enter');
    await field.fill('  Project  ');
    await field.press('Enter');
    await page.locator('.list-title', { hasText: 'Search results for "Project"' }).waitFor();
    await page.locator('.message-list[data-state="idle"]').waitFor();
    assert.deepEqual((await subjects(page)).sort(), ['Project plan', 'RE: Re: Project plan', 'Re: Project plan']);
    assert.equal(calls.filter((c) => c.cmd === 'search_messages').length, 1, 'a blank query searched nothing');
    assert.equal((await callsOf(calls, 'search_messages'))[0].args.query, 'Project');
    // A long title is cut rather than wrapped: the header keeps its height, so the field stays where it
    // was clicked, and the whole title is in the tooltip.
    assert.equal(await fieldTop(), topBefore, 'the search field has not moved');
    assert.equal(await page.locator('.list-title').getAttribute('title'), '🔍 Search results for "Project"');
    assert.ok((await page.locator('.sort-select').evaluate((el) => el.getBoundingClientRect().width)) >= 100, 'the sort menu keeps its text');
    await page.locator('.search-clear[title="Clear"]').click();
    await page.locator('.list-title', { hasText: /^Inbox$/ }).waitFor();

    await page.locator('.search-clear[title="Advanced search"]').click();
    await page.locator('.adv-unseen input').check();
    await page.locator('.adv-run').click();
    await page.locator('.list-title', { hasText: 'Search results for "Advanced search"' }).waitFor();
    await page.locator('.message-list[data-state="idle"]').waitFor();
    assert.deepEqual((await callsOf(calls, 'advanced_search')).at(-1).args.criteria, { unseen: true });
    assert.ok(!(await subjects(page)).includes('Older plain 1'), 'only unread rows');
    await page.getByRole('button', { name: 'Refresh' }).click();
    assert.deepEqual((await callsOf(calls, 'advanced_search', 2)).at(-1).args.criteria, { unseen: true });
    await page.locator('.search-clear[title="Clear"]').click();
    await page.locator('.list-title', { hasText: /^Inbox$/ }).waitFor();
  });

  await t.test('ticked rows and the bulk bar: one at a time, a toast that counts them', async () => {
    for (const s of ['Project plan', 'Re: Project plan', 'Snooze me']) await rowOf(page, s).locator('.msg-check').check();
    assert.equal(await page.locator('.bulk-count').textContent(), '3 selected');
    assert.equal(await page.locator('.message-view.empty').count(), 1, 'ticking opened nothing');
    await shot(page, 'reading-bulk.png');
    await page.locator('.bulk-bar button[title="Mark as read"]').click();
    await page.locator('.toast', { hasText: 'Processed 3 message(s)' }).waitFor();
    await page.locator('.bulk-bar').waitFor({ state: 'detached' });
    await page.locator('.message-list[data-state="idle"]').waitFor();
    const seenCalls = (await callsOf(calls, 'set_seen', 3)).slice(-3).map((c) => c.args.uid);
    assert.equal(new Set(seenCalls).size, 3);
    assert.equal(await rowOf(page, 'Snooze me').locator('.msg-row.unread').count(), 0);
  });

  await t.test('the keyboard: j walks the load order, s stars, / focuses the search, typed keys are no shortcuts', async () => {
    await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('j');
    await page.locator('.mv-subject', { hasText: JP_SUBJECT }).waitFor();
    await page.keyboard.press('k');
    await page.keyboard.press('ArrowDown');
    await page.locator('.mv-subject', { hasText: 'Snooze me' }).waitFor();
    await page.keyboard.press('s');
    await until(async () => (await rowOf(page, 'Snooze me').locator('.star-toggle').textContent()) === '⭐', 's stars the open row');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'search-input');
    await page.keyboard.type('jjs');
    assert.equal(await page.locator('.mv-subject').textContent(), 'Snooze me');
    assert.equal(await page.locator('.search-input').inputValue(), 'jjs');
    await page.locator('.search-input').fill('');
  });

  await t.test('a snooze hides the row at once and brings it back within 30 s of its time', async () => {
    await page.locator('.mv-move-select').nth(1).selectOption('1h');
    await page.locator('.toast', { hasText: 'Hidden until' }).waitFor();
    await rowOf(page, 'Snooze me').waitFor({ state: 'detached' });
    await page.locator('.message-view.empty').waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brindlex.snoozed')));
    assert.equal(stored.length, 1);
    await page.clock.fastForward(3_600_000 - 60_000);
    assert.equal(await rowOf(page, 'Snooze me').count(), 0);
    await page.clock.fastForward(60_000 + 30_000);
    await rowOf(page, 'Snooze me').waitFor();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('brindlex.snoozed'))), []);
  });

  await t.test('delete moves the open message to the trash', async () => {
    await open(page, 'Older plain 2');
    await page.keyboard.press('Delete');
    await rowOf(page, 'Older plain 2').waitFor({ state: 'detached' });
    assert.ok((await callsOf(calls, 'move_to_trash')).some((c) => c.answer.ok));
  });

  assert.deepEqual(problems.filter((p) => !/Failed to load resource|Refused to|Content Security Policy|Blocked script|Blocked form submission/.test(p)), []);
});

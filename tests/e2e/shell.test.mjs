// The shell's additions to the page in Chromium, served by the bridge host as the window injects
// them: links leaving the app, the non-blocking alert, Notification and drag regions all reach the
// shell's operations, which the host answers from this test's script and records.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { launch, openPage, host } from './browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function control(method, path, body) {
  const { url, token } = host();
  const res = await fetch(url + path, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `${method} ${path}`);
  return res.json();
}

// The calls of these operations since `since` (other tests share the host).
async function callsOf(ops, since = 0) {
  const calls = await control('GET', '/shell-calls');
  return calls.slice(since).filter((c) => ops.includes(c.op));
}

const callCount = async () => (await control('GET', '/shell-calls')).length;

test('links that leave the app go to the opener; others stay with the page', { timeout: 60_000 }, async (t) => {
  const { page } = await openPage(browser.context);
  await page.locator('header.titlebar').waitFor();
  const start = page.url();
  // Registered after the shell's listener on the same target, so it runs after it: whatever the
  // shell left to the page is kept from navigating this test's page away.
  await page.evaluate(() => {
    const guard = (e) => {
      if (e.target.closest?.('#bx-link') && !e.defaultPrevented) e.preventDefault();
    };
    window.addEventListener('click', guard);
    window.addEventListener('auxclick', guard);
  });
  const cases = [
    { name: 'target _blank https', href: 'https://example.com/a?b=1', target: '_blank', click: {}, opens: true },
    { name: 'Ctrl held on mailto', href: 'mailto:someone@example.com', click: { modifiers: ['Control'] }, opens: true },
    { name: 'Shift held on tel', href: 'tel:+81312345678', click: { modifiers: ['Shift'] }, opens: true },
    { name: 'middle button', href: 'https://example.com/m', target: '_blank', click: { button: 'middle' }, opens: false },
    { name: 'Alt held', href: 'https://example.com/alt', target: '_blank', click: { modifiers: ['Alt'] }, opens: false },
    { name: 'an ftp address', href: 'ftp://example.com/f', target: '_blank', click: {}, opens: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(({ href, target }) => {
        document.getElementById('bx-link')?.remove();
        const a = document.createElement('a');
        a.id = 'bx-link';
        a.textContent = 'link';
        a.href = href;
        if (target) a.target = target;
        a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:9999';
        document.body.appendChild(a);
      }, c);
      const since = await callCount();
      const pagesBefore = browser.context.pages().length;
      await page.locator('#bx-link').click(c.click);
      await page.waitForTimeout(200);
      const opened = await callsOf(['opener|open_url'], since);
      assert.deepEqual(opened, c.opens ? [{ op: 'opener|open_url', args: { url: c.href } }] : []);
      assert.equal(page.url(), start);
      assert.equal(browser.context.pages().length, pagesBefore);
    });
  }
  await page.close();
});

test('alert goes on at once and hands its text to the message dialog', { timeout: 60_000 }, async () => {
  const { page } = await openPage(browser.context);
  let browserDialogs = 0;
  page.on('dialog', async (d) => {
    browserDialogs++;
    await d.dismiss();
  });
  const since = await callCount();
  assert.equal(await page.evaluate(() => { alert('Saved ✓'); alert(); return 'went on'; }), 'went on');
  await page.waitForTimeout(200);
  assert.equal(browserDialogs, 0);
  assert.deepEqual(await callsOf(['dialog|message'], since), [
    { op: 'dialog|message', args: { message: 'Saved ✓' } },
    { op: 'dialog|message', args: { message: '' } },
  ]);
  await page.close();
});

test('Notification asks the shell and shows through it', { timeout: 60_000 }, async (t) => {
  const cases = [
    { name: 'granted', answer: { value: 'granted' }, permission: 'granted' },
    { name: 'prompt counts as default', answer: { value: 'prompt' }, permission: 'default' },
    { name: 'denied', answer: { value: 'denied' }, permission: 'denied' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await control('POST', '/shell-script', { answers: { 'notification|request_permission': c.answer } });
      const { page } = await openPage(browser.context);
      const since = await callCount();
      const got = await page.evaluate(async () => {
        const before = Notification.permission;
        const answer = await Notification.requestPermission();
        const options = { body: '2 new message(s) in a@example.com' };
        new Notification('📬 New mail', options);
        Notification.permission = 'granted';
        return { before, answer, after: Notification.permission, frozen: Object.isFrozen(options), title: options.title };
      });
      assert.deepEqual(got, { before: 'default', answer: c.permission, after: c.permission, frozen: true, title: '📬 New mail' });
      await page.waitForTimeout(100);
      assert.deepEqual(await callsOf(['notification|request_permission', 'notification|notify'], since), [
        { op: 'notification|request_permission', args: {} },
        { op: 'notification|notify', args: { body: '2 new message(s) in a@example.com', title: '📬 New mail' } },
      ]);
      await page.close();
    });
  }
  await control('POST', '/shell-script', { answers: { 'notification|request_permission': { value: 'denied' } } });
});

test('a press on a drag region moves the window, a double press toggles maximize', { timeout: 60_000 }, async () => {
  const { page } = await openPage(browser.context);
  await page.evaluate(() => {
    const bar = document.createElement('div');
    bar.id = 'bx-drag';
    bar.setAttribute('data-drag-region', '');
    bar.style.cssText = 'position:fixed;left:0;top:400px;width:400px;height:40px;z-index:9999';
    const inner = document.createElement('button');
    inner.id = 'bx-inner';
    inner.textContent = 'not a region';
    bar.appendChild(inner);
    document.body.appendChild(bar);
  });
  const since = await callCount();
  await page.mouse.click(300, 420);
  await page.mouse.dblclick(300, 420);
  await page.locator('#bx-inner').click();
  await page.locator('#bx-drag').click({ button: 'right', position: { x: 300, y: 20 } });
  await page.waitForTimeout(200);
  assert.deepEqual((await callsOf(['window|start_dragging', 'window|toggle_maximize'], since)).map((c) => c.op), [
    'window|start_dragging',
    'window|start_dragging',
    'window|toggle_maximize',
  ]);
  await page.close();
});

// The page in Chromium against the real core: what it shows, and commands and events travelling
// between the page's origin and the core the way the page's bridge sends them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { launch, openPage, pageUrl, artifactsDir } from './browser.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const IDLE_STATUS = '{"running":false,"port":null,"token":null,"url":null}';

test('the page renders the title bar and reaches the core', { timeout: 120_000 }, async (t) => {
  const cases = [
    {
      name: 'with the right token it asks the core for the status and opens the account setup',
      token: undefined,
      clean: true,
      screenshot: 'page.png',
      async check(page, calls) {
        await page.locator('.setup').waitFor();
        let mcp;
        for (let i = 0; i < 200 && !(mcp = calls.find((x) => x.cmd === 'mcp_status' && x.answer)); i++) {
          await new Promise((r) => setTimeout(r, 25));
        }
        assert.ok(mcp, `the page sent no mcp_status call (saw ${JSON.stringify(calls)})`);
        assert.deepEqual(mcp.args, {});
        assert.deepEqual(mcp.answer, { ok: true, value: JSON.parse(IDLE_STATUS) });
      },
    },
    {
      // A refused call must surface as the failure, not leave the page waiting forever.
      name: 'with a wrong token a connection test shows the refusal',
      token: 'not-the-token',
      clean: false, // Chromium itself logs the 401 responses
      screenshot: 'page-refused.png',
      async check(page) {
        const form = page.locator('.setup');
        await form.locator('input[name="email"]').fill('someone@gmail.com');
        await form.locator('input[name="password"]').fill('x');
        await form.locator('.test-btn').click();
        const status = form.locator('.setup-status.error');
        await status.waitFor();
        assert.equal(await status.textContent(), 'unauthorized');
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, problems, calls } = await openPage(browser.context, pageUrl({ token: c.token }));
      try {
        const title = page.locator('header.titlebar .titlebar-title');
        assert.equal((await title.textContent()).trim(), 'Brindlex');
        assert.equal(await page.title(), 'Brindlex');

        await c.check(page, calls);

        // The logo is served from the same origin as the page; a broken image means the page's
        // static files did not arrive as images.
        const logo = page.locator('header.titlebar img.titlebar-logo');
        await page.waitForFunction((img) => img.complete, await logo.elementHandle());
        assert.ok(
          (await logo.evaluate((img) => img.naturalWidth)) > 0,
          'the title bar logo did not load',
        );

        if (c.clean) assert.deepEqual(problems.filter((p) => !p.includes('plugin:')), []);
        await page.screenshot({ path: join(artifactsDir(), c.screenshot) });
      } finally {
        await page.close();
      }
    });
  }
});

// Runs inside the page: a call exactly as the page's bridge makes it, with the host and token the
// page was opened with.
async function invokeInPage(page, cmd, args) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const q = new URLSearchParams(location.search);
      const res = await fetch(`${q.get('bridge')}/invoke`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${q.get('token')}` },
        body: JSON.stringify({ cmd, args }),
      });
      return { status: res.status, envelope: await res.json() };
    },
    { cmd, args },
  );
}

test('commands sent from the page context reach the core', { timeout: 60_000 }, async (t) => {
  const { page } = await openPage(browser.context);
  t.after(() => page.close());
  await page.locator('.setup').waitFor();

  const cases = [
    { name: 'an unknown name', cmd: 'Foo', args: {}, envelope: { ok: false, error: 'Command Foo not found' } },
    {
      name: 'rejecting an action that is not pending',
      cmd: 'reject_action',
      args: { id: '6f1c2b7e-0d4a-4e21-9a53-1b2c3d4e5f60' },
      envelope: { ok: true, value: null },
    },
    {
      name: 'rejecting without an id',
      cmd: 'reject_action',
      args: {},
      envelope: {
        ok: false,
        error: 'invalid args `id` for command `reject_action`: command reject_action missing required key id',
      },
    },
    {
      name: 'the status, read again',
      cmd: 'mcp_status',
      args: {},
      envelope: { ok: true, value: JSON.parse(IDLE_STATUS) },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { status, envelope } = await invokeInPage(page, c.cmd, c.args);
      assert.equal(status, 200);
      assert.deepEqual(envelope, c.envelope);
    });
  }

  await t.test('a call without the token is refused', async () => {
    const r = await page.evaluate(async () => {
      const q = new URLSearchParams(location.search);
      const res = await fetch(`${q.get('bridge')}/invoke`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd: 'mcp_status', args: {} }),
      });
      return { status: res.status, envelope: await res.json() };
    });
    assert.deepEqual(r, { status: 401, envelope: { ok: false, error: 'unauthorized' } });
  });
});

// Runs inside the page: opens the host's event stream, rejects an action once the stream is open,
// and resolves with the first "mcp:pending-changed" event and the call's answer.
function pendingChangedInPage(page, via, id) {
  return page.evaluate(
    async ({ via, id }) => {
      const q = new URLSearchParams(location.search);
      const base = q.get('bridge');
      const token = q.get('token');
      const reject = async () => {
        const res = await fetch(`${base}/invoke`, {
          method: 'POST',
          headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
          body: JSON.stringify({ cmd: 'reject_action', args: { id } }),
        });
        return res.json();
      };
      const wanted = (msg) => msg.event === 'mcp:pending-changed';

      if (via === 'EventSource') {
        const es = new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
        try {
          return await new Promise((resolve, fail) => {
            let answer;
            es.onerror = () => fail(new Error('the event stream failed'));
            es.onopen = () => {
              answer ??= reject();
            };
            es.onmessage = (m) => {
              const msg = JSON.parse(m.data);
              if (wanted(msg)) answer.then((a) => resolve({ event: msg, answer: a }), fail);
            };
          });
        } finally {
          es.close();
        }
      }

      // The page's own way: fetch, so the token travels in a header.
      const ctl = new AbortController();
      const res = await fetch(`${base}/events`, {
        headers: { authorization: `Bearer ${token}` },
        signal: ctl.signal,
      });
      if (!res.ok) throw new Error(`the event stream answered ${res.status}`);
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      let answer;
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) throw new Error('the event stream ended');
          buffer += decoder.decode(value, { stream: true });
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            // The host's opening comment: the stream is registered, events from now on arrive.
            if (block.startsWith(':') && answer === undefined) answer = reject();
            const data = block
              .split('\n')
              .filter((l) => l.startsWith('data:'))
              .map((l) => l.slice(5).replace(/^ /, ''))
              .join('\n');
            if (!data) continue;
            const msg = JSON.parse(data);
            if (wanted(msg)) return { event: msg, answer: await answer };
          }
        }
      } finally {
        ctl.abort();
      }
    },
    { via, id },
  );
}

test('rejecting an action is announced to the page', { timeout: 60_000 }, async (t) => {
  const { page } = await openPage(browser.context);
  t.after(() => page.close());
  await page.locator('.setup').waitFor();

  const cases = [
    { via: 'fetch', id: 'a3e9d1c0-5b7f-4c2a-8e61-0f9d8c7b6a51' },
    { via: 'EventSource', id: 'b4f0e2d1-6c80-4d3b-9f72-1a0e9d8c7b62' },
  ];
  for (const c of cases) {
    await t.test(`through ${c.via}`, async () => {
      const r = await pendingChangedInPage(page, c.via, c.id);
      assert.deepEqual(r.answer, { ok: true, value: null });
      const { handlers, ...event } = r.event;
      assert.deepEqual(event, { event: 'mcp:pending-changed', payload: null });
      // Handed on for the page's own listener, which it registered through the host's event|listen.
      assert.ok(Array.isArray(handlers) && handlers.length >= 1, JSON.stringify(r.event));
    });
  }

  await t.test('the stream refuses a page without the token', async () => {
    const status = await page.evaluate(async () => {
      const q = new URLSearchParams(location.search);
      const res = await fetch(`${q.get('bridge')}/events`);
      return res.status;
    });
    assert.equal(status, 401);
  });
});

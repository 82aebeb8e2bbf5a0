// An assistant's view of Brindlex: the official MCP client talks to the server that mcp_start
// opened, with the mail tools reading a real Dovecot and an approved send going out through the
// real SMTP server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import net from 'node:net';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { bridge } from './bridge.mjs';

const env = process.env;
const servers = env.BRINDLEX_TEST_SERVERS === '1';
const { invoke, events } = bridge();

function need(name) {
  const v = env[name];
  if (!v) throw new Error(`${name} is not set although BRINDLEX_TEST_SERVERS=1`);
  return v;
}

// A mailbox of its own for this run: Dovecot's harness logs in any user name.
const user = `mcp-e2e-${randomUUID().slice(0, 8)}`;
const subjects = ['週次レポート 第12号', 'Invoice 4711 overdue', 'Lunch on Friday?'];
let account;

function deliver(to, subject, body, from = 'Alice Example <alice@example.test>') {
  const msg = [
    `From: ${from}`,
    `To: ${to}@example.test`,
    `Subject: =?UTF-8?B?${Buffer.from(subject).toString('base64')}?=`,
    `Date: Tue, 15 Dec 2026 10:00:00 +0900`,
    `Message-ID: <${randomUUID()}@example.test>`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=UTF-8',
    'Content-Transfer-Encoding: 8bit',
    '',
    body,
    '',
  ].join('\r\n');
  execFileSync(need('BRINDLEX_TEST_LDA'), [to], { input: msg });
}

// `fetch` that sends a request once more on a new connection when its kept-alive one was closed
// before the request got through, as HTTP clients do (the server may close an idle connection).
async function fetchAgain(url, init) {
  try {
    return await fetch(url, init);
  } catch (e) {
    if (!(e instanceof TypeError)) throw e;
    return fetch(url, init);
  }
}

function connect(url, token, options = {}) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    ...options,
  });
  const client = new Client({ name: 'brindlex-e2e', version: '1.0.0' });
  return { client, transport, ready: client.connect(transport) };
}

async function call(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return { text: r.content[0].text, isError: r.isError };
}

let status;
let client;

before(async () => {
  if (!servers) return;
  for (const [i, s] of subjects.entries()) deliver(user, s, `本文 ${i + 1}\nline two`);
  account = {
    id: randomUUID(),
    email: `${user}@example.test`,
    imap_host: '127.0.0.1',
    imap_port: Number(need('BRINDLEX_TEST_IMAP_PORT')),
    smtp_host: '127.0.0.1',
    smtp_port: Number(need('BRINDLEX_TEST_SMTP_PORT')),
    username: user,
    password: need('BRINDLEX_TEST_IMAP_PASS'),
    display_name: 'E2E User',
  };
  status = await invoke('mcp_start', {});
  assert.equal(status.running, true);
  assert.equal(status.url, `http://127.0.0.1:${status.port}/mcp`);
  const c = connect(status.url, status.token);
  await c.ready;
  client = c.client;
});

after(async () => {
  if (client) await client.close();
  await invoke('mcp_stop', {}).catch(() => {});
});

test('lists the seven tools in catalogue order', { skip: !servers }, async () => {
  assert.equal(client.getServerVersion().name, 'brindlex');
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['list_folders', 'list_messages', 'get_message', 'search_messages', 'get_selected_message', 'create_draft',
      'request_send'],
  );
  assert.deepEqual(tools[6].inputSchema.required, ['to', 'body']);
});

test('reading tools refuse without an active account', { skip: !servers }, async () => {
  const r = await call(client, 'list_folders');
  assert.deepEqual(r, { text: 'Brindlex にアカウントが設定されていません', isError: true });
});

test('reading tools read the real mailbox', { skip: !servers }, async () => {
  await invoke('set_active_account', { account });

  const folders = await call(client, 'list_folders');
  assert.equal(folders.isError, false, folders.text);
  const names = JSON.parse(folders.text).map((f) => f.name);
  assert.equal(names[0], 'INBOX');
  assert.ok(names.includes('Drafts'), names.join(','));
  assert.match(folders.text, /^\[\n  \{\n    "name": "INBOX",/);

  const list = await call(client, 'list_messages', { limit: 10 });
  assert.equal(list.isError, false, list.text);
  const metas = JSON.parse(list.text);
  assert.deepEqual(metas.map((m) => m.subject), [...subjects].reverse());
  assert.ok(metas.every((m, i) => i === 0 || m.uid < metas[i - 1].uid));
  assert.ok(metas.every((m) => m.seen === false));

  const two = JSON.parse((await call(client, 'list_messages', { limit: 2 })).text);
  assert.equal(two.length, 2);

  const invoice = metas.find((m) => m.subject.startsWith('Invoice'));
  const body = await call(client, 'get_message', { uid: invoice.uid });
  assert.equal(body.isError, false, body.text);
  const parsed = JSON.parse(body.text);
  assert.equal(parsed.subject, 'Invoice 4711 overdue');
  assert.equal(parsed.from_addr, 'alice@example.test');
  assert.match(parsed.text, /本文 2/);

  // Reading marked it seen on the server.
  const unread = JSON.parse((await call(client, 'list_messages', { unread_only: true })).text);
  assert.deepEqual(unread.map((m) => m.subject).sort(), [subjects[0], subjects[2]].sort());

  const found = await call(client, 'search_messages', { query: 'Lunch' });
  assert.equal(found.isError, false, found.text);
  assert.deepEqual(JSON.parse(found.text).map((m) => m.subject), ['Lunch on Friday?']);
  assert.equal((await call(client, 'search_messages', { query: 'no-such-words-anywhere' })).text, '[]');

  const missing = await call(client, 'get_message', { uid: 999999 });
  assert.equal(missing.isError, true);

  const badFolder = await call(client, 'list_messages', { folder: 'NoSuchFolder' });
  assert.equal(badFolder.isError, true);
  assert.match(badFolder.text, /^フォルダ選択に失敗しました \(NoSuchFolder\): /);
});

test('get_selected_message follows the UI context', { skip: !servers }, async () => {
  await invoke('set_active_account', { account });
  await invoke('set_ui_context', { folder: 'INBOX' });
  assert.equal((await call(client, 'get_selected_message')).text, '現在選択中のメールがありません');
  const metas = JSON.parse((await call(client, 'list_messages')).text);
  const report = metas.find((m) => m.subject === subjects[0]);
  await invoke('set_ui_context', { folder: 'INBOX', uid: report.uid });
  const r = await call(client, 'get_selected_message');
  assert.equal(r.isError, false, r.text);
  assert.equal(JSON.parse(r.text).subject, subjects[0]);
});

test('create_draft reaches the page, then the activity entry', { skip: !servers }, async () => {
  const ev = events();
  await ev.ready;
  const r = await call(client, 'create_draft', { to: 'bob@example.test', subject: '件名', body: '下書き本文' });
  assert.equal(r.isError, false);
  const seen = await ev.until((s) => s.some((e) => e.event === 'mcp:activity'));
  await ev.close();
  assert.deepEqual(seen.map((e) => e.event), ['mcp:create-draft', 'mcp:activity']);
  assert.deepEqual(seen[0].payload, {
    body: '下書き本文', cc: '', in_reply_to: null, subject: '件名', to: 'bob@example.test',
  });
  assert.equal(seen[1].payload.tool, 'create_draft');
  assert.equal(seen[1].payload.summary, 'create_draft: 宛先=bob@example.test 件名=件名');
  assert.equal(seen[1].payload.ok, true);
});

test('request_send waits for approval, and the approved message is delivered', { skip: !servers }, async () => {
  await invoke('set_active_account', { account });
  const subject = `承認テスト ${randomUUID().slice(0, 8)}`;
  const ev = events();
  await ev.ready;
  const r = await call(client, 'request_send', { to: `${user}@example.test`, subject, body: '承認されたら届く' });
  assert.equal(r.isError, false, r.text);
  const id = /id=([0-9a-f-]{36})/.exec(r.text)[1];
  await ev.until((s) => s.some((e) => e.event === 'mcp:activity'));
  assert.deepEqual(ev.seen.map((e) => e.event), ['mcp:pending-changed', 'mcp:activity']);

  const pending = await invoke('list_pending_actions');
  const entry = pending.find((p) => p.id === id);
  assert.ok(entry, JSON.stringify(pending));
  assert.equal(entry.kind, 'send');
  assert.equal(entry.summary, `宛先=${user}@example.test 件名=${subject}`);
  assert.equal(entry.draft.body, '承認されたら届く');

  // Nothing has gone out yet.
  assert.equal((await call(client, 'search_messages', { query: subject })).text, '[]');
  // Events reach the stream after the answers: wait for that search's entry before marking.
  await ev.until((s) => s.filter((e) => e.event === 'mcp:activity').length >= 2);

  const mark = ev.seen.length;
  assert.equal(await invoke('approve_action', { id }), null);
  await ev.until((s) => s.length >= mark + 2);
  await ev.close();
  const tail = ev.seen.slice(mark);
  assert.deepEqual(tail.map((e) => e.event), ['mcp:activity', 'mcp:pending-changed']);
  assert.equal(tail[0].payload.tool, 'approve_send');
  assert.equal(tail[0].payload.summary, `送信承認 id=${id}`);
  assert.equal(tail[0].payload.ok, true);
  assert.ok(!(await invoke('list_pending_actions')).some((p) => p.id === id));

  // Delivery through the SMTP server into Dovecot is asynchronous: look a bounded number of times.
  let hits = [];
  for (let i = 0; i < 100 && hits.length === 0; i++) {
    hits = JSON.parse((await call(client, 'search_messages', { query: subject })).text);
    if (hits.length === 0) await new Promise((res) => setTimeout(res, 100));
  }
  assert.equal(hits.length, 1, 'the approved message was not delivered');
  assert.equal(hits[0].subject, subject);

  await assert.rejects(invoke('approve_action', { id }), (e) => e.text === '対象のアクションが見つかりません');
});

// Another local process holds every connection the server allows, keep-alive and idle between
// requests, and knocks again whenever one is closed: the assistant and the page are still served.
test('256 idle keep-alive connections lock out neither the assistant nor the page', { skip: !servers }, async () => {
  const kinds = [
    ['without the token', 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'],
    ['with the token', `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${status.token}\r\n` +
      'Content-Length: 40\r\n\r\n{"jsonrpc":"2.0","id":1,"method":"ping"}'],
  ];
  for (const [kind, request] of kinds) {
    let stopped = false;
    const open = new Set();
    const knock = () => new Promise((resolve) => {
      const s = net.connect(status.port, '127.0.0.1');
      let got = '';
      s.on('connect', () => s.write(request));
      s.on('data', (d) => { got += d; if (/\r\n\r\n/.test(got)) resolve(); });
      s.on('error', () => {});
      s.on('close', () => { open.delete(s); resolve(); if (!stopped) knock(); });
      open.add(s);
    });
    for (let i = 0; i < 256; i++) await knock();
    try {
      for (let i = 0; i < 10; i++) {
        // Its idle connection may be the one closed for a knock: it then sends again, as clients do.
        const fresh = connect(status.url, status.token, { fetch: fetchAgain });
        await fresh.ready;
        const { tools } = await fresh.client.listTools();
        assert.equal(tools.length, 7, kind);
        await fresh.client.close();
        assert.equal((await invoke('mcp_status')).running, true, kind);
        assert.ok(Array.isArray(await invoke('list_pending_actions')), kind);
      }
    } finally {
      stopped = true;
      for (const s of open) s.destroy();
    }
  }
});

test('a wrong token is refused, and an old one after a restart', { skip: !servers }, async () => {
  const wrong = connect(status.url, randomUUID());
  await assert.rejects(wrong.ready, /401|unauthorized/i);

  const again = await invoke('mcp_start', { port: 1 });
  assert.deepEqual(again, status, 'a second start changes nothing');

  await client.close();
  client = undefined;
  const stopped = await invoke('mcp_stop', {});
  assert.deepEqual(stopped, { running: false, port: null, token: null, url: null });

  const restarted = await invoke('mcp_start', {});
  assert.equal(restarted.running, true);
  assert.notEqual(restarted.token, status.token);

  const old = connect(restarted.url, status.token);
  await assert.rejects(old.ready, /401|unauthorized/i);
  const fresh = connect(restarted.url, restarted.token);
  await fresh.ready;
  assert.deepEqual(await fresh.client.ping(), {});
  client = fresh.client;
  status = restarted;
});

test('skips without the harness unless it was asked for', { skip: servers }, () => {});

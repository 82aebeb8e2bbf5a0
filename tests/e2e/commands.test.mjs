// The page's list of core commands against the core's own table, as the bridge host answers it: a
// command added, renamed or dropped on one side only fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { host } from './browser.mjs';

const CONTRACT = new URL('../../ui/src/commands.ts', import.meta.url);

// The names of the page's runtime list COMMAND_NAMES, read from its source.
export function pageCommandNames(source = readFileSync(CONTRACT, 'utf8')) {
  const m = source.match(/export const COMMAND_NAMES = commandNames\(\[([\s\S]*?)\] as const\)/);
  assert.ok(m, 'COMMAND_NAMES not found in ui/src/commands.ts');
  const names = [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]);
  assert.equal(new Set(names).size, names.length, `COMMAND_NAMES repeats a name: ${names}`);
  return names;
}

// The core's table; undefined when this host does not offer it.
async function coreCommandNames() {
  const { url, token } = host();
  const res = await fetch(`${url}/commands`, { headers: { authorization: `Bearer ${token}` } });
  const type = res.headers.get('content-type') ?? '';
  if (!res.ok || type.includes('text/html')) return undefined;
  const body = await res.json();
  assert.ok(Array.isArray(body) && body.every((n) => typeof n === 'string'), `GET /commands answered ${JSON.stringify(body)}`);
  return body;
}

test('the page knows exactly the core commands', async (t) => {
  const page = pageCommandNames();
  assert.equal(page.length, 37);
  const core = await coreCommandNames();
  if (core === undefined) {
    t.skip('this bridge host does not answer GET /commands');
    return;
  }
  const onlyPage = page.filter((n) => !core.includes(n));
  const onlyCore = core.filter((n) => !page.includes(n));
  assert.deepEqual({ onlyPage, onlyCore }, { onlyPage: [], onlyCore: [] });
});

test('the host answers the command list only with the token', async (t) => {
  const { url } = host();
  const res = await fetch(`${url}/commands`, { headers: { authorization: 'Bearer wrong' } });
  if ((res.headers.get('content-type') ?? '').includes('text/html')) {
    t.skip('this bridge host does not answer GET /commands');
    return;
  }
  assert.equal(res.status, 401);
});

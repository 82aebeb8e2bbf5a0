// The page shell as the host serves it from the built page: its elements in order, the built script
// and style sheet it names, and no inline script or style.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { host } from './browser.mjs';

// Every start tag with its attributes, in document order.
function tags(html) {
  return [...html.matchAll(/<(!doctype|[a-z]+)\b([^>]*)>/gi)].map(([, name, rest]) => {
    const attrs = {};
    for (const [, k, v] of rest.matchAll(/([a-z-]+)(?:="([^"]*)")?/gi)) attrs[k.toLowerCase()] = v ?? '';
    return { name: name.toLowerCase(), attrs };
  });
}

test('index.html is the page shell', async () => {
  const { url } = host();
  const res = await fetch(`${url}/`);
  assert.equal(res.status, 200);
  // The host adds the shell's page script in front, as the window injects it; the shell itself is
  // what follows.
  const served = await res.text();
  const injected = /<script src="\/__brindlex\/[^"]*"><\/script>/g;
  assert.equal([...served.matchAll(injected)].length, 1, 'the shell script is added once');
  const html = served.replace(injected, '');
  const t = tags(html);
  assert.deepEqual(
    t.map((x) => x.name),
    ['!doctype', 'html', 'head', 'meta', 'link', 'link', 'link', 'link', 'meta', 'title', 'script', 'link', 'body', 'div'],
  );
  assert.match(html, /^<!doctype html>/i);
  assert.deepEqual(t[1].attrs, { lang: 'en' });
  assert.deepEqual(t[3].attrs, { charset: 'UTF-8' });
  assert.deepEqual(
    t.slice(4, 8).map((x) => x.attrs),
    [
      { rel: 'icon', href: '/favicon.ico', sizes: 'any' },
      { rel: 'icon', type: 'image/png', sizes: '32x32', href: '/favicon-32x32.png' },
      { rel: 'icon', type: 'image/png', sizes: '16x16', href: '/favicon-16x16.png' },
      { rel: 'apple-touch-icon', sizes: '180x180', href: '/apple-touch-icon.png' },
    ],
  );
  assert.deepEqual(t[8].attrs, { name: 'viewport', content: 'width=device-width, initial-scale=1.0' });
  assert.match(html, /<title>Brindlex<\/title>/);

  const script = t[10].attrs;
  assert.equal(script.type, 'module');
  assert.ok('crossorigin' in script, 'the script lacks crossorigin');
  assert.match(script.src, /^\/assets\/index-[\w-]+\.js$/);
  const style = t[11].attrs;
  assert.equal(style.rel, 'stylesheet');
  assert.ok('crossorigin' in style, 'the style sheet lacks crossorigin');
  assert.match(style.href, /^\/assets\/index-[\w-]+\.css$/);
  assert.deepEqual(t[13].attrs, { id: 'root' });
  assert.match(html, /<div id="root"><\/div>/);

  // No inline script or style: the one script has a source and nothing between its tags.
  assert.match(html, /<script [^>]*><\/script>/);
  assert.doesNotMatch(html, /<style|\sstyle=|\son[a-z]+=/i);

  // The files it names are served as what they are.
  for (const [path, type] of [
    [script.src, /javascript/],
    [style.href, /text\/css/],
    ['/favicon.ico', /icon/],
    ['/favicon-32x32.png', /image\/png/],
    ['/favicon-16x16.png', /image\/png/],
    ['/apple-touch-icon.png', /image\/png/],
    ['/logo.png', /image\/png/],
  ]) {
    const r = await fetch(`${url}${path}`);
    assert.equal(r.status, 200, path);
    assert.match(r.headers.get('content-type') ?? '', type, path);
  }
});

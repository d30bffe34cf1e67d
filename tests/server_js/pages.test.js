'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const s = require('./support');

const sha256 = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

describe('pages for phones', () => {
  let server;
  let key;
  before(async () => {
    server = await s.startServer();
    key = server.key;
  });
  after(async () => { await s.stopServer(server); });

  it('refuses an old link with the key in its query, loudly, and shows where to pair', async () => {
    const other = key.slice(0, -1) + (key.endsWith('0') ? '1' : '0');
    const cases = [
      ['/?key=', {}, 410],
      [`/?key=${other}`, {}, 410],
      [`/?key=${key}`, {}, 410],
      [`/?key=${key}`, { Host: `192.168.1.20:${s.PORT}` }, 410],
      [`/?x=1&key=${key.toUpperCase()}`, {}, 410],
      // The remote's socket would refuse a name; the page does not pretend.
      ['/', { Host: `my-mac.local:${s.PORT}` }, 200],
      [`/?key=${key}`, { Host: `my-mac.local:${s.PORT}` }, 410],
    ];
    for (const [pathname, headers, status] of cases) {
      const res = await s.get(pathname, headers);
      const what = `${pathname} ${JSON.stringify(headers)}`;
      assert.equal(res.status, status, what);
      assert.match(res.headers['content-type'], /^text\/html; charset=utf-8$/, what);
      assert.ok(res.body.includes('Show Phone Connection\u2026'), what);
      if (status === 410) assert.ok(res.body.includes('no longer works'), what);
      assert.match(res.body, /name="viewport" content="width=device-width/, what);
      assert.ok(!res.body.includes(key) && !res.body.includes(key.slice(0, 16)), `no key material: ${what}`);
      assert.doesNotMatch(res.body, /<script|<img|<link|<iframe|<form|https?:\/\//i, what);
      assert.match(res.headers['content-security-policy'], /default-src 'none'/, what);
      assert.equal(res.headers['cache-control'], 'no-store', what);
    }
  });

  it('serves the web remote to anyone, self-contained, locked down and without the key', async () => {
    for (const host of [`127.0.0.1:${s.PORT}`, `192.168.1.20:${s.PORT}`, `localhost:${s.PORT}`, `[fe80::1]:${s.PORT}`]) {
      const res = await s.get('/', { Host: host });
      assert.equal(res.status, 200, host);
      assert.match(res.headers['content-type'], /^text\/html; charset=utf-8$/);
      const scripts = [...res.body.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
      const styles = [...res.body.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]);
      assert.ok(scripts.length >= 1 && styles.length >= 1, 'the page has its script and style inline');
      const policy = Object.fromEntries(res.headers['content-security-policy'].split(';').map((d) => {
        const [name, ...values] = d.trim().split(/\s+/);
        return [name, values.join(' ')];
      }));
      // Only the page's own script and style run, and it talks to this server
      // alone, or to another address at its port only by the pairing handshake.
      assert.deepEqual(policy, {
        'default-src': "'none'",
        'script-src': scripts.map(sha256).join(' '),
        'style-src': styles.map(sha256).join(' '),
        'connect-src': `'self' ws://${host} ws://*:${s.PORT}`,
        'manifest-src': "'self'",
        'img-src': "'self'",
        'media-src': 'data:',
        'base-uri': "'none'",
        'form-action': "'none'",
        'frame-ancestors': "'none'",
      }, host);
      // Links only to what "Add to Home Screen" fetches from this server.
      const links = [...res.body.matchAll(/<link [^>]*>/gi)].map((m) => m[0]);
      assert.deepEqual(links, ['<link rel="manifest" href="/manifest.webmanifest">', '<link rel="apple-touch-icon" href="/apple-touch-icon.png">']);
      assert.doesNotMatch(res.body, /<script [^>]*src|<img|<iframe|@import|url\(|https?:\/\//i);
      assert.ok(!res.body.includes(key) && !res.body.includes(key.slice(0, 16)), 'no key material in the page');
      assert.equal(res.headers['referrer-policy'], 'no-referrer');
      assert.equal(res.headers['cache-control'], 'no-store');
    }
  });

  it('gives the connection page, which carries the key, to this machine only', async () => {
    for (const host of ['evil.example', `evil.example:${s.PORT}`, `192.168.1.20:${s.PORT}`, 'localhost.evil.example']) {
      const res = await s.get('/connect', { Host: host });
      assert.equal(res.status, 403, host);
      assert.ok(!res.body.includes(key), host);
    }
    const res = await s.get('/connect', { Host: `127.0.0.1:${s.PORT}` });
    assert.equal(res.status, 200);
    // In the fragment, which no browser sends: the phone's requests never carry it.
    assert.ok(res.body.includes(`:${s.PORT}/#key=${key}`));
    assert.ok(!res.body.includes('?key='));
    assert.match(res.headers['content-security-policy'], /frame-ancestors 'none'/);
  });
});

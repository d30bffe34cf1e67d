'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const os = require('os');
const s = require('./support');

// The address the page should show: the first outward-facing IPv4 address.
function expectedPhoneAddress() {
  for (const entries of Object.values(os.networkInterfaces())) {
    for (const e of entries || []) {
      if (e.family === 'IPv4' && !e.internal) return e.address;
    }
  }
  return '127.0.0.1';
}

describe('HTTP endpoints', () => {
  let server;
  before(async () => { server = await s.startServer(); });
  after(async () => { await s.stopServer(server); });

  it('answers /status with a JSON object of live and phones', async () => {
    const res = await s.get('/status');
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /^application\/json\b/);
    assert.deepEqual(JSON.parse(res.body), { live: false, phones: 0 });
    // The app's poll, as it sends it.
    const polled = await s.get('/status', { Host: `127.0.0.1:${s.PORT}` });
    assert.equal(polled.status, 200);
  });

  it('answers 404 for anything that is not one of its pages', async () => {
    for (const pathname of ['/index.html', '/statuses', '/status/', '/phone', '/connect/x', '/QUIT', '/favicon.ico']) {
      const res = await s.get(pathname);
      assert.equal(res.status, 404, pathname);
    }
    // Only GET counts: a POST to /quit must not stop anything.
    for (const method of ['POST', 'PUT', 'DELETE']) {
      assert.equal((await s.request(method, '/quit')).status, 404, method);
      assert.equal((await s.request(method, '/status')).status, 404, method);
    }
    assert.ok(s.running(server));
  });

  it('serves the connection page with the phone address and an inline QR code', async () => {
    const res = await s.get('/connect', { Host: `localhost:${s.PORT}` });
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], /^text\/html\b/);
    const address = `http://${expectedPhoneAddress()}:${s.PORT}/#key=${server.key}`;
    assert.match(server.key, /^[0-9a-f]{64}$/);
    assert.ok(res.body.includes(address), `page shows ${address}`);
    const svg = /<svg\b[^>]*>([\s\S]*?)<\/svg>/.exec(res.body);
    assert.ok(svg, 'inline svg');
    assert.match(svg[1], /<path\b[^>]*\bd="M[^"]{100,}"/, 'svg carries the code modules');
    // Nothing is fetched at run time: no scripts, stylesheets, images or fonts
    // from anywhere, and the only other URL is the SVG namespace.
    assert.doesNotMatch(res.body, /<script|<link|<img|<iframe|@import|url\(/i);
    const urls = res.body.match(/https?:\/\/[^\s"'<]+/g);
    assert.deepEqual([...new Set(urls)].sort(), [address, 'http://www.w3.org/2000/svg'].sort());
    assert.match(res.headers['content-security-policy'], /default-src 'none'/);
  });

  it('answers /status only when the request names this machine', async () => {
    const cases = [
      ['localhost', 200],
      [`localhost:${s.PORT}`, 200],
      ['127.0.0.1', 200],
      [`127.1.2.3:${s.PORT}`, 200],
      [`[::1]:${s.PORT}`, 200],
      ['evil.example', 403],
      [`evil.example:${s.PORT}`, 403],
      ['localhost.evil.example', 403],
      [`192.168.1.20:${s.PORT}`, 403],
    ];
    for (const [host, expected] of cases) {
      const res = await s.get('/status', { Host: host });
      assert.equal(res.status, expected, host);
      if (expected === 403) assert.doesNotMatch(res.body, /live|phones/, host);
    }
  });

  it('refuses /quit sent by a browser for another site, and keeps running', async () => {
    const cases = [
      { Origin: 'https://evil.example' },
      { Origin: 'null' },
      { Origin: `http://localhost:${s.PORT}` },
      { 'Sec-Fetch-Site': 'cross-site' },
      { 'Sec-Fetch-Site': 'same-site' },
      { 'Sec-Fetch-Site': 'Cross-Site' },
      { 'Sec-Fetch-Site': 'none', Origin: 'https://evil.example' },
      { Host: 'rebound.evil.example' },
    ];
    for (const headers of cases) {
      const res = await s.get('/quit', headers);
      assert.equal(res.status, 403, JSON.stringify(headers));
      assert.ok(await s.canConnect(), `still listening after ${JSON.stringify(headers)}`);
    }
    assert.ok(s.running(server));
    assert.equal((await s.get('/status')).status, 200);
    assert.equal(server.output, '');
  });
});

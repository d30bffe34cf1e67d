'use strict';

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('http');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');

// Header sets real browsers send for <img src="http://127.0.0.1:<port>/quit">
// or for the address typed into the address bar, and for a link-preview
// fetcher: none carries Origin, several no Fetch Metadata at all.
const BROWSERS = {
  'Safari 15 image, no Fetch Metadata': {
    Accept: 'image/webp,image/avif,video/*;q=0.8,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5',
    'User-Agent': 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.6 Safari/605.1.15',
    Referer: 'https://evil.example/',
    'Accept-Language': 'en-GB,en;q=0.9',
    'Accept-Encoding': 'gzip, deflate',
  },
  'Safari 15 image, no Referer': {
    Accept: 'image/webp,image/avif,video/*;q=0.8,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5',
    'User-Agent': 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.6 Safari/605.1.15',
  },
  'Chrome image from another site': {
    'sec-ch-ua': '"Chromium";v="120", "Not?A_Brand";v="8"',
    'sec-ch-ua-mobile': '?0',
    'sec-ch-ua-platform': '"macOS"',
    'User-Agent': 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
    Accept: 'image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8',
    'Sec-Fetch-Site': 'cross-site',
    'Sec-Fetch-Mode': 'no-cors',
    'Sec-Fetch-Dest': 'image',
    Referer: 'https://evil.example/',
  },
  'Chrome address typed in by hand': {
    'Upgrade-Insecure-Requests': '1',
    'User-Agent': 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
    Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8',
    'Sec-Fetch-Site': 'none',
    'Sec-Fetch-Mode': 'navigate',
    'Sec-Fetch-User': '?1',
    'Sec-Fetch-Dest': 'document',
  },
  'Firefox image': {
    'User-Agent': 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:120.0) Gecko/20100101 Firefox/120.0',
    Accept: 'image/avif,image/webp,*/*',
    'Accept-Language': 'en-US,en;q=0.5',
    Referer: 'https://evil.example/',
    'Sec-Fetch-Dest': 'image',
    'Sec-Fetch-Mode': 'no-cors',
    'Sec-Fetch-Site': 'cross-site',
  },
  'link preview fetcher': { 'User-Agent': 'Mozilla/5.0 (compatible; LinkPreview/1.0)', Accept: '*/*' },
  'User-Agent alone': { 'User-Agent': 'x' },
  'Accept alone': { Accept: '*/*' },
  'Referer alone': { Referer: `http://127.0.0.1:${s.PORT}/` },
  'Origin alone': { Origin: 'null' },
  'Cookie alone': { Cookie: 'a=b' },
  'Sec-Fetch-Dest alone': { 'Sec-Fetch-Dest': 'image' },
  'Sec-Purpose alone': { 'Sec-Purpose': 'prefetch' },
};

describe('/quit', () => {
  let server;
  afterEach(async () => { await s.stopServer(server); });

  it("answers the app's raw request, frees the port at once and exits", async () => {
    server = await s.startServer();
    // A phone and an idle keep-alive client must not hold the exit back.
    const phone = await s.connectPhone();
    assert.equal(Buffer.byteLength(s.QUIT_REQUEST), 39);

    const answer = await s.raw(s.QUIT_REQUEST);
    assert.match(answer.toString('latin1'), /^HTTP\/1\.[01] 200 /);
    assert.ok(answer.length <= 256, `answer fits the app's one read (${answer.length} bytes)`);
    // The app probes straight after reading the answer: no pause allowed.
    assert.equal(await s.canConnect(), false, 'listening socket closed');

    const { code, signal } = await s.waitExit(server, 1000);
    assert.equal(code, 0);
    assert.equal(signal, null);
    assert.equal(server.output, '');
    phone.terminate();
  });

  it('stays up for every request a browser makes by itself, and still quits for the app', async () => {
    server = await s.startServer();
    for (const [name, headers] of Object.entries(BROWSERS)) {
      const res = await s.get('/quit', headers);
      assert.equal(res.status, 403, name);
      assert.ok(await s.canConnect(), `still listening after ${name}`);
    }
    assert.ok(s.running(server));
    assert.equal((await s.get('/status')).status, 200);
    // Headers no browser adds on its own do not count against the app.
    const answer = await s.raw(`GET /quit HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\nConnection: close\r\n\r\n`);
    assert.match(answer.toString('latin1'), /^HTTP\/1\.1 200 /);
    assert.equal((await s.waitExit(server, 1000)).code, 0);
  });

  it('stays up when a real browser loads it, from a page or typed in', { skip: !CHROMIUM && 'no Chromium installed' }, async () => {
    server = await s.startServer();
    // A page on another loopback port that embeds the address as an image.
    const site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<img id="q" src="http://127.0.0.1:${s.PORT}/quit" onerror="document.title='done'" onload="document.title='done'">`);
    });
    await new Promise((resolve) => site.listen(8123, '127.0.0.1', resolve));
    const browser = await launchChromium();
    try {
      const page = await browser.newPage({ width: 390, height: 844 });
      await page.goto('http://127.0.0.1:8123/');
      await page.waitFor("document.title === 'done'");
      assert.ok(s.running(server), 'still running after the embedded image');
      // Typed into the address bar: no Origin, Sec-Fetch-Site "none".
      await page.goto(`http://127.0.0.1:${s.PORT}/quit`);
      assert.equal(await page.evaluate('document.body.innerText.trim()'), 'Forbidden');
      assert.ok(s.running(server), 'still running after the typed address');
      assert.equal((await s.get('/status')).status, 200);
    } finally {
      await browser.close();
      site.close();
    }
  });

  it('lets a new server take the port right after', async () => {
    server = await s.startServer();
    await s.raw(s.QUIT_REQUEST);
    await s.waitExit(server, 1000);
    // Both the TCP and the UDP side must be free for the next one.
    server = await s.startServer();
    await s.sendDatagram(s.LIVE_REPORT);
    await s.waitFor(async () => (await s.status()).live, 1000, 'live on the new server');
  });
});

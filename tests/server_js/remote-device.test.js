'use strict';

// What the web remote asks of the phone: the screen kept on (the Wake Lock,
// else the silent video), "Add to Home Screen" (manifest, icons, the iOS
// tags) and a buzz for each tap the page acted on. In a real Chromium
// against the real server.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');

const pngSide = (body) => [body.readUInt32BE(16), body.readUInt32BE(20)];

function getBytes(pathname) {
  return new Promise((resolve, reject) => {
    require('http').get({ host: '127.0.0.1', port: s.PORT, path: pathname, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

describe('the web remote on the phone', { skip: !CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)' }, () => {
  let server;
  let browser;
  let remote;

  before(async () => {
    server = await s.startServer();
    browser = await launchChromium();
    remote = `http://127.0.0.1:${s.PORT}/#key=${server.key}`;
  });
  after(async () => {
    if (browser) await browser.close();
    await s.stopServer(server);
  });

  it('keeps the screen on: the Wake Lock where granted, else a silent video', async () => {
    // 127.0.0.1 is a secure context, where Chromium grants the lock.
    const secure = await browser.newPage({ width: 390, height: 844 });
    await secure.goto(remote);
    await secure.waitFor(`document.documentElement.dataset.awake === 'lock'`);
    // Over plain http on the Wi-Fi there is no navigator.wakeLock at all.
    const plain = await browser.newPage({ width: 390, height: 844 });
    await plain.call('Page.addScriptToEvaluateOnNewDocument', { source: 'delete Navigator.prototype.wakeLock;' });
    await plain.goto(remote);
    await plain.waitFor(`document.documentElement.dataset.awake === 'video'`);
    const first = await plain.evaluate(`document.querySelector('video.awake').currentTime`);
    await plain.waitFor(`document.querySelector('video.awake').currentTime !== ${first} && !document.querySelector('video.awake').paused`, 3000);
    assert.equal(await plain.evaluate(`document.querySelector('video.awake').muted`), true);
    for (const page of [secure, plain]) {
      assert.deepEqual(await page.evaluate('window.__blocked'), []);
      assert.deepEqual(page.exceptions, []);
    }
  });

  it('installs as a full-screen app with the reel mark, reopening where it was added', async () => {
    const page = await browser.newPage({ width: 390, height: 844 });
    await page.goto(remote);
    const { url, errors, data } = await page.call('Page.getAppManifest');
    assert.equal(url, `http://127.0.0.1:${s.PORT}/manifest.webmanifest`);
    assert.deepEqual(errors, []);
    const manifest = JSON.parse(data);
    assert.equal(manifest.display, 'standalone');
    // No start_url: the app opens the address it was added from, the one
    // that carries the pairing.
    assert.equal(manifest.start_url, undefined);
    const icons = [...manifest.icons.map((i) => [i.src, i.sizes]), ['/apple-touch-icon.png', '180x180']];
    for (const [src, sizes] of icons) {
      const res = await getBytes(src);
      assert.equal(res.status, 200, src);
      assert.equal(res.type, 'image/png', src);
      assert.equal(pngSide(res.body).join('x'), sizes, src);
    }
    const tags = await page.evaluate(`[document.querySelector('meta[name="apple-mobile-web-app-capable"]').content, document.querySelector('link[rel="apple-touch-icon"]').getAttribute('href')]`);
    assert.deepEqual(tags, ['yes', '/apple-touch-icon.png']);
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
  });

  it('buzzes for each tap it acted on, not for a brush of a guarded Stop', async () => {
    const page = await browser.newPage({ width: 390, height: 844 });
    await page.call('Page.addScriptToEvaluateOnNewDocument', { source: 'window.__buzzes = 0; navigator.vibrate = () => { window.__buzzes += 1; return true; };' });
    await page.goto(remote);
    await s.sendDatagram(s.liveState(1, 120, 0));
    await page.waitFor(`document.getElementById('transport').textContent === 'Playing'`);
    await page.tap('#play');
    assert.equal(await page.evaluate('window.__buzzes'), 1, 'Play');
    await page.tap('#stop');
    assert.equal(await page.evaluate('window.__buzzes'), 1, 'a brush of Stop while playing does nothing');
    await page.tap('#up');
    assert.equal(await page.evaluate('window.__buzzes'), 2, '+');
  });
});

'use strict';

// Pairing as a user meets it, in a real headless Chromium: the code's
// fragment, a launch from the Home Screen, a stand-in on the server's port
// while the server is down, and "New code" on the connection page.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const http = require('http');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');

const status = 'Vesk.link.status()';


// A server on the port that does not hold the key: it greets like the real
// one and keeps whatever the page sends it. Its proofs are by turns made up,
// the page's own played back, and missing (Live's state at once).
function startStandin(WebSocketServer) {
  const heard = { requests: [], messages: [] };
  const server = http.createServer((req, res) => {
    heard.requests.push(Buffer.from(`${req.method} ${req.url} ${JSON.stringify(req.headers)}`));
    res.end();
  });
  const wss = new WebSocketServer({ noServer: true });
  let turn = 0;
  server.on('upgrade', (req, socket, head) => {
    heard.requests.push(Buffer.from(`${req.method} ${req.url} ${JSON.stringify(req.headers)}`));
    wss.handleUpgrade(req, socket, head, (ws) => {
      const nonce = crypto.randomBytes(32).toString('hex');
      const way = turn++ % 3;
      ws.send(JSON.stringify({ type: 'hello', nonce }));
      ws.on('message', (data) => {
        heard.messages.push(Buffer.from(data));
        let m = {};
        try { m = JSON.parse(data); } catch { /* kept all the same */ }
        if (m.type !== 'proof') return;
        heard.messages[heard.messages.length - 1].serverNonce = nonce;
        if (way === 0) ws.send(JSON.stringify({ type: 'proof', proof: crypto.randomBytes(32).toString('hex') }));
        if (way === 1) ws.send(JSON.stringify({ type: 'proof', proof: m.proof }));
        if (way === 2) ws.send(JSON.stringify({ type: 'state', live: true, playing: false, tempo: 99, metronome: false }));
      });
      ws.on('error', () => {});
    });
  });
  return new Promise((resolve) => server.listen(s.PORT, '127.0.0.1', () => resolve({
    heard,
    close: () => new Promise((done) => {
      for (const ws of wss.clients) ws.terminate();
      server.close(done);
    }),
  })));
}

describe('pairing in a phone-sized browser', { skip: !CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)' }, () => {
  let server;
  let browser;
  let page;
  let home;
  const base = () => `http://127.0.0.1:${s.PORT}/`;

  before(async () => {
    server = await s.startServer();
    home = server.home;
    browser = await launchChromium();
    page = await browser.newPage({ width: 390, height: 844 });
  });
  after(async () => {
    if (browser) await browser.close();
    await s.stopServer(server);
  });

  it('without a code, says the phone is not paired and opens no socket', async () => {
    await page.goto(base());
    await page.waitFor(`${status} === 'unpaired'`);
    assert.match(await page.evaluate("document.getElementById('link').textContent"), /not paired/i);
    assert.equal(await page.evaluate("document.getElementById('link').hidden"), false);
    assert.equal(await page.evaluate("document.getElementById('play').disabled"), true);
    await s.sleep(300);
    assert.equal(await page.evaluate(status), 'unpaired');
    assert.equal((await s.status()).phones, 0);
  });

  it('takes the key from the code, clears it from the address bar, and opens paired from the Home Screen', async () => {
    // A scanned code opens a new page, not a jump within this one.
    await page.goto('about:blank');
    await page.goto(`${base()}#key=${server.key}`);
    await page.waitFor(`${status} === 'open'`);
    assert.equal(await page.evaluate('location.href'), base());
    assert.equal(await page.evaluate("localStorage.getItem('vesk-trundle.key')"), server.key);
    assert.equal((await s.status()).phones, 1);
    // A launch from the Home Screen opens the bare address.
    await page.goto(base());
    await page.waitFor(`${status} === 'open'`);
    await s.waitFor(async () => (await s.status()).phones === 1, 2000, 'one phone, the relaunched page');
  });

  it('tells a stand-in on the port nothing it can pair with, and says it cannot verify the Mac', async () => {
    await s.stopServer(server);
    const standin = await startStandin(s.WebSocket.WebSocketServer);
    let heard;
    try {
      await page.waitFor(`${status} === 'unverified'`, 5000);
      assert.match(await page.evaluate("document.getElementById('link').textContent"), /could not prove/);
      // Every way the stand-in answers: a made-up proof, the page's own, none.
      await s.waitFor(() => standin.heard.messages.filter((m) => m.serverNonce).length >= 3, 8000, 'three proofs from the page');
      await page.tap('#stop');
      assert.equal(await page.evaluate(status), 'unverified');
      assert.equal(await page.evaluate("document.getElementById('play').disabled"), true);
      assert.equal(await page.evaluate("document.getElementById('tempo').value"), '', 'no state believed');
    } finally {
      heard = standin.heard;
      await standin.close();
    }
    // The page sent proofs only, never the key in any form.
    const messages = heard.messages.map((m) => JSON.parse(m));
    assert.deepEqual([...new Set(messages.map((m) => m.type))], ['proof']);
    for (const bytes of [...heard.requests, ...heard.messages]) assert.ok(!s.holdsKey(bytes, server.key), bytes.toString());

    // The real server is back: nothing the stand-in kept passes its handshake.
    server = await s.startServer({ env: { HOME: home } });
    // Each from an address of its own, so the back-off has no say.
    for (const [i, proof] of heard.messages.filter((m) => m.serverNonce).entries()) {
      const ws = await s.connectPhone({ key: null, localAddress: `127.0.1.${i + 1}` });
      await ws.nextMessage();
      const end = s.closed(ws);
      ws.send(proof.toString());
      assert.equal(await end, 4401);
    }
    await page.waitFor(`${status} === 'open'`, 8000);
  });

  it('makes a new code on the connection page: the old one stops working, the new one pairs', async () => {
    const connection = await browser.newPage({ width: 1024, height: 768 });
    await connection.goto(`http://localhost:${s.PORT}/connect`);
    const watcher = await s.connectPhone();
    const dropped = s.closed(watcher);
    await connection.tap('form button');
    await s.waitFor(() => connection.evaluate('location.search').catch(() => '').then((q) => q === '?renewed'), 5000, 'the page with the new code');
    await connection.waitFor("document.readyState === 'complete'");
    const code = await connection.evaluate("document.querySelector('.address').textContent");
    const newKey = /#key=([0-9a-f]{64})$/.exec(code)[1];
    assert.notEqual(newKey, server.key);
    assert.equal(await dropped, 4410);
    await page.waitFor(`${status} === 'unpaired'`, 5000);
    await assert.rejects(s.connectPhone({ key: server.key }), { code: 4401 });

    // The phone scans the new code with the remote still open.
    await page.evaluate(`location.hash = '#key=${newKey}'`);
    await page.waitFor(`${status} === 'open'`, 5000);
    assert.equal(await page.evaluate('location.href'), base());
    assert.equal(await page.evaluate("localStorage.getItem('vesk-trundle.key')"), newKey);
    assert.deepEqual(await connection.evaluate('window.__blocked'), []);
  });

  it('ran without a blocked load or a script error', async () => {
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
    assert.deepEqual(page.exceptions, []);
  });
});

'use strict';

// A Mac and a phone on a Wi-Fi of their own (two network namespaces joined
// by a veth pair), the server on the Mac and a paired Chromium on the phone.
// The connection page shows a code per interface, the default route's first;
// then the Mac's address changes, as with a new DHCP lease, and the page
// must be usable again on the new address within 5 s, without a rescan.
// The new address comes before the old one goes, long enough for the
// server to announce it: a change that drops the old one first cannot be
// followed, and is not what this shows.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');
const { within, run: runIn, namespacesRefused, makeWifi } = require('./namespaces');

const run = (ns, ...command) => runIn(ns, command);

const OLD = '10.213.8.1';
const NEW = '10.213.8.9';
const PHONE = '10.213.8.2';
const WIRED = '10.99.0.1';
// An address the Mac announces that, from the phone, someone else answers
// at: a lease the Mac gave up, now another device's.
const TAKEN = '10.213.8.7';

// The ws package the suite's phones use, for the stand-in's own process.
const WS_MODULE = process.env.VESK_TEST_NODE_MODULES
  ? path.join(process.env.VESK_TEST_NODE_MODULES, 'ws')
  : require('module').createRequire(s.SERVER).resolve('ws');

// A server without the key at host:port that passes for this one as far as
// it can: it serves the icon and a page that reads the fragment back to it,
// greets sockets like the server and answers a made-up proof. Every request
// and message it gets is one line of hex on its standard output.
const STANDIN = `
const http = require('http');
const fs = require('fs');
const crypto = require('crypto');
const { WebSocketServer } = require(process.env.WS_MODULE);
const [host, port, icon] = process.argv.slice(1);
const heard = (text) => process.stdout.write(Buffer.from(text).toString('hex') + '\\n');
const server = http.createServer((req, res) => {
  heard(req.method + ' ' + req.url + ' ' + JSON.stringify(req.headers));
  if (req.url.startsWith('/icon-192.png')) return res.end(fs.readFileSync(icon));
  res.setHeader('Content-Type', 'text/html');
  res.end('<script>new Image().src = "/heard?" + encodeURIComponent(location.hash);</script>');
});
const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  heard(req.method + ' ' + req.url + ' ' + JSON.stringify(req.headers));
  wss.handleUpgrade(req, socket, head, (ws) => {
    ws.send(JSON.stringify({ type: 'hello', nonce: crypto.randomBytes(32).toString('hex') }));
    ws.on('message', (data) => {
      heard('message ' + data);
      ws.send(JSON.stringify({ type: 'proof', proof: crypto.randomBytes(32).toString('hex') }));
    });
    ws.on('error', () => {});
  });
});
server.listen(Number(port), host);
`;

const refused = (!CHROMIUM && 'no Chromium installed') || namespacesRefused(['curl']) || false;

describe('the page follows the Mac to a new address', { skip: refused }, () => {
  let wifi;
  let mac;
  let phone;
  let server;
  let reporter;
  let browser;
  let key;
  const home = s.tempHome();

  before(async () => {
    wifi = await makeWifi(OLD, PHONE);
    ({ mac, phone } = wifi);
    // As on a Mac, taking one address away leaves the others on the
    // interface (Linux would drop the secondaries with the first).
    run(mac, 'sysctl', '-q', '-w', 'net.ipv4.conf.wifi0.promote_secondaries=1');
    // A wired network too, listed after the Wi-Fi by the system, which the
    // default route goes over.
    run(mac, 'ip', 'link', 'add', 'wired0', 'type', 'veth', 'peer', 'name', 'wired1');
    run(mac, 'ip', 'addr', 'add', `${WIRED}/24`, 'dev', 'wired0');
    run(mac, 'ip', 'link', 'set', 'wired1', 'up');
    run(mac, 'ip', 'link', 'set', 'wired0', 'up');
    run(mac, 'ip', 'route', 'add', 'default', 'via', '10.99.0.254', 'dev', 'wired0', 'onlink');

    server = s.spawnServer({ prefix: within(mac), env: { HOME: home } });
    await s.waitFor(() => fs.existsSync(s.keyFile(home)) && run(mac, 'sh', '-c', `curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:${s.PORT}/ || true`) === '200',
      5000, 'the server to listen');
    key = fs.readFileSync(s.keyFile(home), 'latin1');
    // Live, reporting as the script does.
    const state = s.liveState(0, 120, 0).toString('hex');
    reporter = spawn(within(mac)[0], [...within(mac).slice(1), process.execPath, '-e',
      `const u = require('dgram').createSocket('udp4'); const b = Buffer.from('${state}', 'hex');` +
      `setInterval(() => u.send(b, ${s.PORT}, '127.0.0.1'), 300);`], { stdio: 'ignore' });
    browser = await launchChromium({ prefix: within(phone) });
  });

  after(async () => {
    if (browser) await browser.close();
    for (const child of [reporter, server]) if (child) child.kill('SIGKILL');
    if (wifi) wifi.close();
  });

  it('shows a code for each network, the one of the default route first', () => {
    const page = run(mac, 'curl', '-s', '--max-time', '5', `http://127.0.0.1:${s.PORT}/connect`);
    const codes = [...page.matchAll(/<h2>([^<]*)<\/h2>\s*<div class="qr"><svg[\s\S]*?<\/svg>\s*<\/div>\s*<p class="address">([^<]*)<\/p>/g)]
      .map((m) => [m[1], m[2]]);
    assert.deepEqual(codes, [
      ['Most likely: wired0', `http://${WIRED}:${s.PORT}/#key=${key}`],
      ['wifi0', `http://${OLD}:${s.PORT}/#key=${key}`],
    ]);
  });

  it('does not move to an address where the server cannot prove it holds the key, nor show it the key', async () => {
    const page = await browser.newPage({ width: 390, height: 844 });
    await page.goto(`http://${OLD}:${s.PORT}/#key=${key}`);
    await page.waitFor(`document.getElementById('live').textContent === 'Live connected'`, 5000);
    // The Mac announces the address; on the phone's side it is the stand-in's.
    run(phone, 'ip', 'addr', 'add', `${TAKEN}/32`, 'dev', 'lo');
    const standin = spawn(within(phone)[0], [...within(phone).slice(1), process.execPath, '-e', STANDIN, TAKEN, String(s.PORT),
      path.join(path.dirname(s.SERVER), 'page', 'icon-192.png')], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, WS_MODULE } });
    let heard = '';
    standin.stdout.on('data', (d) => { heard += d; });
    try {
      run(mac, 'ip', 'addr', 'add', `${TAKEN}/24`, 'dev', 'wifi0');
      await s.sleep(1500);
      run(mac, 'ip', 'addr', 'del', `${OLD}/24`, 'dev', 'wifi0');
      // The page looks there, once a second, and stays where it is; a page
      // that went there asks the stand-in for the page itself.
      const lines = () => heard.split('\n').map((line) => Buffer.from(line, 'hex').toString());
      await s.waitFor(() => lines().filter((line) => line.startsWith('message ')).length >= 2 || lines().some((line) => line.startsWith('GET /heard')),
        5000, 'two looks at the stand-in');
      assert.deepEqual(lines().filter((line) => line.startsWith('GET /heard')), [], 'the page went there');
    } finally {
      standin.kill('SIGKILL');
      run(mac, 'ip', 'addr', 'add', `${OLD}/24`, 'dev', 'wifi0');
      run(mac, 'ip', 'addr', 'del', `${TAKEN}/24`, 'dev', 'wifi0');
      run(phone, 'ip', 'addr', 'del', `${TAKEN}/32`, 'dev', 'lo');
    }
    assert.equal(await page.evaluate('location.host'), `${OLD}:${s.PORT}`);
    const raw = Buffer.from(heard.replace(/\n/g, ''), 'hex');
    for (const form of s.keyForms(key)) assert.ok(!raw.includes(form), raw.toString());
    // Back at its address, the page plays on there.
    await page.waitFor(`document.getElementById('live').textContent === 'Live connected'`, 5000);
  });

  it('moves to the new address within 5 s and plays on', async () => {
    const page = await browser.newPage({ width: 390, height: 844 });
    await page.goto(`http://${OLD}:${s.PORT}/#key=${key}`);
    await page.waitFor(`document.getElementById('live').textContent === 'Live connected'`, 5000);
    // The new lease comes; the server tells the page within its next look,
    // and then the old address goes.
    run(mac, 'ip', 'addr', 'add', `${NEW}/24`, 'dev', 'wifi0');
    await s.sleep(1500);
    run(mac, 'ip', 'addr', 'del', `${OLD}/24`, 'dev', 'wifi0');
    const lost = Date.now();
    let where = null;
    while (Date.now() - lost < 5000) {
      try {
        where = await page.evaluate(`location.host + ' ' + document.getElementById('live').textContent + ' ' + document.getElementById('play').disabled`);
      } catch {
        where = null; // between two documents
      }
      if (where === `${NEW}:${s.PORT} Live connected false`) break;
      await s.sleep(100);
    }
    const took = Date.now() - lost;
    assert.equal(where, `${NEW}:${s.PORT} Live connected false`, `after ${took} ms`);
    process.stdout.write(`# usable again at the new address ${took} ms after the old one went\n`);
    assert.equal(await page.evaluate('Vesk.pairing.key()'), key, 'the pairing came along');
    assert.equal(await page.evaluate('location.hash'), '', 'and left the address bar');
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
  });
});

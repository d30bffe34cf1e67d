'use strict';

// A Mac and a phone on a Wi-Fi of their own (two network namespaces joined
// by a veth pair), the server on the Mac and a paired Chromium on the phone.
// The connection page shows a code per interface, the default route's first;
// then the Mac's address changes, as with a new DHCP lease, and the page
// must be usable again on the new address within 5 s, without a rescan.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');
const { within, run: runIn, namespacesRefused, makeWifi } = require('./namespaces');

const run = (ns, ...command) => runIn(ns, command);

const OLD = '10.213.8.1';
const NEW = '10.213.8.9';
const PHONE = '10.213.8.2';
const WIRED = '10.99.0.1';

const refused = (!CHROMIUM && 'no Chromium installed') || namespacesRefused(['curl']) || false;

describe('the page follows the Mac to a new address', { skip: refused }, () => {
  let mac;
  let phone;
  let server;
  let reporter;
  let browser;
  let key;
  const home = s.tempHome();

  before(async () => {
    ({ mac, phone } = await makeWifi(OLD, PHONE));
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

    server = spawn(within(mac)[0], [...within(mac).slice(1), process.execPath, s.SERVER], {
      stdio: ['pipe', 'ignore', 'ignore'],
      env: { ...process.env, HOME: home, VESK_PORT: String(s.PORT), VESK_NO_BROWSER: '1' },
    });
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
    for (const child of [reporter, server, phone, mac]) if (child) child.kill('SIGKILL');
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

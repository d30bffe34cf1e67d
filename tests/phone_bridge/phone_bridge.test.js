'use strict';

// The whole path, as a user meets it: the built app with its own server and
// the shipped remote script hosted in the Live stand-in, all in one network
// namespace (the Mac); a phone-sized Chromium in another (the phone on the
// Wi-Fi), joined to it by a veth pair. The phone is given only the address
// the connection page's code carries.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { CHROMIUM, launchChromium } = require('../server_js/chromium');
const {
  sleep, waitFor, within, curl, namespacesRefused, makeWifi,
} = require('../server_js/namespaces');
const { startStandin } = require('../server_js/live-standin');

const ROOT = path.resolve(__dirname, '../..');
const BUNDLE = process.env.VESK_APP_BUNDLE || path.join(ROOT, 'build', 'Vesk Trundle.app');
const RESOURCES = path.join(BUNDLE, 'Contents', 'Resources');
const MAC_ADDRESS = '10.213.7.1';
const PHONE_ADDRESS = '10.213.7.2';

// A set to play: two tracks, two scenes, a clip in each slot but one.
const SESSION = {
  tempo: 120,
  scenes: ['Verse', 'Chorus'],
  tracks: [{ name: 'Drums', clips: ['Beat', 'Fill'] }, { name: 'Keys', clips: [null, 'Chords'] }],
};

const refused = namespacesRefused(['curl']) || (!CHROMIUM && 'no Chromium installed')
  || (!fs.existsSync(path.join(BUNDLE, 'Contents/MacOS/VeskTrundle')) && `no built app at ${BUNDLE}`);
if (refused) console.log(`# skipped: ${refused}`);

describe('a phone on the Wi-Fi drives Live through the app', { skip: refused }, () => {
  let wifi;
  let mac;
  let phone;
  let app;
  let standin;
  let browser;
  let page;
  let home;
  let address;

  before(async () => {
    wifi = await makeWifi(MAC_ADDRESS, PHONE_ADDRESS);
    ({ mac, phone } = wifi);

    home = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bridge-home-'));
    standin = startStandin(RESOURCES, within(mac), SESSION);
    await waitFor(() => standin.ready, 10000, `the stand-in to start: ${standin.log}`);
    app = spawn(within(mac)[0], [...within(mac).slice(1), path.join(BUNDLE, 'Contents/MacOS/VeskTrundle')], {
      stdio: 'ignore',
      env: {
        ...process.env,
        HOME: home,
        QT_QPA_PLATFORM: 'offscreen',
        VESK_NO_MOVE: '1',
        VESK_USER_LIBRARY: path.join(home, 'User Library'),
        VESK_UPDATE_PAGE: 'http://127.0.0.1:9/',
        VESK_UPDATE_DMG: 'http://127.0.0.1:9/image.tar.gz',
      },
    });
    // The script reports in twice a second once the app's server listens.
    await waitFor(() => {
      try {
        return JSON.parse(curl(mac, 'http://127.0.0.1:8096/status').body).live;
      } catch {
        return false;
      }
    }, 30000, 'the app to start its server and the script to report');
  });

  after(async () => {
    if (browser) await browser.close();
    if (app && app.exitCode === null) {
      app.kill('SIGTERM');
      await Promise.race([new Promise((r) => app.once('exit', r)), sleep(5000)]);
      app.kill('SIGKILL');
    }
    if (standin) await standin.stop();
    if (wifi) wifi.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it("gives this Mac the phone's address and key, and the phone nothing of the key", () => {
    const page = curl(mac, 'http://localhost:8096/connect');
    assert.equal(page.status, 200);
    const match = /http:\/\/[0-9.]+:8096\/#key=[0-9a-f]{64}/.exec(page.body);
    assert.ok(match, 'the page shows the address');
    address = match[0];
    assert.ok(address.startsWith(`http://${MAC_ADDRESS}:8096/#key=`), address);
    const key = address.split('key=')[1];

    const upgrade = ['-H', 'Connection: Upgrade', '-H', 'Upgrade: websocket', '-H', 'Sec-WebSocket-Version: 13',
      '-H', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='];
    const base = `http://${MAC_ADDRESS}:8096`;
    assert.equal(curl(phone, `${base}/phone?key=${key}`, upgrade).status, 410, 'a link from an older version');
    assert.equal(curl(phone, `${base}/connect`).status, 403, 'the code from the network');
    assert.equal(curl(phone, `${base}/status`).status, 403);
    const remote = curl(phone, `${base}/`);
    assert.equal(remote.status, 200);
    assert.ok(!remote.body.includes(key));
    assert.equal(JSON.parse(curl(mac, 'http://127.0.0.1:8096/status').body).phones, 0);
  });

  it("shows Live's tempo and stops Live's song from a phone-sized browser", async () => {
    assert.ok(address, 'the address from the connection page');
    browser = await launchChromium({ prefix: within(phone) });
    page = await browser.newPage({ width: 390, height: 844 });
    await page.goto(address);
    await page.waitFor("document.getElementById('live').textContent === 'Live connected'", 10000);
    await page.waitFor("document.getElementById('tempo').value === '120.0'");
    assert.equal(JSON.parse(curl(mac, 'http://127.0.0.1:8096/status').body).phones, 1);

    // A user in Live changes the song; the phone follows.
    standin.set('tempo', 133.5);
    standin.set('playing', true);
    await page.waitFor("document.getElementById('tempo').value === '133.5'", 5000);
    await page.waitFor("document.getElementById('transport').textContent === 'Playing'", 5000);

    // While playing, a brush of Stop leaves Live playing; a hold stops it.
    await page.tap('#stop');
    await sleep(700);
    assert.equal(standin.song.playing, true, 'a short tap on Stop while playing');
    await page.hold('#stop', 600);
    await waitFor(() => standin.song && standin.song.playing === false, 5000, "the stand-in's Song to stop");
    await page.waitFor("document.getElementById('transport').textContent === 'Stopped'", 5000);

    await page.tap('#up');
    await waitFor(() => standin.song.tempo === 134.5, 5000, 'the tempo to go up');
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
    assert.deepEqual(page.exceptions, []);
  });

  it("launches a scene and a clip from the phone's Session view", async () => {
    assert.ok(page, 'the page from the test before');
    const cell = (t, sc) => `#session-grid .clip[data-track="${t}"][data-scene="${sc}"]`;
    await page.waitFor(`document.querySelectorAll('#session-grid .clip').length === 4`, 5000);
    assert.equal(await page.evaluate(`document.querySelector('${cell(1, 1)}').textContent`), 'Chords');
    const seen = (line) => standin.changes.some((m) => JSON.stringify(m) === JSON.stringify(line));

    await page.evaluate(`document.querySelector('#session-grid .scene[data-scene="1"]').scrollIntoView({ block: 'center' })`);
    await page.tap('#session-grid .scene[data-scene="1"]');
    // Quantised: triggered first, then both tracks play the Chorus on the bar.
    await waitFor(() => seen({ change: 'slot', track: 0, scene: 1, is_triggered: true }), 5000, 'the scene to be triggered');
    for (const track of [0, 1]) {
      await waitFor(() => seen({ change: 'track', track, playing_slot_index: 1 }), 5000, `track ${track} to play the Chorus`);
    }
    await page.waitFor(`document.querySelector('${cell(1, 1)}').classList.contains('playing')`, 5000);

    await page.evaluate(`document.querySelector('${cell(0, 0)}').scrollIntoView({ block: 'center', inline: 'center' })`);
    await page.tap(cell(0, 0));
    await waitFor(() => seen({ change: 'track', track: 0, playing_slot_index: 0 }), 5000, 'the Beat to play on the next bar');
    await page.waitFor(`document.querySelector('${cell(0, 0)}').classList.contains('playing')`, 5000);
    assert.deepEqual(page.exceptions, []);
  });
});

'use strict';

// The Wi-Fi failing under a page in use: the server and the shipped remote
// script in a Live stand-in on the Mac's namespace, a phone-sized Chromium on
// the phone's, and the air between them that the test stops and starts. A
// tap during the outage must never reach Live, then or later, and the page
// must say so and show Live again as soon as the air carries.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('child_process');
const path = require('path');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');
const {
  makeWifi, within, curl, namespacesRefused, waitFor, sleep,
} = require('./namespaces');
const { startStandin } = require('./live-standin');

const MAC_ADDRESS = '10.213.9.1';
const PHONE_ADDRESS = '10.213.9.2';
// The server's default port, which the shipped script reports to: the
// namespace is the test's alone.
const { DEFAULT_PORT: PORT } = require(s.SERVER);
const RESOURCES = path.resolve(path.dirname(s.SERVER), '..');
const OUTAGE_MS = 10000;

// The promises, and what the figures are checked against.
const UNREACHABLE_WITHIN_MS = 2000;
const NOT_SENT_WITHIN_MS = 1000;
const RECOVERED_WITHIN_MS = 1500;

const refused = namespacesRefused(['curl']) || (!CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)');

// Everything the page showed, with this machine's clock: the test and the
// page run on the same one.
const RECORDER = `(() => {
  window.__shown = [];
  window.__taps = [];
  document.addEventListener('click', (e) => { if (e.target.id === 'play') window.__taps.push(Date.now()); }, true);
  const note = () => {
    const state = Vesk.link.state();
    window.__shown.push({
      at: Date.now(), status: Vesk.link.status(), banner: document.getElementById('link').hidden ? '' : document.getElementById('link').textContent,
      live: state.live, playing: state.playing, tempo: state.tempo, playDisabled: document.getElementById('play').disabled,
    });
  };
  Vesk.link.watch(note);
  new MutationObserver(note).observe(document.getElementById('link'), { attributes: true, childList: true, characterData: true, subtree: true });
  note();
  return true;
})()`;

describe('the Wi-Fi failing under a page in use', { skip: refused }, () => {
  let wifi;
  let server;
  let standin;
  let browser;
  let page;
  const status = () => JSON.parse(curl(wifi.mac, `http://127.0.0.1:${PORT}/status`).body);
  // The same without holding up the test's own clock.
  const statusNow = () => new Promise((resolve, reject) => {
    execFile(within(wifi.mac)[0], [...within(wifi.mac).slice(1), 'curl', '-s', '--max-time', '2', `http://127.0.0.1:${PORT}/status`],
      (err, out) => (err ? reject(err) : resolve(JSON.parse(out))));
  });
  const shown = () => page.evaluate('window.__shown');
  const firstShown = async (since, test) => (await shown()).find((e) => e.at >= since && test(e));

  before(async () => {
    wifi = await makeWifi(MAC_ADDRESS, PHONE_ADDRESS, { air: true });
    server = s.spawnServer({ prefix: within(wifi.mac), env: { VESK_PORT: String(PORT) } });
    const { home } = server;
    await waitFor(() => {
      try {
        return status();
      } catch {
        return false;
      }
    }, 5000, 'the server to listen');
    standin = startStandin(RESOURCES, within(wifi.mac));
    await waitFor(() => status().live, 10000, `the script in the stand-in to report: ${standin.log}`);

    const key = require('fs').readFileSync(s.keyFile(home), 'latin1');
    browser = await launchChromium({ prefix: within(wifi.phone) });
    page = await browser.newPage({ width: 390, height: 844 });
    await page.goto(`http://${MAC_ADDRESS}:${PORT}/#key=${key}`);
    await page.waitFor("document.getElementById('tempo').value === '120.0'", 10000);
    await page.evaluate(RECORDER);
  });

  after(async () => {
    if (browser) await browser.close();
    if (standin) await standin.stop();
    if (server && server.exitCode === null) server.kill('SIGKILL');
    if (wifi) wifi.close();
  });

  it('runs nothing tapped while the air is silent, says so, and shows Live again once it carries', async () => {
    assert.equal(await page.evaluate("document.getElementById('play').disabled"), false, 'Play in reach before');
    assert.equal(standin.song, null, 'the stand-in has seen no change of its Song yet');

    const down = Date.now();
    wifi.setCarrying(false);
    const dropped = waitFor(async () => (await statusNow()).phones === 0, 8000, 'the silent phone dropped by the server')
      .then(() => Date.now() - down);
    // Early in the outage, before anything can know of it, a performer taps Play.
    await sleep(100);
    await page.tap('#play');
    await page.waitFor("document.getElementById('link').textContent.startsWith('Not sent')", NOT_SENT_WITHIN_MS + 500);
    const [tapped] = await page.evaluate('window.__taps');
    const notSent = await firstShown(tapped, (e) => e.banner.startsWith('Not sent'));
    await page.waitFor("Vesk.link.status() === 'unreachable'", UNREACHABLE_WITHIN_MS + 1000);
    const unreachable = await firstShown(down, (e) => e.status === 'unreachable');
    await page.waitFor("document.getElementById('link').textContent.includes('Cannot reach the Mac')", 1000);
    // Later on, with the controls off, a tap is no command at all.
    assert.equal(await page.evaluate("document.getElementById('play').disabled"), true, 'Play is off while unreachable');
    await page.tap('#play');
    assert.deepEqual(await page.evaluate('window.__taps.length'), 1, 'no click on a control that is off');

    // Live moves on meanwhile; the server lets the silent phone go.
    standin.set('tempo', 133.5);
    await sleep(Math.max(0, down + OUTAGE_MS - Date.now()));

    const up = Date.now();
    wifi.setCarrying(true);
    await page.waitFor("Vesk.link.status() === 'open' && document.getElementById('tempo').value === '133.5'", 5000);
    const back = await firstShown(up, (e) => e.status === 'open' && e.tempo === 133.5 && e.live === true && e.playing === false);
    // Long enough for anything held up on the way to arrive.
    await sleep(1500);

    const figures = {
      'unreachable shown after': unreachable.at - down,
      'not sent shown after the tap': notSent.at - tapped,
      'dropped by the server after': await dropped,
      "Live's state shown after the air came back": back.at - up,
    };
    console.log(`# outage figures (ms): ${JSON.stringify(figures)}`);
    assert.ok(unreachable.at - down <= UNREACHABLE_WITHIN_MS, `unreachable within 2 s: ${JSON.stringify(figures)}`);
    assert.equal(unreachable.playDisabled, true, 'the controls off as soon as it says so');
    assert.ok(notSent.at - tapped <= NOT_SENT_WITHIN_MS, `not sent said within 1 s: ${JSON.stringify(figures)}`);
    assert.ok(back.at - up <= RECOVERED_WITHIN_MS, `Live shown again within 1.5 s: ${JSON.stringify(figures)}`);
    assert.deepEqual(standin.songs.filter((song) => song.playing), [], 'Live never started playing');
    assert.equal(standin.song.tempo, 133.5);
    assert.equal(status().phones, 1, 'the page holds one place, not two');
    assert.equal(await page.evaluate("document.getElementById('play').disabled"), false, 'Play in reach again');
    assert.deepEqual(page.exceptions, []);
  });

  it('never runs a tap held up by a short outage, however it arrives afterwards', async () => {
    await page.evaluate('window.__taps = []');
    const songs = standin.songs.length;
    wifi.setCarrying(false);
    await page.tap('#play');
    const [tapped] = await page.evaluate('window.__taps');
    // Back before the page or the server gives up on the connection: the
    // tap's bytes are still on their way and get there late.
    await sleep(Math.max(0, tapped + 1000 - Date.now()));
    wifi.setCarrying(true);
    await page.waitFor("Vesk.link.status() === 'open' && document.getElementById('tempo').value === '133.5'", 5000);
    await sleep(1500);
    assert.deepEqual(standin.songs.slice(songs).filter((song) => song.playing), [], 'Live never started playing');
    assert.ok(await firstShown(tapped, (e) => e.banner.startsWith('Not sent')), 'the page said it was not sent');
  });

  it('says it cannot reach the Mac at once when the phone itself drops off the network', async () => {
    const down = Date.now();
    wifi.setPhoneLink(false);
    try {
      await page.waitFor("Vesk.link.status() === 'unreachable'", 2000);
      const unreachable = await firstShown(down, (e) => e.status === 'unreachable');
      console.log(`# offline figure (ms): ${unreachable.at - down}`);
      assert.ok(unreachable.at - down < 1000, `told by the browser, not by the silence: ${unreachable.at - down} ms`);
    } finally {
      wifi.setPhoneLink(true);
    }
    await page.waitFor("Vesk.link.status() === 'open' && document.getElementById('tempo').value === '133.5'", 5000);
  });
});

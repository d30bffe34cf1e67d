'use strict';

// The web remote in a real headless Chromium at an iPhone's size, against
// the real server, with the test standing in for the remote script.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');

const WIDTH = 390;
const HEIGHT = 844;
const text = (id) => `document.getElementById('${id}').textContent`;

describe('the web remote in a phone-sized browser', { skip: !CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)' }, () => {
  let server;
  let script;
  let browser;
  let page;
  let home;

  before(async () => {
    server = await s.startServer();
    home = server.home;
    script = await s.scriptListener();
    browser = await launchChromium();
    page = await browser.newPage({ width: WIDTH, height: HEIGHT });
    await page.goto(`http://127.0.0.1:${s.PORT}/#key=${server.key}`);
  });
  after(async () => {
    if (browser) await browser.close();
    if (script) script.close();
    await s.stopServer(server);
  });

  it('connects as a paired phone and waits for Live with its controls off', async () => {
    await page.waitFor(`document.getElementById('link').hidden`);
    assert.equal((await s.status()).phones, 1);
    assert.equal(await page.evaluate(text('live')), 'Live not connected');
    assert.deepEqual(await page.evaluate('Vesk.limits'), { tempo: s.LIMITS.tempo, link: s.LIMITS.link }, "the server's own limits");
    const controls = await page.accessible();
    const find = (role, name) => controls.find((c) => c.role === role && c.name === name);
    for (const [role, name] of [['button', 'Play'], ['button', 'Stop'], ['button', 'Tempo down'], ['button', 'Tempo up'], ['switch', 'Metronome'], ['textbox', 'Tempo (BPM)']]) {
      assert.ok(find(role, name), `${role} "${name}" in ${JSON.stringify(controls)}`);
      assert.equal(find(role, name).disabled, true, `${name} is off until Live is there`);
    }
  });

  it("shows Live's state, tempo with one decimal", async () => {
    await s.sendDatagram(s.liveState(0, 128.5, 0));
    await page.waitFor(`document.getElementById('tempo').value === '128.5'`);
    assert.equal(await page.evaluate(text('live')), 'Live connected');
    assert.equal(await page.evaluate(text('transport')), 'Stopped');
    assert.equal(await page.evaluate(`document.getElementById('metronome').checked`), false);
    await s.sendDatagram(s.liveState(1, 140, 1));
    await page.waitFor(`document.getElementById('tempo').value === '140.0'`);
    assert.equal(await page.evaluate(text('transport')), 'Playing');
    assert.equal(await page.evaluate(`document.getElementById('metronome').checked`), true);
    assert.equal(await page.evaluate(`document.getElementById('play').disabled`), false);
  });

  it('sends what the user taps and types, and nothing out of range', async () => {
    const expect = async (bytes, what) => assert.deepEqual((await script.next(2000)).msg, bytes, what);
    await page.tap('#stop');
    await expect(s.osc('/vesk/stop'), 'Stop');
    await page.tap('#play');
    await expect(s.osc('/vesk/play'), 'Play');
    await page.tap('#up');
    await expect(s.osc('/vesk/tempo', 'f', [141]), '+');
    // Taps faster than Live answers still step from what the page shows.
    await page.tap('#down');
    await page.tap('#down');
    await expect(s.osc('/vesk/tempo', 'f', [140]), '−');
    await expect(s.osc('/vesk/tempo', 'f', [139]), '− again');

    await page.tap('#tempo');
    await page.evaluate(`document.getElementById('tempo').select()`);
    await page.type('5000');
    await page.press('Enter', 'Enter', 13);
    assert.equal(await page.evaluate(`document.getElementById('tempo').getAttribute('aria-invalid')`), 'true');
    await page.tap('#tempo');
    await page.evaluate(`document.getElementById('tempo').select()`);
    await page.type('96.25');
    await page.press('Enter', 'Enter', 13);
    await expect(s.osc('/vesk/tempo', 'f', [96.25]), 'typed tempo');

    await page.tap('#metronome');
    await expect(s.osc('/vesk/metronome', 'i', [0]), 'metronome off');
    await s.sleep(100);
    await assert.rejects(script.next(50), /no datagram/, 'the out-of-range tempo was never sent');
  });

  it('fits a 390 × 844 screen, every control in reach without scrolling', async () => {
    const layout = await page.evaluate(`(() => ({
      scrollWidth: document.documentElement.scrollWidth,
      controls: ['play', 'stop', 'down', 'up', 'tempo', 'metronome'].map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return { id, left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height };
      }),
    }))()`);
    assert.ok(layout.scrollWidth <= WIDTH, `no sideways scrolling (${layout.scrollWidth})`);
    for (const c of layout.controls) {
      assert.ok(c.left >= 0 && c.right <= WIDTH && c.top >= 0 && c.bottom <= HEIGHT, `${c.id} on screen: ${JSON.stringify(c)}`);
      assert.ok(c.height >= 30, `${c.id} big enough to hit: ${c.height}`);
    }
    const transport = layout.controls.filter((c) => c.id === 'play' || c.id === 'stop');
    for (const c of transport) assert.ok(c.height >= 44 && c.top >= HEIGHT / 3, `${c.id} within a thumb's reach: ${JSON.stringify(c)}`);
  });

  it('shows "reconnecting…" while the server is gone and recovers by itself', async () => {
    await s.stopServer(server);
    await page.waitFor(`!document.getElementById('link').hidden`);
    assert.equal(await page.evaluate(text('link')), 'reconnecting\u2026');
    assert.equal(await page.evaluate(text('live')), 'Live not connected');
    assert.equal(await page.evaluate(`document.getElementById('stop').disabled`), true);

    // The same HOME: the same key, as after a restart by the app.
    server = await s.startServer({ env: { HOME: home } });
    await page.waitFor(`document.getElementById('link').hidden`, 8000);
    await s.sendDatagram(s.liveState(0, 122.3, 0));
    await page.waitFor(`document.getElementById('tempo').value === '122.3'`);
    assert.equal((await s.status()).phones, 1);
  });

  it('ran without a blocked load or a script error', async () => {
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
    assert.deepEqual(page.exceptions, []);
  });
});

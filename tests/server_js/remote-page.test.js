'use strict';

// The web remote in a real headless Chromium at an iPhone's size, against
// the real server, with the test standing in for the remote script.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');
const { report } = require('./session-fixture');
const { measure, FRAMES_PER_SECOND } = require('./link-fixture');

const WIDTH = 390;
const HEIGHT = 844;
const text = (id) => `document.getElementById('${id}').textContent`;

describe('the web remote in a phone-sized browser', { skip: !CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)' }, () => {
  let server;
  let script;
  let browser;
  let page;
  let home;
  const sent = [];
  const sockets = [];

  before(async () => {
    server = await s.startServer();
    home = server.home;
    script = await s.scriptListener();
    browser = await launchChromium();
    page = await browser.newPage({ width: WIDTH, height: HEIGHT });
    // What the page puts on its socket, as the browser sends it.
    page.on('Network.webSocketFrameSent', (p) => sent.push(p.timestamp * 1000));
    page.on('Network.webSocketCreated', () => sockets.push('opened'));
    page.on('Network.webSocketClosed', () => sockets.push('closed'));
    await page.call('Network.enable');
    await page.goto(`http://127.0.0.1:${s.PORT}/#key=${server.key}`);
  });
  after(async () => {
    if (browser) await browser.close();
    if (script) script.close();
    await s.stopServer(server);
  });

  it('connects as a paired phone and waits for Live with its controls off', async () => {
    await page.waitFor(`document.getElementById('link-head').textContent === 'Live is not connected'`);
    assert.equal((await s.status()).phones, 1);
    assert.equal(await page.evaluate(text('live')), 'Live not connected');
    assert.equal(await page.evaluate(text('link-next')), 'Open Live and choose VeskTrundle as a Control Surface.');
    assert.deepEqual(await page.evaluate('Vesk.limits'), { tempo: s.LIMITS.tempo, link: s.LIMITS.link, pairing: s.LIMITS.pairing, budget: s.LIMITS.budget, close: s.LIMITS.close }, "the server's own limits");
    const controls = await page.accessible();
    const find = (role, name) => controls.find((c) => c.role === role && c.name === name);
    for (const [role, name] of [['button', 'Play'], ['button', 'Stop'], ['button', 'Tempo down'], ['button', 'Tempo up'], ['button', 'Tap'], ['button', 'Fine'], ['switch', 'Metronome'], ['textbox', 'Tempo (BPM)']]) {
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
    // No bar.beat until Live says where the song is; then at once, mid-bar.
    assert.equal(await page.evaluate(`document.querySelector('.beat').hidden`), true);
    await s.sendDatagram(report('/vesk/song', 0, 0, 0, 4, 4, 0));
    await s.sendDatagram(s.osc('/vesk/position', 'if', [13, 0.5]));
    await page.waitFor(`!document.querySelector('.beat').hidden`);
    assert.equal(await page.evaluate(text('beat')), '4.2');
    await s.sendDatagram(s.liveState(1, 140, 1));
    await page.waitFor(`document.getElementById('tempo').value === '140.0'`);
    assert.equal(await page.evaluate(text('transport')), 'Playing');
    assert.equal(await page.evaluate(`document.getElementById('metronome').checked`), true);
    assert.equal(await page.evaluate(`document.getElementById('play').disabled`), false);
    // Counted on at the tempo from there, with no further report: a flash on each new beat.
    const flashed = await page.evaluate(`new Promise((resolve) => {
      const seen = [];
      const flash = document.getElementById('beat-flash');
      const watch = new MutationObserver(() => {
        if (!flash.classList.contains('on')) return;
        seen.push(document.getElementById('beat').textContent);
        if (seen.length === 2) { watch.disconnect(); resolve(seen); }
      });
      watch.observe(flash, { attributes: true });
    })`);
    assert.deepEqual(flashed, ['4.3', '4.4']);
  });

  it('stops only on a hold while playing, and plays at a tap', async () => {
    const expect = async (bytes, what) => assert.deepEqual((await script.next(2000)).msg, bytes, what);
    assert.equal(await page.evaluate(`document.getElementById('play').getAttribute('aria-pressed')`), 'true');
    await page.tap('#stop');
    await assert.rejects(script.next(700), /no datagram/, 'a brush of Stop leaves Live playing');
    assert.ok(await page.evaluate(`document.getElementById('stop').classList.contains('short')`), 'the page says to hold');
    await page.touchStart('#stop');
    await s.sleep(150);
    const part = await page.evaluate(`new DOMMatrix(getComputedStyle(document.querySelector('#stop .fill')).transform).a`);
    assert.ok(part > 0.1 && part < 0.9, `the hold shows its progress: ${part}`);
    await s.sleep(350);
    await page.touchEnd();
    await expect(s.osc('/vesk/stop'), 'a hold stops');
    await s.sendDatagram(s.liveState(0, 140, 1));
    await page.waitFor(`document.getElementById('play').getAttribute('aria-pressed') === 'false'`);
    await page.tap('#stop');
    await expect(s.osc('/vesk/stop'), 'stopped already: Stop needs no hold');
    await page.tap('#play');
    await expect(s.osc('/vesk/play'), 'Play at once');
  });

  it('sends what the user steps and types, two decimals where typed, and nothing out of range', async () => {
    const expect = async (bytes, what) => assert.deepEqual((await script.next(2000)).msg, bytes, what);
    await page.tap('#up');
    await expect(s.osc('/vesk/tempo', 'f', [141]), '+');
    // Taps faster than Live answers still step from what the page shows.
    await page.tap('#down');
    await page.tap('#down');
    await expect(s.osc('/vesk/tempo', 'f', [140]), '−');
    await expect(s.osc('/vesk/tempo', 'f', [139]), '− again');
    await page.tap('#fine');
    await page.tap('#up');
    await expect(s.osc('/vesk/tempo', 'f', [139.1]), 'a fine step');
    await page.tap('#fine');

    await page.tap('#tempo');
    await page.evaluate(`document.getElementById('tempo').select()`);
    await page.type('5000');
    await page.press('Enter', 'Enter', 13);
    assert.equal(await page.evaluate(`document.getElementById('tempo').getAttribute('aria-invalid')`), 'true');
    await page.tap('#tempo');
    await page.evaluate(`document.getElementById('tempo').select()`);
    await page.type('97.25');
    await page.press('Enter', 'Enter', 13);
    await expect(s.osc('/vesk/tempo', 'f', [97.25]), 'typed tempo');
    await s.sendDatagram(s.liveState(0, 97.25, 1));
    await s.sleep(900);
    assert.equal(await page.evaluate(`document.getElementById('tempo').value`), '97.25');

    await page.tap('#metronome');
    await expect(s.osc('/vesk/metronome', 'i', [0]), 'metronome off');
    await s.sleep(100);
    await assert.rejects(script.next(50), /no datagram/, 'the out-of-range tempo was never sent');
  });

  it('takes tap tempo from the taps\' own times, however late they arrive', async () => {
    // Four taps stamped 500 ms apart, delivered at once: 120 bpm from the
    // third tap on, which is the first with two intervals.
    const start = Date.now() / 1000;
    for (let i = 0; i < 4; i++) {
      await page.touchStart('#tap', start + i * 0.5);
      await page.touchEnd(start + i * 0.5 + 0.05);
    }
    // DevTools carries a stamp to the page give or take some microseconds,
    // a hundredth of a bpm at most here; arriving late would cost far more.
    for (const tap of ['third', 'fourth']) {
      const { msg } = await script.next(2000);
      assert.deepEqual(msg.subarray(0, 16), s.osc('/vesk/tempo', 'f', [120]).subarray(0, 16), `${tap} tap`);
      const bpm = msg.readFloatBE(16);
      assert.ok(Math.abs(bpm - 120) <= 0.02, `${tap} tap: ${bpm} bpm`);
    }
    await page.waitFor(`Math.abs(parseFloat(document.getElementById('tempo').value) - 120) <= 0.02`);
  });

  // How fast the steps come is the schedule's own (tested in
  // page-decisions); here, that a held + makes every step of it, in order,
  // with the time it took as a figure.
  it('repeats a held + one step at a time from 120 to 140', async () => {
    await s.sendDatagram(s.liveState(0, 120, 1));
    await s.sleep(900);
    await page.waitFor(`document.getElementById('tempo').value === '120.0'`);
    const began = Date.now();
    await page.touchStart('#up');
    const seen = [];
    try {
      while (seen[seen.length - 1] !== 140 && Date.now() - began < 10000) {
        seen.push(Math.round((await script.next(3000)).msg.readFloatBE(16) * 100) / 100);
      }
    } finally {
      await page.touchEnd();
    }
    const took = Date.now() - began;
    assert.deepEqual(seen, Array.from({ length: 20 }, (_, i) => 121 + i), 'one step at a time, none lost');
    process.stdout.write(`# hold-to-repeat 120 → 140 took ${took} ms\n`);
    await s.sleep(600);
    while (await script.next(100).then(() => true, () => false));
  });

  // Both −/+ held, or a hold while another finger taps, for three seconds:
  // what the page sends stays well inside what the server allows a phone
  // (over it, the server closes the phone), taps still get through, and
  // the tempo Live ends on is the one the page shows.
  describe('within its budget whatever the fingers do', () => {
    const HOLD_MS = 3000;

    // Holds for HOLD_MS while calling during() every `every` ms, keeping
    // Live heard from meanwhile; answers the frames the page sent and
    // everything that reached the script.
    async function hold(fingers, every, during) {
      // Past the time the page shows its own tempo, then a change from Live.
      await s.sleep(900);
      await s.sendDatagram(s.liveState(0, 121, 0));
      await s.sendDatagram(s.liveState(0, 120, 0));
      await page.waitFor(`document.getElementById('tempo').value === '120.0' && !document.getElementById('up').disabled`);
      while (await script.next(50).then(() => true, () => false));
      const from = sent.length;
      const socketsBefore = sockets.length;
      const heard = [];
      let holding = true;
      const listening = (async () => {
        while (holding) heard.push(await script.next(200).then((d) => d.msg, () => null));
      })();
      const began = Date.now();
      await page.fingers(fingers);
      let nextLive = 0;
      while (Date.now() - began < HOLD_MS) {
        if (Date.now() - began >= nextLive) {
          await s.sendDatagram(s.LIVE_REPORT);
          nextLive += 500;
        }
        await during();
        await s.sleep(every);
      }
      await page.fingers([]);
      await s.sleep(1000);
      holding = false;
      await listening;
      return { frames: sent.slice(from), heard: heard.filter(Boolean), socketsChanged: sockets.slice(socketsBefore) };
    }

    const tempoOf = (msg) => Math.round(msg.readFloatBE(16) * 100) / 100;
    const isTempo = (msg) => msg.toString('latin1').startsWith('/vesk/tempo');

    it('holds − and + together without being cut off, and Live ends on the tempo shown', async () => {
      const { frames, heard, socketsChanged } = await hold([[0, '#down'], [1, '#up']], 50, async () => {});
      const { over, peak } = measure(frames);
      process.stdout.write(`# − and + held together: ${frames.length} frames in ${HOLD_MS} ms, at most ${peak} in one second (the server allows ${FRAMES_PER_SECOND})\n`);
      assert.deepEqual(socketsChanged, [], 'the same socket throughout');
      assert.equal((await s.status()).phones, 1);
      assert.equal(over, 0, 'never past the server budget');
      assert.ok(peak <= FRAMES_PER_SECOND * 0.8, `well inside it: ${peak} frames in one second`);
      const tempos = heard.filter(isTempo);
      assert.ok(tempos.length >= 5, `the steps go on while held: ${tempos.length}`);
      assert.equal(tempoOf(tempos.at(-1)), Number(await page.evaluate(`document.getElementById('tempo').value`)), 'the last step always goes');
      assert.equal(await page.evaluate(`document.getElementById('link').hidden`), true, 'nothing reported as not sent');
    });

    it('holds + while another finger drums on Play and Stop, and every tap gets through', async () => {
      let taps = 0;
      const { frames, heard, socketsChanged } = await hold([[0, '#up']], 100, async () => {
        const button = taps % 2 ? '#stop' : '#play';
        await page.fingers([[0, '#up'], [1, button]]);
        await page.fingers([[0, '#up']]);
        taps += 1;
      });
      const { over, peak } = measure(frames);
      process.stdout.write(`# + held, ${taps} taps beside it: ${frames.length} frames in ${HOLD_MS} ms, at most ${peak} in one second\n`);
      assert.deepEqual(socketsChanged, [], 'the same socket throughout');
      assert.equal(over, 0, 'never past the server budget');
      assert.ok(peak <= FRAMES_PER_SECOND * 0.8, `well inside it: ${peak} frames in one second`);
      const transport = heard.filter((m) => !isTempo(m));
      assert.deepEqual(transport, Array.from({ length: taps }, (_, i) => s.osc(i % 2 ? '/vesk/stop' : '/vesk/play')), 'every tap, in order');
      const tempos = heard.filter(isTempo).map(tempoOf);
      assert.equal(tempos.at(-1), Number(await page.evaluate(`document.getElementById('tempo').value`)), 'the last step always goes');
      assert.equal(await page.evaluate(`document.getElementById('link').hidden`), true, 'nothing reported as not sent');
    });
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
    for (const c of transport) assert.ok(c.height >= 44 && (c.top + c.bottom) / 2 >= HEIGHT / 3, `${c.id} within a thumb's reach: ${JSON.stringify(c)}`);
  });

  it('says the Mac cannot be reached while the server is gone, and recovers by itself', async () => {
    await s.stopServer(server);
    await page.waitFor(`!document.getElementById('link').hidden`);
    assert.equal(await page.evaluate(text('link-head')), 'Cannot reach the Mac');
    assert.equal(await page.evaluate(text('link-next')), 'Is Vesk Trundle running, with the remote on?');
    assert.equal(await page.evaluate(text('live')), 'Mac not connected', 'nothing said of Live, which the page cannot know');
    assert.equal(await page.evaluate(`document.getElementById('stop').disabled`), true);

    // The same HOME: the same key, as after a restart by the app.
    server = await s.startServer({ env: { HOME: home } });
    await page.waitFor(`document.getElementById('live').textContent === 'Live not connected'`, 8000);
    await s.sendDatagram(s.liveState(0, 122.3, 0));
    await page.waitFor(`document.getElementById('tempo').value === '122.3'`);
    assert.equal((await s.status()).phones, 1);
  });

  it('ran without a blocked load or a script error', async () => {
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
    assert.deepEqual(page.exceptions, []);
  });
});

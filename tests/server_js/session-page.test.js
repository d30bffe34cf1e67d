'use strict';

// The web remote's Session view in a real headless Chromium at an iPhone's
// size, against the real server, with the test standing in for the script.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');
const { report, wholeSet, MARKUP } = require('./session-fixture');

const WIDTH = 390;
const HEIGHT = 844;
const cell = (t, sc) => `#session-grid .clip[data-track="${t}"][data-scene="${sc}"]`;
const head = (t, kind) => `#session-grid .head[data-track="${t}"] .${kind}`;

describe('the Session view in a phone-sized browser', { skip: !CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)' }, () => {
  let server;
  let script;
  let browser;
  let page;

  before(async () => {
    script = await s.scriptListener({ sync: true });
    server = await s.startServer();
    browser = await launchChromium();
    page = await browser.newPage({ width: WIDTH, height: HEIGHT });
    await page.goto(`http://127.0.0.1:${s.PORT}/#key=${server.key}`);
    await page.waitFor('Vesk.link.isOpen()');
  });
  after(async () => {
    if (browser) await browser.close();
    if (script) script.close();
    await s.stopServer(server);
  });

  it('is hidden until the set is known, then shows it, names as text only', async () => {
    assert.equal(await page.evaluate(`document.getElementById('session').hidden`), true);
    assert.deepEqual((await script.next()).msg, s.osc('/vesk/sync'), 'the server asks for the set as it starts');
    await s.sendDatagram(s.liveState(0, 120, 0));
    for (const datagram of wholeSet()) await s.sendDatagram(datagram);
    await page.waitFor(`document.querySelectorAll('#session-grid .clip').length === 4`);
    const shown = JSON.parse(await page.evaluate(`JSON.stringify({
      markup: document.querySelector('${cell(0, 1)}').textContent,
      images: document.querySelectorAll('#session img').length,
      pwned: window.__pwned === undefined ? null : window.__pwned,
      beat: document.querySelector('${cell(0, 0)}').className,
      empty: document.querySelector('${cell(1, 0)}').className,
      drums: document.querySelector('${head(0, 'track-name')}').textContent,
      scene: document.querySelector('#session-grid .scene[data-scene="1"]').textContent,
      muted: document.querySelector('${head(0, 'mute')}').getAttribute('aria-pressed'),
      groupArm: document.querySelector('${head(1, 'arm')}').hidden,
      record: document.getElementById('session-record').getAttribute('aria-pressed'),
    })`));
    assert.deepEqual(shown, {
      markup: MARKUP, images: 0, pwned: null, beat: 'clip playing', empty: 'clip empty', drums: 'Drums',
      scene: 'Drop', muted: 'false', groupArm: true, record: 'false',
    });
  });

  it('follows each change', async () => {
    await s.sendDatagram(report('/vesk/clips', 9, 0, 1, 1 | 4, 0, 'Fill'));
    await page.waitFor(`document.querySelector('${cell(0, 1)}').className === 'clip triggered'`);
    assert.equal(await page.evaluate(`document.querySelector('${cell(0, 1)}').textContent`), 'Fill');
    await s.sendDatagram(report('/vesk/track', 10, 0, 'Kit', 0xffffff, 8 | 4, 0, 1));
    await page.waitFor(`document.querySelector('${head(0, 'arm')}').getAttribute('aria-pressed') === 'true'`);
    assert.equal(await page.evaluate(`document.querySelector('${head(0, 'track-name')}').textContent`), 'Kit');
    // Dark text on a white track.
    assert.equal(await page.evaluate(`getComputedStyle(document.querySelector('${head(0, 'track-name')}')).color`), 'rgb(0, 0, 0)');
    await s.sendDatagram(report('/vesk/song', 11, 1, 0, 4, 4, 0));
    await page.waitFor(`document.getElementById('session-record').getAttribute('aria-pressed') === 'true'`);
    assert.equal(await page.evaluate(`document.getElementById('session-undo').disabled`), true);
  });

  it('sends what the user taps', async () => {
    const taps = [
      [cell(0, 1), s.osc('/vesk/clip/fire', 'ii', [0, 1])],
      [cell(1, 0), s.osc('/vesk/clip/fire', 'ii', [1, 0])],
      ['#session-grid .scene[data-scene="1"]', s.osc('/vesk/scene/fire', 'i', [1])],
      [head(0, 'stop-track'), s.osc('/vesk/track/stop', 'i', [0])],
      [head(0, 'mute'), s.osc('/vesk/mute', 'ii', [0, 1])], // active: mute it
      [head(1, 'solo'), s.osc('/vesk/solo', 'ii', [1, 1])],
      [head(0, 'arm'), s.osc('/vesk/arm', 'ii', [0, 0])],
      ['#session-record', s.osc('/vesk/record', 'i', [0])],
      ['#session-stop-all', s.osc('/vesk/stopall')],
    ];
    // The server may have asked for the set once more while it came.
    const command = async () => {
      for (;;) {
        const { msg } = await script.next(2000);
        if (!msg.equals(s.osc('/vesk/sync'))) return msg;
      }
    };
    for (const [selector, bytes] of taps) {
      await page.evaluate(`document.querySelector('${selector}').scrollIntoView({ block: 'center', inline: 'center' })`);
      await page.tap(selector);
      assert.deepEqual(await command(), bytes, selector);
    }
  });

  it('keeps big targets on one screen, the grid scrolling in its own frame', async () => {
    // A set taller and wider than the room it has: 12 scenes, 6 tracks.
    let seq = 12;
    const taller = [report('/vesk/begin', seq++, 6, 12), report('/vesk/song', seq++, 0, 0, 4, 4, 0)];
    for (let sc = 0; sc < 12; sc++) taller.push(report('/vesk/scene', seq++, sc, `Scene ${sc + 1}`, 0));
    for (let t = 0; t < 6; t++) {
      taller.push(report('/vesk/track', seq++, t, `Track ${t + 1}`, 0, 8, -1, -1));
      const slots = [];
      for (let sc = 0; sc < 12; sc++) slots.push(1, 0x1a8fff, `Clip ${sc + 1}`);
      taller.push(report('/vesk/clips', seq++, t, 0, ...slots));
    }
    taller.push(report('/vesk/end', seq++));
    for (const datagram of taller) await s.sendDatagram(datagram);
    await page.waitFor(`document.querySelectorAll('#session-grid .clip').length === 72`);
    const layout = JSON.parse(await page.evaluate(`(() => {
      const box = (q) => document.querySelector(q).getBoundingClientRect();
      const frame = document.querySelector('.session-scroll');
      return JSON.stringify({
        pageWidth: document.documentElement.scrollWidth,
        pageHeight: document.documentElement.scrollHeight,
        header: box('header').top,
        play: box('#play').height,
        session: box('#session').bottom,
        frameScrolls: frame.scrollHeight > frame.clientHeight && frame.scrollWidth > frame.clientWidth,
        clip: box('${cell(0, 0)}').height,
        clipWidth: box('${cell(0, 0)}').width,
        scene: box('#session-grid .scene').height,
        mute: box('${head(0, 'mute')}').height,
        record: box('#session-record').height,
      });
    })()`));
    assert.ok(layout.pageWidth <= WIDTH && layout.pageHeight <= HEIGHT, `the page itself never scrolls: ${JSON.stringify(layout)}`);
    assert.ok(layout.header >= 0 && layout.session <= HEIGHT, `the header and the whole Session view on screen: ${JSON.stringify(layout)}`);
    assert.ok(layout.play >= 44, `the transport keeps its room beside the Session view: ${layout.play}`);
    assert.ok(layout.frameScrolls, 'the grid scrolls within its frame, both ways');
    for (const name of ['clip', 'scene', 'mute', 'record']) assert.ok(layout[name] >= 44, `${name}: ${layout[name]}`);
    assert.ok(layout.clipWidth >= 88, `clip width ${layout.clipWidth}`);
  });

  it('forgets the set when the link drops, and ran without a blocked load or a script error', async () => {
    await s.stopServer(server);
    await page.waitFor(`document.getElementById('session').hidden`);
    assert.deepEqual(await page.evaluate('window.__blocked'), []);
    assert.deepEqual(page.exceptions, []);
  });
});

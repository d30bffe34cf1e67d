'use strict';

// The web remote's stage look, measured from inside a real Chromium at the
// phone sizes it must fit, upright and on its side: everything on screen
// without scrolling, targets a thumb can hit, Play and Stop apart, text
// contrast from the computed colours, no empty band, and axe-core (injected
// by the test; the product never serves it) finding nothing.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');

const SIZES = [[320, 568], [390, 844], [430, 932], [568, 320], [844, 390], [932, 430]];
const AXE_SIZES = ['320x568', '568x320'];
const CONTROLS = ['play', 'stop', 'down', 'tempo', 'up', 'tap', 'fine'];

// Runs in the page: boxes, sizes, contrasts and the tallest empty band.
const MEASURE = `(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const rgba = (text) => { const m = text.match(/[0-9.]+/g).map(Number); return { r: m[0], g: m[1], b: m[2], a: m.length > 3 ? m[3] : 1 }; };
  const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 });
  const background = (e) => {
    const layers = [];
    for (let n = e; n; n = n.parentElement) {
      const c = rgba(getComputedStyle(n).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a === 1) break;
    }
    return layers.reverse().reduce((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
  };
  const channel = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  const lum = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const ratio = (e) => {
    const a = lum(over(rgba(getComputedStyle(e).color), background(e))), b = lum(background(e));
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  };
  const texts = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t; (t = walk.nextNode());) {
    const e = t.parentElement;
    if (t.textContent.trim() && shown(e) && e.closest('[aria-hidden="true"]') === null || (t.textContent.trim() && shown(e) && e.tagName === 'SMALL')) texts.push({ text: t.textContent.trim(), id: e.id || e.className, ratio: ratio(e) });
  }
  for (const e of document.querySelectorAll('input[type=text]')) if (shown(e) && e.value) texts.push({ text: e.value, id: e.id, ratio: ratio(e) });
  if (!document.getElementById('play')) return { texts };
  // Rows of sample points that hit nothing but the page's frames.
  const frames = new Set([document.documentElement, document.body, ...document.querySelectorAll('.app, .stage, .transport, .go, .tempo, .now, header')]);
  let band = 0, run = 0;
  for (let y = 2; y < innerHeight; y += 4) {
    let empty = true;
    for (let x = 2; x < innerWidth && empty; x += 8) empty = frames.has(document.elementFromPoint(x, y));
    run = empty ? run + 4 : 0;
    band = Math.max(band, run);
  }
  const el = (id) => document.getElementById(id);
  const parts = { header: document.querySelector('header'), live: el('live'), switch: document.querySelector('.switch') };
  if (el('transport').textContent) parts.state = el('transport');
  for (const id of ${JSON.stringify(CONTROLS)}) parts[id] = el(id);
  if (!el('link').hidden) parts.link = el('link');
  const boxes = {};
  for (const [name, e] of Object.entries(parts)) boxes[name] = box(e);
  return {
    width: innerWidth, height: innerHeight,
    scrollWidth: document.scrollingElement.scrollWidth, scrollHeight: document.scrollingElement.scrollHeight,
    boxes, texts, band,
    stateSize: parseFloat(getComputedStyle(el('transport')).fontSize),
    stateRatio: el('transport').textContent ? ratio(el('transport')) : null,
    playRatio: ratio(el('play')), playPressed: el('play').getAttribute('aria-pressed'),
  };
})()`;

function gap(a, b) {
  const dx = Math.max(0, b.left - a.right, a.left - b.right);
  const dy = Math.max(0, b.top - a.bottom, a.top - b.bottom);
  return Math.hypot(dx, dy);
}

describe('the stage look at every phone size', { skip: !CHROMIUM && 'no Chromium installed (scripts/setup-machine installs it)' }, () => {
  let server;
  let browser;
  let pages;
  let heartbeat = null;
  const figures = [];

  before(async () => {
    server = await s.startServer();
    browser = await launchChromium();
    pages = {};
    for (const [width, height] of SIZES) {
      const page = await browser.newPage({ width, height });
      await page.goto(`http://127.0.0.1:${s.PORT}/#key=${server.key}`);
      pages[`${width}x${height}`] = page;
    }
  });
  after(async () => {
    clearInterval(heartbeat);
    if (browser) await browser.close();
    await s.stopServer(server);
    for (const f of figures) process.stdout.write(`# ${f}\n`);
  });

  async function check(state) {
    for (const [name, page] of Object.entries(pages)) {
      const m = await page.evaluate(MEASURE);
      const where = `${name}, ${state}`;
      assert.ok(m.scrollHeight <= m.height && m.scrollWidth <= m.width, `${where}: nothing to scroll (${m.scrollWidth}×${m.scrollHeight})`);
      for (const [part, b] of Object.entries(m.boxes)) {
        assert.ok(b.left >= 0 && b.top >= 0 && b.right <= m.width + 0.5 && b.bottom <= m.height + 0.5 && b.height > 0,
          `${where}: ${part} on screen ${JSON.stringify(b)}`);
      }
      for (const id of CONTROLS) {
        const b = m.boxes[id];
        assert.ok(b.width >= 44 && b.height >= 44, `${where}: ${id} is ${b.width}×${b.height}`);
      }
      assert.ok(m.boxes.switch.height >= 44, `${where}: the metronome's row is ${m.boxes.switch.height} high`);
      const apart = gap(m.boxes.play, m.boxes.stop);
      assert.ok(apart >= 24, `${where}: Play and Stop ${apart} px apart`);
      assert.ok(m.stateSize >= 32, `${where}: the state word is ${m.stateSize} px`);
      const worst = m.texts.reduce((a, b) => (a.ratio <= b.ratio ? a : b));
      assert.ok(worst.ratio >= 4.5, `${where}: "${worst.text}" (${worst.id}) has contrast ${worst.ratio.toFixed(2)}`);
      if (m.stateRatio !== null) assert.ok(m.stateRatio >= 7, `${where}: the state word's contrast ${m.stateRatio}`);
      assert.ok(m.band <= m.height / 4, `${where}: an empty band ${m.band} px high`);
      figures.push(`${where}: lowest contrast ${worst.ratio.toFixed(2)} ("${worst.text}"), state ${m.stateRatio === null ? '-' : m.stateRatio.toFixed(2)}, ` +
        `Play ${m.boxes.play.width.toFixed(0)}×${m.boxes.play.height.toFixed(0)}, Stop ${m.boxes.stop.width.toFixed(0)}×${m.boxes.stop.height.toFixed(0)}, ` +
        `apart ${apart.toFixed(0)}, smallest control ${Math.min(...CONTROLS.map((id) => Math.min(m.boxes[id].width, m.boxes[id].height))).toFixed(0)}, ` +
        `state word ${m.stateSize}px, empty band ${m.band}px`);
    }
  }

  async function axe(state) {
    const { source } = s.testModule('axe-core');
    for (const name of AXE_SIZES) {
      const page = pages[name];
      if (await page.evaluate('typeof axe') === 'undefined') await page.call('Runtime.evaluate', { expression: source });
      const violations = await page.evaluate(`axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', ')))`);
      assert.deepEqual(violations, [], `${name}, ${state}`);
    }
  }

  it('fits while waiting for Live, with the words and the controls off', async () => {
    for (const page of Object.values(pages)) await page.waitFor(`document.getElementById('link-head').textContent === 'Live is not connected'`);
    await check('Live not connected');
    await axe('Live not connected');
  });

  it('fits while playing, with Play lit and the state at 7:1', async () => {
    const report = () => s.sendDatagram(s.liveState(1, 97.25, 1)).catch(() => {});
    await report();
    heartbeat = setInterval(report, 1000);
    for (const page of Object.values(pages)) await page.waitFor(`document.getElementById('transport').textContent === 'Playing'`);
    for (const [name, page] of Object.entries(pages)) {
      const m = await page.evaluate(MEASURE);
      assert.equal(m.playPressed, 'true', name);
      assert.ok(m.playRatio >= 7, `${name}: lit Play's label at ${m.playRatio}`);
      if (name === '390x844') figures.push(`lit Play label ${m.playRatio.toFixed(2)}`);
    }
    await check('playing');
    await axe('playing');
  });

  it('tells a ninth phone that eight are connected, and lets it in when one leaves', async () => {
    const others = [];
    try {
      while ((await s.status()).phones < 8) others.push(await s.connectPhone());
      const ninth = await browser.newPage({ width: 390, height: 844 });
      await ninth.goto(`http://127.0.0.1:${s.PORT}/#key=${server.key}`);
      await ninth.waitFor(`document.getElementById('link-head').textContent === 'Eight phones are connected already'`);
      assert.equal(await ninth.evaluate(`document.getElementById('link-next').textContent`), 'Close the remote on one of them; this phone joins by itself.');
      await s.closePhone(others.pop());
      await ninth.waitFor(`document.getElementById('transport').textContent === 'Playing'`, 6000);
      assert.equal((await s.status()).phones, 8);
      assert.deepEqual(ninth.exceptions, []);
    } finally {
      for (const ws of others) ws.terminate();
    }
  });

  it('says so in the same stage look to a phone that is not paired, or comes with an old link', async () => {
    for (const [width, height] of [[320, 568], [568, 320]]) {
      // A phone that never scanned a code gets the remote, which says what to do.
      const unpaired = await browser.newPage({ width, height, fresh: true });
      await unpaired.goto(`http://127.0.0.1:${s.PORT}/`);
      await unpaired.waitFor(`document.getElementById('link-head').textContent === 'This phone is not paired'`);
      // A link from an older version, with the key in its query.
      const old = await browser.newPage({ width, height, fresh: true });
      await old.goto(`http://127.0.0.1:${s.PORT}/?key=${server.key}`);
      for (const [what, page] of [['not paired', unpaired], ['old link', old]]) {
        const m = await page.evaluate(MEASURE);
        const worst = m.texts.reduce((a, b) => (a.ratio <= b.ratio ? a : b));
        assert.ok(worst.ratio >= 4.5, `${what} ${width}x${height}: "${worst.text}" at ${worst.ratio}`);
        assert.equal(await page.evaluate(`getComputedStyle(document.body).backgroundColor`), 'rgb(0, 0, 0)', what);
        if (await page.evaluate('typeof axe') === 'undefined') await page.call('Runtime.evaluate', { expression: s.testModule('axe-core').source });
        assert.deepEqual(await page.evaluate(`axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => v.id))`), [], what);
        figures.push(`${what} ${width}x${height}: lowest contrast ${worst.ratio.toFixed(2)} ("${worst.text}")`);
      }
    }
  });

  it('ran without a blocked load or a script error', async () => {
    for (const page of Object.values(pages)) {
      assert.deepEqual(await page.evaluate('window.__blocked'), []);
      assert.deepEqual(page.exceptions, []);
    }
  });
});

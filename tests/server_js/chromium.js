'use strict';

// Headless Chromium driven over the DevTools protocol, with nothing but the
// ws package the server ships: enough to load a page at a phone's size, read
// it, and click and type the way a user does.

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { WebSocket } = require('./support');

const CANDIDATES = ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'];
const CHROMIUM = process.env.VESK_CHROMIUM || CANDIDATES.find((p) => fs.existsSync(p)) || null;

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

async function launchChromium() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-chromium-'));
  const child = spawn(CHROMIUM, [
    '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', '--disable-background-networking', '--disable-component-update',
    '--remote-debugging-port=0', `--user-data-dir=${profile}`, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, HOME: profile } });
  let log = '';
  const address = await withTimeout(new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      log += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(log);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`chromium exited with ${code}: ${log}`)));
  }), 20000, 'chromium to start');

  const socket = new WebSocket(address, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
  await withTimeout(new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  }), 5000, 'DevTools connection');
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  socket.on('message', (data) => {
    const m = JSON.parse(data.toString());
    if (m.id && pending.has(m.id)) {
      const { resolve, reject } = pending.get(m.id);
      pending.delete(m.id);
      if (m.error) reject(new Error(`${m.error.message} ${m.error.data || ''}`));
      else resolve(m.result);
    } else if (m.method) {
      for (const l of listeners) l(m);
    }
  });
  const send = (method, params = {}, sessionId) => withTimeout(new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params, sessionId }));
  }), 10000, method);

  async function newPage({ width, height }) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    const page = { exceptions: [], console: [] };
    listeners.push((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.exceptionThrown') page.exceptions.push(m.params.exceptionDetails);
      if (m.method === 'Log.entryAdded') page.console.push(m.params.entry.text);
    });
    await call('Page.enable');
    await call('Runtime.enable');
    await call('Log.enable');
    await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 3, mobile: true });
    await call('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    // Anything the page's policy blocks shows up here.
    await call('Page.addScriptToEvaluateOnNewDocument', {
      source: "window.__blocked = []; document.addEventListener('securitypolicyviolation', (e) => window.__blocked.push(e.violatedDirective + ' ' + e.blockedURI));",
    });

    page.evaluate = async (expression) => {
      const r = await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
      return r.result.value;
    };
    page.goto = async (url) => {
      const loaded = new Promise((resolve) => listeners.push((m) => {
        if (m.sessionId === sessionId && m.method === 'Page.loadEventFired') resolve();
      }));
      await call('Page.navigate', { url });
      await withTimeout(loaded, 10000, `load ${url}`);
    };
    page.waitFor = async (expression, ms = 5000) => {
      const deadline = Date.now() + ms;
      for (;;) {
        const value = await page.evaluate(expression);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${expression}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    // A tap in the middle of the element, as a finger does it.
    page.tap = async (selector) => {
      const box = await page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
      const point = [{ x: box.x, y: box.y }];
      await call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point });
      await call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    page.type = (text) => call('Input.insertText', { text });
    page.press = async (key, code, keyCode) => {
      await call('Input.dispatchKeyEvent', { type: 'keyDown', key, code, windowsVirtualKeyCode: keyCode, text: key === 'Enter' ? '\r' : undefined });
      await call('Input.dispatchKeyEvent', { type: 'keyUp', key, code, windowsVirtualKeyCode: keyCode });
    };
    // Role and accessible name of everything a screen reader would announce.
    page.accessible = async () => {
      await call('Accessibility.enable');
      const { nodes } = await call('Accessibility.getFullAXTree');
      return nodes.filter((n) => !n.ignored && n.name && n.name.value)
        .map((n) => ({ role: n.role && n.role.value, name: n.name.value, disabled: (n.properties || []).some((p) => p.name === 'disabled' && p.value.value) }));
    };
    return page;
  }

  async function close() {
    socket.terminate();
    if (child.exitCode === null) {
      child.kill('SIGKILL');
      await new Promise((resolve) => child.once('exit', resolve));
    }
    fs.rmSync(profile, { recursive: true, force: true });
  }

  return { newPage, close };
}

module.exports = { CHROMIUM, launchChromium };

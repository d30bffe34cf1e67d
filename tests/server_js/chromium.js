'use strict';

// Headless Chromium driven over the DevTools protocol, with no package of its
// own: enough to load a page at a phone's size, read
// it, and click and type the way a user does.

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const CANDIDATES = ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'];
const CHROMIUM = process.env.VESK_CHROMIUM || CANDIDATES.find((p) => fs.existsSync(p)) || null;

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// prefix: a command to run Chromium under, such as nsenter into a test
// namespace. DevTools talks over a pipe pair (fds 3 and 4), which needs no
// port and so works from any network namespace.
async function launchChromium({ prefix = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-chromium-'));
  const command = [...prefix, CHROMIUM,
    '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', '--disable-background-networking', '--disable-component-update',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'];
  // A group of its own: Chromium's helpers (renderers, the media service)
  // end with it, not after the test.
  const child = spawn(command[0], command.slice(1), {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
    env: { ...process.env, HOME: profile },
  });
  let log = '';
  child.stderr.on('data', (d) => { log = (log + d).slice(-4000); });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  toBrowser.on('error', () => {});
  const exited = new Promise((resolve) => child.once('exit', resolve));

  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffered = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\0')) >= 0) {
      const m = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (m.id && pending.has(m.id)) {
        const { resolve, reject } = pending.get(m.id);
        pending.delete(m.id);
        if (m.error) reject(new Error(`${m.error.message} ${m.error.data || ''}`));
        else resolve(m.result);
      } else if (m.method) {
        for (const l of listeners) l(m);
      }
    }
  });
  const send = (method, params = {}, sessionId) => withTimeout(new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  }), 20000, `${method} (chromium said: ${log})`);
  await send('Browser.getVersion');

  // fresh: a page in a browser context of its own, with nothing stored
  // yet, as on a phone that never scanned a code.
  async function newPage({ width, height, fresh = false }) {
    const context = fresh ? (await send('Target.createBrowserContext')).browserContextId : undefined;
    const { targetId } = await send('Target.createTarget', { url: 'about:blank', browserContextId: context });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    const page = { exceptions: [], console: [], call };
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
    const middle = (selector) => page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    // A finger down in the middle of the element; timestamp (seconds since
    // the epoch) stamps the touch itself, whenever it is delivered.
    page.touchStart = async (selector, timestamp) => {
      await call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [await middle(selector)], timestamp });
    };
    page.touchEnd = (timestamp) => call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], timestamp });
    // Fingers on the page at once: [[id, selector], …] are down, in the
    // middle of their elements; a finger left out of a later call lifts,
    // the others stay where they are.
    let down = [];
    page.fingers = async (fingers) => {
      const points = [];
      for (const [id, selector] of fingers) points.push({ ...(down.find((p) => p.id === id) || await middle(selector)), id });
      const lifted = down.filter((d) => !points.some((p) => p.id === d.id));
      if (lifted.length) await call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: points.length ? lifted : [] });
      if (points.some((p) => !down.some((d) => d.id === p.id))) await call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: points });
      down = points;
    };
    // Every DevTools event `method` of this page, to fn(params).
    page.on = (method, fn) => listeners.push((m) => {
      if (m.sessionId === sessionId && m.method === method) fn(m.params);
    });
    // A tap in the middle of the element, as a finger does it.
    page.tap = async (selector) => {
      await page.touchStart(selector);
      await page.touchEnd();
    };
    // A finger held on the element for ms.
    page.hold = async (selector, ms) => {
      await page.touchStart(selector);
      await new Promise((r) => setTimeout(r, ms));
      await page.touchEnd();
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
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // the group has ended already
    }
    await exited;
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  }

  return { newPage, close };
}

module.exports = { CHROMIUM, launchChromium };

'use strict';

// The page's link, loaded from its own file into a window whose clock
// moves only when the test says, with a socket that keeps what is sent; and
// what a phone sent, measured against the server's own budget.

const fs = require('fs');
const path = require('path');
const vm = require('vm');
const s = require('./support');

const APP = path.dirname(s.SERVER);
const { createBudget, FRAMES_PER_SECOND } = require(path.join(APP, 'lib', 'phone-budget.js'));

// link.js in a window with a clock of the test's and a socket that keeps
// what is sent; tick(ms) moves the clock on, running the timers due.
function loadLink() {
  const sockets = [];
  const clock = { at: 0, timers: new Map(), next: 1 };
  const handlers = {};
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 1; this.sent = []; this.times = []; sockets.push(this); }
    send(text) {
      this.sent.push(JSON.parse(text));
      this.times.push(clock.at);
    }
    close() { this.readyState = 3; }
  }
  FakeSocket.OPEN = 1;
  const window = {
    location: { host: '10.0.0.1:8080' },
    performance: { timeOrigin: 1000000, now: () => clock.at },
    WebSocket: FakeSocket,
    setTimeout: (fn, ms) => {
      clock.timers.set(clock.next, { fn, due: clock.at + Math.max(0, ms || 0) });
      return clock.next++;
    },
    clearTimeout: (id) => clock.timers.delete(id),
    setInterval: () => 0,
    addEventListener: (type, fn) => (handlers[type] || (handlers[type] = [])).push(fn),
    document: { addEventListener() {}, visibilityState: 'visible' },
    JSON,
    Math,
  };
  window.window = window;
  window.Vesk = {
    limits: { link: s.LIMITS.link, budget: s.LIMITS.budget, close: s.LIMITS.close },
    pairing: {
      key: () => 'ab'.repeat(32),
      onKey() {},
      handshake: () => ({ answer: (m) => (m.type === 'hello' ? { type: 'proof' } : null), verify: (m) => m.type === 'proof' }),
    },
  };
  vm.createContext(window);
  for (const file of ['pace.js', 'link.js']) {
    vm.runInContext(fs.readFileSync(path.join(APP, 'page', file), 'utf8'), window, { filename: file });
  }
  const link = window.Vesk.link;
  link.start();
  const socket = sockets[0];
  const hear = (m) => socket.onmessage({ data: JSON.stringify(m) });
  hear({ type: 'hello', nonce: 'x' });
  hear({ type: 'proof', proof: 'y' });
  const tick = (ms) => {
    const until = clock.at + ms;
    for (;;) {
      const due = [...clock.timers].filter(([, t]) => t.due <= until).sort((a, b) => a[1].due - b[1].due)[0];
      if (!due) break;
      clock.timers.delete(due[0]);
      clock.at = Math.max(clock.at, due[1].due);
      due[1].fn();
    }
    clock.at = until;
  };
  // What the browser tells the window, such as 'offline'.
  const fire = (type) => (handlers[type] || []).forEach((fn) => fn({ type }));
  return { link, socket, hear, tick, fire };
}

// The frames sent at `times` (ms), against the server's own budget from
// full: the most over it ever was (0: never), and the most frames in any
// one second.
function measure(times) {
  let at = times[0];
  const budget = createBudget({ now: () => at });
  let over = 0;
  let peak = 0;
  times.forEach((t, i) => {
    at = t;
    over = Math.max(over, budget.spend(1, 64));
    let first = i;
    while (first > 0 && times[first - 1] > t - 1000) first -= 1;
    peak = Math.max(peak, i - first + 1);
  });
  return { over, peak };
}

module.exports = { loadLink, measure, FRAMES_PER_SECOND };

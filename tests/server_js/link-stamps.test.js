'use strict';

// The page's link, loaded from its own file into a window whose clock
// stands still: what it stamps its messages with, and what an answer to
// them settles.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const s = require('./support');

const APP = path.dirname(s.SERVER);

// link.js in a window with a frozen clock and a socket that keeps what is sent.
function loadLink() {
  const sockets = [];
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 1; this.sent = []; sockets.push(this); }
    send(text) { this.sent.push(JSON.parse(text)); }
    close() { this.readyState = 3; }
  }
  FakeSocket.OPEN = 1;
  const window = {
    location: { host: '10.0.0.1:8080' },
    performance: { timeOrigin: 1000000, now: () => 0 },
    WebSocket: FakeSocket,
    setTimeout: () => 0,
    clearTimeout() {},
    setInterval: () => 0,
    addEventListener() {},
    document: { addEventListener() {}, visibilityState: 'visible' },
    JSON,
    Math,
  };
  window.window = window;
  window.Vesk = {
    limits: { link: s.LIMITS.link, close: s.LIMITS.close },
    pairing: {
      key: () => 'ab'.repeat(32),
      onKey() {},
      handshake: () => ({ answer: (m) => (m.type === 'hello' ? { type: 'proof' } : null), verify: (m) => m.type === 'proof' }),
    },
  };
  vm.createContext(window);
  vm.runInContext(fs.readFileSync(path.join(APP, 'page', 'link.js'), 'utf8'), window, { filename: 'link.js' });
  const link = window.Vesk.link;
  link.start();
  const socket = sockets[0];
  const hear = (m) => socket.onmessage({ data: JSON.stringify(m) });
  hear({ type: 'hello', nonce: 'x' });
  hear({ type: 'proof', proof: 'y' });
  return { link, socket, hear };
}

describe("the page's link stamps", () => {
  it('gives each message a time of its own, so a heartbeat just before a command settles nothing of it', () => {
    const { link, socket, hear } = loadLink();
    assert.equal(link.status(), 'open');
    const beat = socket.sent.at(-1);
    assert.equal(beat.type, 'heartbeat');
    assert.equal(link.send({ type: 'play' }), true);
    const command = socket.sent.at(-2);
    assert.equal(command.type, 'play');
    assert.ok(command.t > beat.t, `${command.t} after ${beat.t}, in the same millisecond`);
    assert.equal(socket.sent.at(-1).t, command.t, 'the heartbeat that follows the command is its own');
    // The answer to the earlier heartbeat, then the command's drop: the
    // drop is still told.
    const drops = [];
    link.on('dropped', (m) => drops.push(m));
    hear({ type: 'heartbeat', t: beat.t });
    hear({ type: 'dropped', command: 'play', t: command.t, reason: 'late' });
    assert.deepEqual(drops.map((m) => m.t), [command.t]);
  });
});

'use strict';

// What a connection may hold: the time it has for its request head, the
// bodies nobody asked for, and how many connections one peer, and the
// network as a whole, may keep open. This machine's own are never counted.

const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const net = require('net');
const s = require('./support');

// A raw connection, with whatever the server sent and when it hung up.
function open({ host = '127.0.0.1', localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port: s.PORT, host, localAddress });
    socket.received = '';
    socket.ended = new Promise((done) => socket.once('close', () => done(performance.now())));
    socket.on('data', (d) => { socket.received += d.toString('latin1'); });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

const isOpen = (socket, ms) => Promise.race([socket.ended.then(() => false), s.sleep(ms).then(() => true)]);

describe('what a connection may hold', () => {
  const run = s.serverEachTest();

  it('closes a socket that sends no whole request head in time, and only that one', async () => {
    await run.start(s.withServerOptions({ headTimeoutMs: 400 }));
    const started = performance.now();
    const silent = await open();
    const half = await open();
    half.write(`GET /status HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\n`);
    const dribbling = await open();
    const dribble = setInterval(() => dribbling.write('X'), 50);
    dribbling.write(`GET /status HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\nX-Slow: `);
    // A phone is past its head: it stays, and hears the server.
    const phone = await run.phone();
    await phone.nextMessage();
    try {
      for (const [name, socket] of [['silent', silent], ['half a head', half], ['a head sent byte by byte', dribbling]]) {
        const closed = await s.withTimeout(socket.ended, 3000, `${name} to be closed`);
        assert.ok(closed - started >= 350, `${name} closed after ${closed - started} ms`);
        assert.doesNotMatch(socket.received, /^HTTP\/1\.1 200/, name);
      }
    } finally {
      clearInterval(dribble);
    }
    assert.equal(phone.readyState, s.WebSocket.OPEN);
    assert.equal((await s.status()).phones, 1);
  });

  it('refuses a body unread and closes its connection, however slowly it comes', async () => {
    const server = await run.start();
    const cases = [
      ['a length', 'GET /status', 'Content-Length: 1000000\r\n'],
      ['chunks', 'GET /status', 'Transfer-Encoding: chunked\r\n'],
      ['a body to /quit', 'GET /quit', 'Content-Length: 10\r\n'],
      ['a body on a page', 'POST /', 'Content-Length: 5\r\n'],
    ];
    for (const [name, line, header] of cases) {
      const socket = await open();
      socket.write(`${line} HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\n${header}\r\nx`);
      await s.withTimeout(socket.ended, 2000, `${name}: the connection to close`);
      assert.match(socket.received, /^HTTP\/1\.1 413 /, name);
    }
    assert.ok(s.running(server));
  });
});

// Extra addresses on this namespace's loopback interface stand in for peers
// on the Wi-Fi: the server sees them as they are, not as loopback.
const PEER = (n) => `10.77.0.${n}`;
const SERVER_ADDRESS = PEER(1);
function peersRefused() {
  const r = spawnSync('ip', ['addr', 'add', `${PEER(0)}/24`, 'dev', 'lo'], { encoding: 'utf8' });
  if (r.status === 0 || /File exists/.test(r.stderr)) return null;
  return `no addresses to add here: ${r.stderr.trim() || r.error}`;
}

describe('connections from the network', () => {
  const run = s.serverEachTest();
  let refused = null;
  before(() => { refused = peersRefused(); });

  it('are capped per peer and in all, and this machine still gets in', async (t) => {
    if (refused) return t.skip(refused);
    await run.start();
    const held = [];
    const openFrom = async (peer, count) => {
      const sockets = await Promise.all(Array.from({ length: count }, () => open({ host: SERVER_ADDRESS, localAddress: peer })));
      held.push(...sockets);
      return sockets;
    };
    try {
      // 32 from one peer stay; the next is closed at once, unanswered.
      const first = await openFrom(PEER(2), 32);
      const [over] = await openFrom(PEER(2), 1);
      await s.withTimeout(over.ended, 1000, 'a peer\'s 33rd connection to be closed');
      assert.equal(over.received, '');
      // Loopback is not counted: far more than 32 at once still get answers.
      const local = await Promise.all(Array.from({ length: 40 }, () => s.get('/status')));
      assert.ok(local.every((r) => r.status === 200));
      // Seven more peers fill the 256 in all; a ninth gets none.
      for (let n = 3; n <= 9; n += 1) await openFrom(PEER(n), 32);
      const [tenth] = await openFrom(PEER(10), 1);
      await s.withTimeout(tenth.ended, 1000, 'a connection past the 256 to be closed');
      // Everything counted is still open, and this machine still gets in.
      assert.ok(await isOpen(first[0], 200));
      assert.equal((await s.status()).phones, 0);
      // A place that frees up is taken again.
      first[0].destroy();
      await first[0].ended;
      await s.sleep(100);
      const [again] = await openFrom(PEER(10), 1);
      assert.ok(await isOpen(again, 300), 'a freed place taken again');
    } finally {
      for (const socket of held) socket.destroy();
    }
  });
});

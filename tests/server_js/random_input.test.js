'use strict';

// Random HTTP requests, WebSocket frames and OSC datagrams thrown at the real
// server. Whatever arrives, the server stays up, never answers 5xx, /status
// stays a valid reply, phones only ever read valid state, and nothing reaches
// the remote script's port (UDP 7600) that is not one of its commands.
// VESK_RANDOM_SEED repeats a failing run; the seed is printed on failure.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const dgram = require('dgram');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const s = require('./support');

const { min: TEMPO_MIN, max: TEMPO_MAX } = s.LIMITS.tempo;

const SEED = Number(process.env.VESK_RANDOM_SEED || 20261216);
const SCRIPT_PORT = 7600;

// mulberry32: small, fast and the same on every machine.
function randomSource(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  const bytes = (n) => Buffer.from(Array.from({ length: n }, () => int(256)));
  return { next, int, pick, bytes };
}

function oscString(text) {
  const raw = Buffer.from(text, 'latin1');
  return Buffer.concat([raw, Buffer.alloc(4 - (raw.length % 4))]);
}

function osc(address, tags = '', args = []) {
  return Buffer.concat([oscString(address), oscString(',' + tags), ...args]);
}

function int32(v) {
  const b = Buffer.alloc(4);
  b.writeInt32BE(v | 0);
  return b;
}

function float32(v) {
  const b = Buffer.alloc(4);
  b.writeFloatBE(v);
  return b;
}

// The commands the remote script takes, as the agreed wire format has them.
function isScriptCommand(msg) {
  const same = (m) => msg.equals(m);
  if (same(osc('/vesk/play')) || same(osc('/vesk/stop'))) return true;
  if (msg.length === 20 && msg.subarray(0, 16).equals(osc('/vesk/tempo', 'f'))) {
    const bpm = msg.readFloatBE(16);
    return Number.isFinite(bpm) && bpm >= TEMPO_MIN && bpm <= TEMPO_MAX;
  }
  if (msg.length === 24 && msg.subarray(0, 20).equals(osc('/vesk/metronome', 'i'))) {
    const on = msg.readInt32BE(20);
    return on === 0 || on === 1;
  }
  return SESSION_COMMANDS.some(([address, count, switched]) => {
    const head = osc(address, 'i'.repeat(count), new Array(count).fill(0)).subarray(0, msg.length - 4 * count);
    if (msg.length !== head.length + 4 * count || !msg.subarray(0, head.length).equals(head)) return false;
    const args = Array.from({ length: count }, (_, i) => msg.readInt32BE(head.length + 4 * i));
    return args.every((a, i) => a >= 0 && (!switched || i < count - 1 || a <= 1));
  });
}

// The session's commands to the script, and the server's request for the
// whole set: [address, int32 arguments, last one 0 or 1].
const SESSION_COMMANDS = [
  ['/vesk/sync', 0, false], ['/vesk/stopall', 0, false], ['/vesk/undo', 0, false],
  ['/vesk/scene/fire', 1, false], ['/vesk/track/stop', 1, false], ['/vesk/record', 1, true],
  ['/vesk/clip/fire', 2, false], ['/vesk/clip/stop', 2, false],
  ['/vesk/mute', 2, true], ['/vesk/solo', 2, true], ['/vesk/arm', 2, true],
];

function isStateMessage(text) {
  let m;
  try {
    m = JSON.parse(text);
  } catch {
    return false;
  }
  if (m === null || typeof m !== 'object') return false;
  if (m.type !== 'state') return true; // a kind this test does not know of
  const boolOrNull = (v) => v === null || v === undefined || typeof v === 'boolean';
  return typeof m.live === 'boolean' && boolOrNull(m.playing) && boolOrNull(m.metronome) &&
    (m.tempo === null || m.tempo === undefined || (Number.isFinite(m.tempo) && m.tempo >= TEMPO_MIN && m.tempo <= TEMPO_MAX));
}

// Datagrams near the real ones and far from them.
function randomDatagram(r) {
  const valid = [
    s.LIVE_REPORT,
    osc('/vesk/state', 'ifi', [int32(1), float32(120), int32(0)]),
    osc('/vesk/play'),
    osc('/vesk/tempo', 'f', [float32(128.5)]),
    osc('/vesk/metronome', 'i', [int32(1)]),
    osc('/vesk/dev/reload'),
  ];
  const base = Buffer.from(r.pick(valid));
  switch (r.int(6)) {
    case 0: // flip bytes
      for (let k = 1 + r.int(3); k > 0; k--) base[r.int(base.length)] = r.int(256);
      return base;
    case 1: // cut short or run on
      return r.int(2) ? base.subarray(0, r.int(base.length)) : Buffer.concat([base, r.bytes(1 + r.int(8))]);
    case 2: // a state with extreme numbers
      return osc('/vesk/state', 'ifi', [int32(r.pick([0, 1, 2, -1, 0x7fffffff])),
        float32(r.pick([NaN, Infinity, -Infinity, 0, -5, 19.99, 20, 999, 999.01, 1e30, 3.4e38])),
        int32(r.pick([0, 1, 7, -2147483648]))]);
    case 3: // wrong type tags
      return osc('/vesk/state', r.pick(['', 'i', 'fff', 'iii', 'ifis', 'sss']), [r.bytes(4 * r.int(5))]);
    case 4:
      return r.bytes(r.int(64));
    default:
      return base;
  }
}

function randomJson(r, depth = 0) {
  switch (r.int(depth > 2 ? 5 : 7)) {
    case 0: return null;
    case 1: return r.int(2) === 1;
    case 2: return r.pick([0, 1, -1, 19.999, 20, 120, 999, 999.5, 1e308, -0, 0.1, 2 ** 53 + 1]);
    case 3: return r.pick(['', 'play', 'stop', 'tempo', 'metronome', 'state', '\u0000', 'x'.repeat(r.int(300))]);
    case 4: return r.pick(['NaN', 'Infinity', '120', 'true']);
    case 5: return Array.from({ length: r.int(4) }, () => randomJson(r, depth + 1));
    default: {
      const o = {};
      for (let k = r.int(4); k > 0; k--) o[r.pick(['type', 'bpm', 'on', '__proto__', 'constructor', 'x'])] = randomJson(r, depth + 1);
      return o;
    }
  }
}

function randomPhoneMessage(r) {
  switch (r.int(5)) {
    case 0:
      return JSON.stringify({ type: r.pick(['play', 'stop']) });
    case 1:
      return JSON.stringify({ type: 'tempo', bpm: randomJson(r) });
    case 2:
      return JSON.stringify({ type: 'metronome', on: randomJson(r) });
    case 3:
      return JSON.stringify(randomJson(r));
    default: {
      const text = JSON.stringify({ type: r.pick(['tempo', 'play', 'metronome']), bpm: 120, on: true });
      const cut = r.int(text.length);
      return r.int(2) ? text.slice(0, cut) : r.bytes(r.int(40));
    }
  }
}

function randomRequest(r) {
  const method = r.pick(['GET', 'GET', 'GET', 'POST', 'PUT', 'HEAD', 'OPTIONS', 'DELETE', 'TRACE', 'G\u00c9T', 'get', '']);
  const target = r.pick(['/status', '/connect', '/', '/phone', '/status?x=1', '/%00', '/..%2f..', '*',
    `http://127.0.0.1:${s.PORT}/status`, '/' + 'a'.repeat(r.int(3000)), '/st\u00e4tus', '/status#f']);
  const version = r.pick(['HTTP/1.1', 'HTTP/1.0', 'HTTP/2.0', 'HTTP/1.1', '', 'HTTP/9']);
  const headers = [];
  for (let k = r.int(5); k > 0; k--) {
    headers.push(r.pick([
      'Host: 127.0.0.1', 'Host: evil.example', `Host: [::1]:${s.PORT}`, 'Host:', 'Origin: http://a.example',
      'Sec-Fetch-Site: cross-site', 'Content-Length: 5', 'Content-Length: -1', 'Content-Length: 99999999999',
      'Transfer-Encoding: chunked', 'Upgrade: websocket', 'Connection: Upgrade', 'Sec-WebSocket-Version: 13',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Expect: 100-continue', 'X: ' + 'y'.repeat(r.int(9000)),
    ]));
  }
  let text = `${method} ${target} ${version}\r\n${headers.join('\r\n')}\r\n\r\n`;
  let bytes = Buffer.from(text, 'latin1');
  if (r.int(4) === 0) bytes = Buffer.concat([bytes, r.bytes(r.int(64))]);
  if (r.int(5) === 0) bytes = bytes.subarray(0, r.int(bytes.length));
  if (r.int(6) === 0) bytes = r.bytes(1 + r.int(200));
  return bytes;
}

// Writes the bytes, closes the sending half and reads what comes back.
function exchange(bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port: s.PORT, host: '127.0.0.1' });
    const chunks = [];
    const timer = setTimeout(() => {
      socket.destroy();
      resolve(Buffer.concat(chunks));
    }, 3000);
    socket.on('connect', () => socket.end(bytes));
    socket.on('data', (d) => chunks.push(d));
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(Buffer.concat(chunks));
    });
    socket.on('error', (e) => {
      clearTimeout(timer);
      if (e.code === 'ECONNRESET' || e.code === 'EPIPE') resolve(Buffer.concat(chunks));
      else reject(e);
    });
  });
}

// A WebSocket frame from the client side, masked unless asked not to be.
function frame(r, opcode, payload, { fin = true, masked = true, length } = {}) {
  const n = length ?? payload.length;
  const head = [(fin ? 0x80 : 0) | opcode];
  const maskBit = masked ? 0x80 : 0;
  if (n < 126) head.push(maskBit | n);
  else if (n < 65536) head.push(maskBit | 126, n >> 8, n & 255);
  else head.push(maskBit | 127, 0, 0, 0, 0, (n >>> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255);
  if (!masked) return Buffer.concat([Buffer.from(head), payload]);
  const mask = r.bytes(4);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
  return Buffer.concat([Buffer.from(head), mask, body]);
}

const keyOf = (home) => fs.readFileSync(s.keyFile(home), 'utf8').trim();

describe('random input', () => {
  const r = randomSource(SEED);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-random-'));
  let server;
  let script;
  const forwarded = [];

  async function checkStatus(what) {
    assert.ok(s.running(server), `the server ended after ${what}: ${server.output}`);
    const res = await s.get('/status');
    assert.equal(res.status, 200, what);
    const body = JSON.parse(res.body);
    assert.equal(typeof body.live, 'boolean', what);
    assert.ok(Number.isInteger(body.phones) && body.phones >= 0, `${what}: ${res.body}`);
    const wrong = forwarded.filter((m) => !isScriptCommand(m));
    assert.deepEqual(wrong.map((m) => m.toString('hex')), [], `${what}: forwarded to UDP ${SCRIPT_PORT}`);
    return body;
  }

  before(async () => {
    script = dgram.createSocket('udp4');
    script.on('message', (m) => forwarded.push(m));
    await new Promise((resolve, reject) => {
      script.once('error', reject);
      script.bind(SCRIPT_PORT, '127.0.0.1', resolve);
    });
    server = await s.startServer({ env: { HOME: home } });
  });

  after(async () => {
    await s.stopServer(server);
    script.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  const seeded = (fn) => async (t) => {
    try {
      await fn(t);
    } catch (error) {
      error.message = `${error.message}\n(repeat with VESK_RANDOM_SEED=${SEED})`;
      throw error;
    }
  };

  it('answers 4000 random HTTP requests without a 5xx', seeded(async () => {
    const total = 4000;
    const parallel = 16;
    for (let done = 0; done < total; done += parallel) {
      const batch = Array.from({ length: parallel }, () => randomRequest(r));
      const answers = await Promise.all(batch.map(exchange));
      answers.forEach((answer, i) => {
        const line = answer.toString('latin1').split('\r\n', 1)[0];
        const code = /^HTTP\/1\.[01] (\d{3})/.exec(line);
        assert.ok(!code || code[1][0] !== '5', `${line} for ${JSON.stringify(batch[i].toString('latin1').slice(0, 200))}`);
      });
      if (done % 800 === 0) await checkStatus(`request ${done}`);
    }
    await checkStatus('the requests');
  }));

  it('takes 4000 random OSC datagrams on its port and stays a valid status', seeded(async () => {
    const sender = dgram.createSocket('udp4');
    await new Promise((resolve) => sender.bind(0, '127.0.0.1', resolve));
    const phone = await s.connectPhone({ key: keyOf(home) });
    const states = [];
    phone.on('message', (m) => states.push(m.toString()));
    try {
      for (let k = 0; k < 4000; k++) {
        await new Promise((resolve) => sender.send(randomDatagram(r), s.PORT, '127.0.0.1', () => resolve()));
        if (k % 500 === 0) await checkStatus(`datagram ${k}`);
      }
      await checkStatus('the datagrams');
      const bad = states.filter((m) => !isStateMessage(m));
      assert.deepEqual(bad, [], 'a phone read an invalid state');
    } finally {
      sender.close();
      phone.terminate();
    }
  }));

  it('takes 2000 random phone messages and 100 broken connections', seeded(async () => {
    const key = keyOf(home);
    let phone = await s.connectPhone({ key });
    const states = [];
    const listen = (ws) => ws.on('message', (m) => states.push(m.toString()));
    listen(phone);
    for (let k = 0; k < 2000; k++) {
      if (phone.readyState !== s.WebSocket.OPEN) {
        phone.terminate();
        phone = await s.connectPhone({ key });
        listen(phone);
      }
      const message = randomPhoneMessage(r);
      await new Promise((resolve) => phone.send(message, () => resolve()));
      if (k % 400 === 0) await checkStatus(`phone message ${k}`);
    }
    phone.terminate();

    // Frames no WebSocket client would send, straight on the socket.
    for (let k = 0; k < 100; k++) {
      const nonce = crypto.randomBytes(16).toString('base64');
      const handshake = `GET /phone HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Key: ${nonce}\r\nSec-WebSocket-Version: 13\r\n\r\n`;
      const payload = Buffer.from(randomPhoneMessage(r));
      const frames = r.pick([
        () => frame(r, 0x1, payload, { masked: false }),
        () => frame(r, r.pick([0x3, 0x4, 0x7, 0xb, 0xf]), payload),
        () => frame(r, 0x1, payload, { length: 2 ** 31 }),
        () => frame(r, 0x9, r.bytes(200)),
        () => Buffer.concat([frame(r, 0x1, payload, { fin: false }), frame(r, 0x1, payload)]),
        () => frame(r, 0x1, Buffer.from([0xc3, 0x28, 0xff])),
        () => frame(r, 0x8, r.bytes(r.int(3))),
        () => r.bytes(1 + r.int(30)),
      ])();
      const answer = await exchange(Buffer.concat([Buffer.from(handshake, 'latin1'), frames]));
      const line = answer.toString('latin1').split('\r\n', 1)[0];
      assert.ok(!/^HTTP\/1\.[01] 5/.test(line), line);
    }
    await s.waitFor(async () => (await checkStatus('the broken connections')).phones === 0, 3000,
      'every phone to be gone');
    const bad = states.filter((m) => !isStateMessage(m));
    assert.deepEqual(bad, [], 'a phone read an invalid state');
  }));
});

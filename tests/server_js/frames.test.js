'use strict';

// The server's WebSocket end byte by byte: a raw socket stands in for a
// phone, so it can send what no well-behaved client library would.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const s = require('./support');

const { osc, scriptListener } = s;

// One frame as a client sends it. `length` overrides the length field (the
// payload that follows is whatever was given), `wide` forces the 16-bit or
// 64-bit length form, `mask: false` leaves it unmasked.
function frame(opcode, payload = Buffer.alloc(0), { fin = true, rsv = 0, mask = true, length, wide } = {}) {
  const body = Buffer.from(payload);
  const n = length === undefined ? body.length : length;
  const form = wide || (n < 126 ? 7 : n < 0x10000 ? 16 : 64);
  const head = [(fin ? 0x80 : 0) | (rsv << 4) | opcode];
  const m = mask ? 0x80 : 0;
  if (form === 7) head.push(m | n);
  else if (form === 16) head.push(m | 126, (n >> 8) & 0xff, n & 0xff);
  else {
    const big = Buffer.alloc(8);
    big.writeBigUInt64BE(BigInt(n));
    head.push(m | 127, ...big);
  }
  if (!mask) return Buffer.concat([Buffer.from(head), body]);
  const key = crypto.randomBytes(4);
  const masked = Buffer.from(body.map((b, i) => b ^ key[i % 4]));
  return Buffer.concat([Buffer.from(head), key, masked]);
}

const text = (t, options) => frame(0x1, Buffer.from(t, 'utf8'), options);
const closeWith = (code, reason = Buffer.alloc(0)) => {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(code);
  return frame(0x8, Buffer.concat([b, reason]));
};

// The server's unmasked frames, in order, from everything it sent.
function serverFrames(bytes) {
  const frames = [];
  let at = 0;
  while (at + 2 <= bytes.length) {
    assert.equal(bytes[at + 1] & 0x80, 0, 'a server frame is never masked');
    let n = bytes[at + 1] & 0x7f;
    let start = at + 2;
    if (n === 126) {
      n = bytes.readUInt16BE(at + 2);
      start = at + 4;
    }
    frames.push({ opcode: bytes[at] & 0x0f, payload: bytes.subarray(start, start + n), length: n });
    at = start + n;
  }
  return frames;
}

// Whether the bytes hold n whole server frames.
const wholeFrames = (bytes, n) => {
  const frames = serverFrames(bytes);
  return frames.length >= n && frames.slice(0, n).every((f) => f.payload.length === f.length);
};

// A paired phone over a raw socket: the opening and pairing handshakes, then
// everything the server sends after them until it hangs up.
// localAddress: where the phone connects from; phones at once come from
// addresses of their own, as phones on the Wi-Fi do.
function rawPhone(key, localAddress = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port: s.PORT, host: '127.0.0.1', localAddress });
    const nonce = crypto.randomBytes(16).toString('base64');
    const phoneNonce = crypto.randomBytes(32).toString('hex');
    let received = Buffer.alloc(0);
    let opened = false;
    let proved = false;
    let paired = false;
    const ended = new Promise((done) => socket.once('close', () => done(received)));
    socket.on('error', () => {});
    socket.on('data', (d) => {
      received = Buffer.concat([received, d]);
      if (paired) return;
      if (!opened) {
        const end = received.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = received.subarray(0, end).toString('latin1');
        received = received.subarray(end + 4);
        opened = true;
        if (!head.startsWith('HTTP/1.1 101')) return reject(new Error(head.split('\r\n')[0]));
        const accept = /\r\nsec-websocket-accept: *(\S+)/i.exec(head)[1];
        const expected = crypto.createHash('sha1').update(nonce + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        assert.equal(accept, expected);
        assert.doesNotMatch(head, /sec-websocket-(extensions|protocol)/i);
      }
      if (!proved && wholeFrames(received, 1)) {
        const hello = JSON.parse(serverFrames(received)[0].payload);
        socket.write(text(JSON.stringify({ type: 'proof', nonce: phoneNonce, proof: s.phoneProof(key, hello.nonce, phoneNonce) })));
        proved = true;
      }
      if (!wholeFrames(received, 2)) return;
      const [hello, answer] = serverFrames(received).map((f) => JSON.parse(f.payload));
      assert.deepEqual(answer, { type: 'proof', proof: s.macProof(key, hello.nonce, phoneNonce) });
      paired = true;
      const after = (bytes) => serverFrames(bytes).slice(2);
      resolve({
        send: (bytes) => socket.write(bytes),
        sent: () => after(received),
        // Everything the server sent, once it has closed the connection.
        ended: () => ended.then(after),
        destroy: () => socket.destroy(),
        // Writes `bytes` over and over, as fast as the server takes them, until
        // it hangs up; resolves how many bytes went out.
        flood: (bytes) => new Promise((done) => {
          let written = 0;
          const more = () => {
            while (!socket.destroyed && socket.writable) {
              written += bytes.length;
              if (!socket.write(bytes)) return socket.once('drain', more);
            }
            return undefined;
          };
          socket.once('close', () => done(written));
          more();
        }),
      });
    });
    socket.write(`GET /phone HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\nUpgrade: websocket\r\n` +
      `Connection: Upgrade\r\nSec-WebSocket-Key: ${nonce}\r\nSec-WebSocket-Version: 13\r\n` +
      'Sec-WebSocket-Extensions: permessage-deflate\r\nSec-WebSocket-Protocol: chat, superchat\r\n\r\n');
  });
}

const closeCode = (f) => (f.payload.length >= 2 ? f.payload.readUInt16BE(0) : null);

describe('the WebSocket end', () => {
  let server;
  let script;
  before(async () => {
    server = await s.startServer();
    script = await scriptListener();
  });
  after(async () => {
    script.close();
    await s.stopServer(server);
  });

  it('fails a connection that breaks the protocol with the status it names, and stays up', async () => {
    const utf8 = (hex) => frame(0x1, Buffer.from(hex, 'hex'));
    const cases = [
      ['an unmasked frame', [text('{"type":"stop"}', { mask: false })], 1002],
      ['RSV1 set (no extension was agreed)', [text('{"type":"stop"}', { rsv: 4 })], 1002],
      ['RSV2 set', [text('{"type":"stop"}', { rsv: 2 })], 1002],
      ['RSV3 set', [text('{"type":"stop"}', { rsv: 1 })], 1002],
      ['reserved data opcode 0x3', [frame(0x3, 'x')], 1002],
      ['reserved data opcode 0x7', [frame(0x7, 'x')], 1002],
      ['reserved control opcode 0xB', [frame(0xb)], 1002],
      ['reserved control opcode 0xF', [frame(0xf)], 1002],
      ['a ping of 126 bytes', [frame(0x9, Buffer.alloc(126))], 1002],
      ['a close of 126 bytes', [frame(0x8, Buffer.concat([Buffer.from([3, 232]), Buffer.alloc(124)]))], 1002],
      ['a fragmented ping', [frame(0x9, 'a', { fin: false })], 1002],
      ['a fragmented close', [frame(0x8, Buffer.from([3, 232]), { fin: false })], 1002],
      ['a continuation with nothing to continue', [frame(0x0, 'x')], 1002],
      ['a new message inside a fragmented one', [text('{"type"', { fin: false }), text(':"stop"}')], 1002],
      ['a 64-bit length with its top bit set', [frame(0x1, '', { length: 2n ** 63n })], 1009],
      // The cap is read from the header: the payload never has to arrive.
      ['a declared length one byte over the cap', [frame(0x1, '', { length: 4097 })], 1009],
      ['a declared length of 4 GiB', [frame(0x1, '', { length: 2 ** 32 })], 1009],
      ['fragments over the cap together', [text('x'.repeat(3000), { fin: false }), frame(0x0, 'x'.repeat(1097))], 1009],
      ['a byte that is never UTF-8', [utf8('ff')], 1007],
      ['an overlong encoding', [utf8('c0af')], 1007],
      ['a UTF-16 surrogate', [utf8('eda080')], 1007],
      ['a character cut off at the end', [text('{"type":"', { fin: false }), frame(0x0, Buffer.from('e282', 'hex'))], 1007],
      ['a close with a one-byte body', [frame(0x8, Buffer.from([3]))], 1002],
      ['a close with code 1005, for reports only', [closeWith(1005)], 1002],
      ['a close with code 999', [closeWith(999)], 1002],
      ['a close with unassigned code 2000', [closeWith(2000)], 1002],
      ['a close with a reason that is not UTF-8', [closeWith(1000, Buffer.from('ff', 'hex'))], 1007],
    ];
    for (const [name, frames, code] of cases) {
      const phone = await rawPhone(server.key);
      // Byte by byte for some, so a frame split anywhere is read the same.
      const bytes = Buffer.concat(frames);
      if (bytes.length < 64) for (const b of bytes) phone.send(Buffer.from([b]));
      else phone.send(bytes);
      const sent = await phone.ended();
      const last = sent[sent.length - 1];
      assert.equal(last.opcode, 0x8, name);
      assert.equal(closeCode(last), code, name);
    }
    await s.waitFor(async () => (await s.status()).phones === 0, 2000, 'every failed phone dropped');
    // Nothing that broke the protocol reached the script: the first datagram
    // there is the next good phone's.
    const good = await rawPhone(server.key);
    good.send(text('{"type":"play"}'));
    assert.deepEqual((await script.next()).msg, osc('/vesk/play'));
    good.destroy();
    assert.ok(s.running(server));
    assert.equal(server.output, '');
  });

  it('joins fragments, answers pings among them and echoes a close', async () => {
    const phone = await rawPhone(server.key);
    const cases = [
      ['one frame', [text('{"type":"play"}')], osc('/vesk/play')],
      ['three fragments with a ping between', [
        text('{"type":', { fin: false }), frame(0x9, 'between'), frame(0x0, '"tempo","bpm"', { fin: false }),
        frame(0x0, ':128.5}')], osc('/vesk/tempo', 'f', [128.5])],
      ['an empty first fragment', [text('', { fin: false }), frame(0x0, '{"type":"stop"}')], osc('/vesk/stop')],
      ['the largest message allowed, then a command', [
        text(' '.repeat(4096 - 15) + '{"type":"stop"}')], osc('/vesk/stop')],
      // Longer than needed, but the length all the same.
      ['a 16-bit length for a short payload', [text('{"type":"play"}', { wide: 16 })], osc('/vesk/play')],
      ['a 64-bit length for a short payload', [text('{"type":"stop"}', { wide: 64 })], osc('/vesk/stop')],
    ];
    for (const [name, frames, datagram] of cases) {
      phone.send(Buffer.concat(frames));
      assert.deepEqual((await script.next().catch((e) => { throw new Error(`${name}: ${e.message}`); })).msg, datagram, name);
    }
    // A character cut in two by a fragment boundary is whole in the message:
    // no command, but no failure either.
    const split = Buffer.from('"\u00e9"', 'utf8');
    phone.send(Buffer.concat([text('[', { fin: false }), frame(0x0, split.subarray(0, 2), { fin: false }),
      frame(0x0, Buffer.concat([split.subarray(2), Buffer.from(']')]))]));
    phone.send(closeWith(4000, Buffer.from('bye \u00e9', 'utf8')));
    const sent = await phone.ended();
    const pongs = sent.filter((f) => f.opcode === 0xa);
    assert.deepEqual(pongs.map((f) => f.payload.toString()), ['between']);
    const last = sent[sent.length - 1];
    assert.equal(last.opcode, 0x8);
    assert.equal(closeCode(last), 4000);
    assert.equal(sent.filter((f) => f.opcode === 0x8).length, 1);
    await s.waitFor(async () => (await s.status()).phones === 0, 2000, 'the phone dropped');
  });

  it('answers an empty close with an empty close', async () => {
    const phone = await rawPhone(server.key);
    phone.send(frame(0x8));
    const sent = await phone.ended();
    const last = sent[sent.length - 1];
    assert.equal(last.opcode, 0x8);
    assert.equal(last.payload.length, 0);
  });

  it('refuses a malformed opening handshake before it upgrades', async () => {
    const ask = (headers, method = 'GET') => s.raw(`${method} /phone HTTP/1.1\r\nHost: 127.0.0.1:${s.PORT}\r\n${headers}\r\n`);
    const nonce = crypto.randomBytes(16).toString('base64');
    const good = { upgrade: 'Upgrade: websocket', connection: 'Connection: Upgrade', key: `Sec-WebSocket-Key: ${nonce}`, version: 'Sec-WebSocket-Version: 13' };
    const cases = [
      ['no Sec-WebSocket-Key', { key: '' }, 400],
      ['a key of 15 bytes', { key: `Sec-WebSocket-Key: ${crypto.randomBytes(15).toString('base64')}` }, 400],
      ['a key of 17 bytes', { key: `Sec-WebSocket-Key: ${crypto.randomBytes(17).toString('base64')}` }, 400],
      ['a key that is not base64', { key: 'Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!==' }, 400],
      ['Upgrade other than websocket', { upgrade: 'Upgrade: h2c' }, 400],
      ['version 8', { version: 'Sec-WebSocket-Version: 8' }, 426],
      ['no version', { version: '' }, 426],
      ['a method other than GET', {}, 405, 'PUT'],
    ];
    for (const [name, change, status, method] of cases) {
      const headers = Object.values({ ...good, ...change }).filter(Boolean).map((h) => h + '\r\n').join('');
      const answer = (await ask(headers, method)).toString('latin1');
      assert.match(answer, new RegExp(`^HTTP/1.1 ${status} `), name);
      if (status === 426) assert.match(answer, /\r\nSec-WebSocket-Version: 13\r\n/i, name);
    }
    assert.equal((await s.status()).phones, 0);
    assert.ok(s.running(server));
  });
});

describe('a phone that floods', () => {
  const run = s.serverEachTest();
  const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const repeat = (one, times) => Buffer.concat(new Array(times).fill(one));

  it('is closed with 1008 whatever it floods with, holds no memory for it, and others still get in', async () => {
    const server = await run.start();
    // The WebSocket end is loaded at the first phone: count from there.
    const first = await rawPhone(server.key);
    first.destroy();
    const before = rssKiB(server.pid);
    const floods = [
      // None of these is a message: the WebSocket end reports none of them
      // to the server, and empty fragments add nothing to a message's size.
      ['empty fragments', [text('', { fin: false })], frame(0x0, '', { fin: false })],
      ['unasked-for pongs', [], frame(0xa, 'pong')],
      ['pings', [], frame(0x9, 'ping')],
      ['the largest allowed messages', [], text(' '.repeat(4096 - 15) + '{"type":"stop"}')],
    ];
    for (const [name, opening, one] of floods) {
      // Eight at once, as many as may connect.
      const phones = await Promise.all(Array.from({ length: 8 }, (_, i) => rawPhone(server.key, `127.0.4.${i + 1}`)));
      for (const p of phones) p.send(Buffer.concat(opening));
      const unit = repeat(one, Math.ceil(65536 / one.length));
      await Promise.all(phones.map((p) => s.withTimeout(p.flood(unit), 5000, `${name}: the flood to end`)));
      for (const p of phones) {
        const sent = await p.ended();
        const last = sent[sent.length - 1];
        assert.equal(last.opcode, 0x8, name);
        assert.equal(closeCode(last), 1008, name);
      }
      await s.waitFor(async () => (await s.status()).phones === 0, 2000, `${name}: every flooding phone dropped`);
      const phone = await run.phone();
      assert.equal((await phone.nextMessage()).type, 'state', name);
      phone.terminate();
    }
    assert.ok(rssKiB(server.pid) - before < 24 * 1024, `RSS grew from ${before} to ${rssKiB(server.pid)} KiB`);
    assert.ok(s.running(server));
  });

  it('closes a message that never ends, however slowly its empty fragments come', async () => {
    const server = await run.start();
    const phone = await rawPhone(server.key);
    phone.send(text('{"type":', { fin: false }));
    // Within the budget: 40 a second.
    for (let i = 0; i < 100 && !phone.sent().some((f) => f.opcode === 0x8); i += 1) {
      phone.send(frame(0x0, '', { fin: false }));
      await s.sleep(25);
    }
    const sent = await phone.ended();
    assert.equal(closeCode(sent[sent.length - 1]), 1008);
  });
});

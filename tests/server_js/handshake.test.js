'use strict';

// Pairing over the socket, against the real server: what a connection may do
// before it has proved it holds the key, the close codes, and the back-off
// for wrong guesses.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const s = require('./support');

const otherKey = (key) => (key === 'cd'.repeat(32) ? 'ab' : 'cd').repeat(32);

// A socket opened but not yet paired, and the server's hello on it.
async function unpaired(options = {}) {
  const ws = await s.connectPhone({ key: null, ...options });
  const hello = await ws.nextMessage();
  return { ws, hello };
}

function proofMessage(key, serverNonce, phoneNonce = crypto.randomBytes(32).toString('hex')) {
  return JSON.stringify({ type: 'proof', nonce: phoneNonce, proof: s.phoneProof(key, serverNonce, phoneNonce) });
}

describe('pairing over the socket', () => {
  let server;
  let script;
  before(async () => {
    script = await s.scriptListener();
  });
  after(async () => {
    script.close();
  });

  describe('against one server', () => {
    before(async () => { server = await s.startServer(); });
    after(async () => { await s.stopServer(server); });

    it('tells a socket nothing and takes no command from it before its proof', async () => {
      const { ws, hello } = await unpaired();
      assert.deepEqual(Object.keys(hello).sort(), ['nonce', 'type']);
      assert.equal(hello.type, 'hello');
      // Live reports; a paired phone would be told, this socket is not.
      await s.sendDatagram(s.liveState(1, 128, 0));
      await assert.rejects(ws.nextMessage(300), /no message/);
      const end = s.closed(ws);
      ws.send(JSON.stringify({ type: 'play' }));
      assert.equal(await end, 4400);
      await assert.rejects(script.next(200), /no datagram/);
      assert.equal((await s.status()).phones, 0);
    });

    it('closes whatever is not the right proof with its code, and pairs the right one', async () => {
      const key = server.key;
      const earlier = await unpaired();
      const replayed = proofMessage(key, earlier.hello.nonce);
      earlier.ws.terminate();
      const cases = [
        ['a binary frame', () => Buffer.from('{"type":"proof"}'), 4400],
        ['text that is not JSON', () => 'proof', 4400],
        ['a command', () => '{"type":"stop"}', 4400],
        ['a proof with a member more', (n) => JSON.stringify({ ...JSON.parse(proofMessage(key, n)), key }), 4400],
        ['a proof in capitals', (n) => proofMessage(key, n).replace(/"proof":"([0-9a-f]+)"/, (m, p) => `"proof":"${p.toUpperCase()}"`), 4400],
        ['a short nonce', (n) => proofMessage(key, n, 'ab'.repeat(16)), 4400],
        // Members that read as the right hex once made strings.
        ...[
          ['arrays', (v) => [v]],
          ['objects', (v) => ({ toString: v })],
          ['numbers', () => 1e63],
          ['nulls', () => null],
        ].map(([kind, wrap]) => [`a proof with ${kind} for members`, (n) => {
          const m = JSON.parse(proofMessage(key, n));
          return JSON.stringify({ type: 'proof', nonce: wrap(m.nonce), proof: wrap(m.proof) });
        }, 4400]),
        ['a proof under another key', (n) => proofMessage(otherKey(key), n), 4401],
        ["a proof for another connection's nonce", () => replayed, 4401],
      ];
      // Each from an address of its own: every failure counts toward its
      // peer's back-off, and these are not what that is about.
      for (const [i, [name, message, code]] of cases.entries()) {
        const { ws, hello } = await unpaired({ localAddress: `127.0.2.${i + 1}` });
        const end = s.closed(ws);
        ws.send(message(hello.nonce));
        assert.equal(await end, code, name);
      }
      // The server outlived every one of them. Two wrong guesses cost
      // nothing yet: the key still pairs at once, and
      // the server's first word after its proof is Live's state.
      const phone = await s.connectPhone();
      assert.equal((await phone.nextMessage()).type, 'state');
      phone.terminate();
      assert.equal(server.output, '');
    });
  });

  it('makes an address that keeps guessing wait, twice as long each time, and no other', async () => {
    server = await s.startServer();
    try {
      const guess = async (localAddress) => {
        const { ws, hello } = await unpaired({ localAddress });
        const end = s.closed(ws);
        ws.send(proofMessage(otherKey(server.key), hello.nonce));
        assert.equal(await end, 4401);
      };
      for (let i = 0; i < 3; i++) await guess('127.0.0.1');
      // Refused before the upgrade, the right key too.
      const refused = await s.connectPhone({ localAddress: '127.0.0.1' }).catch((e) => e);
      assert.equal(refused.status, 429);
      assert.equal(refused.headers['retry-after'], '1');
      // Another device on the network is not held up.
      (await s.connectPhone({ localAddress: '127.0.0.2' })).terminate();
      await s.sleep(1100);
      (await s.connectPhone({ localAddress: '127.0.0.1' })).terminate();
      await guess('127.0.0.1');
      assert.equal((await s.connectPhone({ localAddress: '127.0.0.1' }).catch((e) => e)).headers['retry-after'], '2');
    } finally {
      await s.stopServer(server);
    }
  });

  it('keeps a flood of handshakes from one address from filling the places or guessing fast', async () => {
    server = await s.startServer(s.withServerOptions({ handshakeMs: 300 }));
    try {
      const flooder = '127.0.0.5';
      // Eight sockets at once, silent: two may prove themselves, the others
      // are told to come back later.
      const tries = await Promise.all(Array.from({ length: 8 }, () => unpaired({ localAddress: flooder }).catch((e) => e)));
      const open = tries.filter((t) => t.ws);
      assert.equal(open.length, 2, tries.map((t) => t.status ?? 'open').join(' '));
      assert.ok(tries.filter((t) => !t.ws).every((e) => e.status === 429));
      // Meanwhile another phone pairs, and seven more after it.
      const phones = [];
      for (let i = 0; i < 8; i++) phones.push(await s.connectPhone({ localAddress: `127.0.3.${i + 1}` }));
      assert.equal((await s.status()).phones, 8);
      for (const phone of phones) phone.terminate();
      // Silence is no free try: after two time-outs a third costs a wait.
      assert.deepEqual(await Promise.all(open.map(({ ws }) => s.closed(ws))), [4408, 4408]);
      const third = await unpaired({ localAddress: flooder });
      assert.equal(await s.closed(third.ws), 4408);
      assert.equal((await s.connectPhone({ localAddress: flooder }).catch((e) => e)).status, 429);
      // Nor are malformed ones free, and the wait holds for a proof sent on
      // a socket opened before it began.
      await s.sleep(1100);
      const [first, second] = await Promise.all([unpaired({ localAddress: flooder }), unpaired({ localAddress: flooder })]);
      const firstEnd = s.closed(first.ws);
      first.ws.send('{"type":"stop"}');
      assert.equal(await firstEnd, 4400);
      const secondEnd = s.closed(second.ws);
      second.ws.send(proofMessage(server.key, second.hello.nonce));
      assert.equal(await secondEnd, 1013, 'the right key too, until the wait is over');
      assert.equal((await s.status()).phones, 0);
    } finally {
      await s.stopServer(server);
    }
  });
});

'use strict';

// The page's own SHA-256 and HMAC-SHA-256 against Node's crypto, and the
// page's side of the pairing handshake against the server's: the page's
// scripts run here as the browser runs them, as classic scripts on a window.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const s = require('./support');

const APP = path.dirname(s.SERVER);
const handshake = require(path.join(APP, 'lib', 'handshake'));

// The page's scripts in a window of their own; storage and the address bar
// as plain objects.
function loadPage(names, { hash = '' } = {}) {
  const window = {
    location: { hash, pathname: '/', search: '' },
    history: { state: null, replaceState(state, title, url) { window.location.hash = ''; window.replaced = url; } },
    localStorage: { items: {}, getItem(k) { return this.items[k] ?? null; }, setItem(k, v) { this.items[k] = String(v); } },
    crypto: { getRandomValues: (a) => crypto.randomFillSync(a) },
    addEventListener() {},
    Uint8Array,
    // As lib/remote-page.js hands them to the page.
    Vesk: { limits: { pairing: s.LIMITS.pairing } },
  };
  window.window = window;
  vm.createContext(window);
  for (const name of names) vm.runInContext(fs.readFileSync(path.join(APP, 'page', name), 'utf8'), window, { filename: name });
  return window;
}

const { Vesk } = loadPage(['hmac.js']);
const bytes = (buffer) => new Uint8Array(buffer);
const hex = (a) => Buffer.from(a).toString('hex');
const nodeHmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest('hex');

// RFC 4231, section 4: every test case's key and data (case 5's output is
// truncated there; the whole output is compared here).
const RFC_4231 = [
  ['case 1', Buffer.alloc(20, 0x0b), Buffer.from('Hi There'),
    'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7'],
  ['case 2', Buffer.from('Jefe'), Buffer.from('what do ya want for nothing?'),
    '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],
  ['case 3', Buffer.alloc(20, 0xaa), Buffer.alloc(50, 0xdd)],
  ['case 4', Buffer.from('0102030405060708090a0b0c0d0e0f10111213141516171819', 'hex'), Buffer.alloc(50, 0xcd)],
  ['case 5', Buffer.alloc(20, 0x0c), Buffer.from('Test With Truncation')],
  ['case 6', Buffer.alloc(131, 0xaa), Buffer.from('Test Using Larger Than Block-Size Key - Hash Key First')],
  ['case 7', Buffer.alloc(131, 0xaa), Buffer.from('This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.')],
];

describe("the page's HMAC-SHA-256", () => {
  it('matches RFC 4231 and Node on its test cases', () => {
    for (const [name, key, data, published] of RFC_4231) {
      const ours = hex(Vesk.hmac.hmacSha256(bytes(key), bytes(data)));
      assert.equal(ours, nodeHmac(key, data), name);
      if (published) assert.equal(ours, published, name);
    }
  });

  it('matches Node at every length around the block and padding edges', () => {
    // Messages of 0-130 bytes cross the 55/56 and 63/64 byte edges of the
    // padding twice; keys of 0, 1, 32, 63, 64, 65 and 200 bytes take each of
    // HMAC's key paths.
    const random = (n, seed) => {
      const blocks = Array.from({ length: Math.ceil(n / 32) }, (_, i) => crypto.createHash('sha256').update(`${seed}:${i}`).digest());
      return Buffer.concat(blocks).subarray(0, n);
    };
    for (const keyLength of [0, 1, 32, 63, 64, 65, 200]) {
      const key = random(keyLength, `key${keyLength}`);
      for (let n = 0; n <= 130; n++) {
        const data = random(n, `data${n}`);
        assert.equal(hex(Vesk.hmac.hmacSha256(bytes(key), bytes(data))), nodeHmac(key, data), `key ${keyLength}, data ${n}`);
      }
    }
    for (const n of [0, 3, 55, 56, 64, 1000, 100000]) {
      const data = Buffer.alloc(n, 'a');
      assert.equal(hex(Vesk.hmac.sha256(bytes(data))), crypto.createHash('sha256').update(data).digest('hex'), `sha256 of ${n}`);
    }
  });

  it('reads hex strictly and compares whole arrays', () => {
    const cases = [['00ff', [0, 255]], ['ABcd', [171, 205]], ['', []], ['0', null], ['zz', null], ['0x00', null], [null, null]];
    for (const [text, want] of cases) {
      const got = Vesk.hmac.fromHex(text);
      assert.deepEqual(got && [...got], want, String(text));
    }
    const a = bytes([1, 2, 3]);
    assert.equal(Vesk.hmac.equal(a, bytes([1, 2, 3])), true);
    assert.equal(Vesk.hmac.equal(a, bytes([1, 2, 4])), false);
    assert.equal(Vesk.hmac.equal(a, bytes([1, 2])), false);
  });
});

describe("the page's side of the pairing handshake", () => {
  const key = crypto.randomBytes(32).toString('hex');
  const paired = () => loadPage(['hmac.js', 'pairing.js'], { hash: `#key=${key}` }).Vesk.pairing;

  it('proves the key to the server, and believes only a server that proves it back', () => {
    const shake = paired().handshake();
    const serverNonce = handshake.newNonce();
    const answer = shake.answer({ type: 'hello', nonce: serverNonce });
    assert.deepEqual(Object.keys(answer).sort(), ['nonce', 'proof', 'type']);
    assert.equal(answer.type, 'proof');
    // What the server makes of it: right, and its own proof in return.
    const outcome = handshake.judge(key, serverNonce, Buffer.from(JSON.stringify(answer)), false);
    assert.equal(outcome.paired, true);
    assert.equal(shake.verify(JSON.parse(outcome.answer)), true);

    // What a stand-in without the key could answer instead.
    const refused = [
      ['its own proof played back', answer],
      ['a proof under another key', { type: 'proof', proof: handshake.macProof('cd'.repeat(32), serverNonce, answer.nonce).toString('hex') }],
      ['a proof over another nonce', { type: 'proof', proof: handshake.macProof(key, handshake.newNonce(), answer.nonce).toString('hex') }],
      ['the phone-side proof', { type: 'proof', proof: handshake.phoneProof(key, serverNonce, answer.nonce).toString('hex') }],
      ['no proof', { type: 'proof' }],
      ['a short proof', { type: 'proof', proof: JSON.parse(outcome.answer).proof.slice(2) }],
      ['a state', { type: 'state', live: true }],
      ['nothing', null],
      // The right proof, but not as a string: it reads as the right hex once
      // made a string, and must still be refused, not throw.
      ['the right proof in an array', { type: 'proof', proof: [JSON.parse(outcome.answer).proof] }],
      ['an object for the proof', { type: 'proof', proof: { toString: JSON.parse(outcome.answer).proof } }],
      ['a number for the proof', { type: 'proof', proof: 1e63 }],
      ['null for the proof', { type: 'proof', proof: null }],
    ];
    for (const [name, message] of refused) assert.equal(shake.verify(message), false, name);
  });

  it('answers one well-formed hello only, with a fresh nonce each connection', () => {
    const pairing = paired();
    const nonce = handshake.newNonce();
    for (const bad of [null, { type: 'hello' }, { type: 'hello', nonce: nonce.toUpperCase() }, { type: 'hello', nonce: nonce.slice(1) }, { type: 'state' },
      { type: 'hello', nonce: [nonce] }, { type: 'hello', nonce: 1e63 }, { type: 'hello', nonce: { toString: nonce } }]) {
      assert.equal(pairing.handshake().answer(bad), null, JSON.stringify(bad));
    }
    const shake = pairing.handshake();
    const first = shake.answer({ type: 'hello', nonce });
    assert.equal(shake.answer({ type: 'hello', nonce }), null, 'a second hello on the same connection');
    assert.notEqual(pairing.handshake().answer({ type: 'hello', nonce }).nonce, first.nonce);
    // Before any hello there is nothing to verify against.
    assert.equal(pairing.handshake().verify({ type: 'proof', proof: '00'.repeat(32) }), false);
  });

  it('takes the key from the fragment, keeps it and clears the address bar', () => {
    const cases = [
      ['a code', `#key=${key}`, key, ''],
      ['a code in capitals', `#key=${key.toUpperCase()}`, key, ''],
      ['half a code', `#key=${key.slice(32)}`, null, ''],
      ['another fragment', '#top', null, '#top'],
      ['none', '', null, ''],
    ];
    for (const [name, hash, want, left] of cases) {
      const window = loadPage(['hmac.js', 'pairing.js'], { hash });
      assert.equal(window.Vesk.pairing.key(), want, name);
      assert.equal(window.location.hash, left, name);
      assert.equal(window.localStorage.items['vesk-trundle.key'], want ?? undefined, name);
    }
    // A launch without the fragment finds the stored key; a new code replaces it.
    const window = loadPage(['hmac.js', 'pairing.js'], { hash: `#key=${key}` });
    const again = loadPage([], {});
    again.localStorage.items = window.localStorage.items;
    for (const name of ['hmac.js', 'pairing.js']) vm.runInContext(fs.readFileSync(path.join(APP, 'page', name), 'utf8'), again);
    assert.equal(again.Vesk.pairing.key(), key);
  });
});

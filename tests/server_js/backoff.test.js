'use strict';

// The back-off for wrong guesses at the key, on a clock of the test's own.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

const { createBackoff, peerOf, waitAfter, LONGEST_WAIT_MS, FORGET_AFTER_MS } = require(path.join(path.dirname(s.SERVER), 'lib', 'backoff'));

function clock() {
  let t = 1000;
  return { now: () => t, advance: (ms) => { t += ms; } };
}

describe('the back-off for wrong guesses', () => {
  it('lets two go, then doubles the wait from a second up to its cap', () => {
    const table = [[0, 0], [1, 0], [2, 0], [3, 1000], [4, 2000], [5, 4000], [12, 512000], [13, LONGEST_WAIT_MS], [1e6, LONGEST_WAIT_MS]];
    for (const [guesses, wait] of table) assert.equal(waitAfter(guesses), wait, `after ${guesses}`);
  });

  it('knows a device by its IPv4 address or its IPv6 /64', () => {
    const table = [
      ['192.168.1.20', '192.168.1.20'],
      ['::ffff:192.168.1.20', '192.168.1.20'],
      ['::FFFF:192.168.1.20', '192.168.1.20'],
      ['fe80::1%wlan0', 'fe80:0:0:0::/64'],
      ['2001:db8:1:2:aaaa::1', '2001:db8:1:2::/64'],
      ['2001:db8:1:2:bbbb:cccc:dddd:eeee', '2001:db8:1:2::/64'],
      ['2001:0db8:0001:0002::', '2001:db8:1:2::/64'],
      ['::1', '0:0:0:0::/64'],
      [undefined, ''],
    ];
    for (const [address, peer] of table) assert.equal(peerOf(address), peer, String(address));
  });

  it('makes one device wait, counts on while it waits, and forgets it after a quiet hour', () => {
    const c = clock();
    const b = createBackoff({ now: c.now });
    for (let i = 0; i < 3; i++) b.wrongGuess('2001:db8::1');
    // Another address in the same /64 is the same device; others are not held.
    assert.equal(b.waitFor('2001:db8::99'), 1000);
    assert.equal(b.waitFor('2001:db8:0:1::1'), 0);
    assert.equal(b.waitFor('192.168.1.20'), 0);
    c.advance(400);
    assert.equal(b.waitFor('2001:db8::1'), 600);
    c.advance(600);
    assert.equal(b.waitFor('2001:db8::1'), 0);
    b.wrongGuess('2001:db8::1');
    assert.equal(b.waitFor('2001:db8::1'), 2000);
    c.advance(FORGET_AFTER_MS - 1);
    b.wrongGuess('2001:db8::1');
    assert.equal(b.waitFor('2001:db8::1'), 4000, 'still counted within the hour');
    c.advance(FORGET_AFTER_MS);
    assert.equal(b.waitFor('2001:db8::1'), 0);
    b.wrongGuess('2001:db8::1');
    assert.equal(b.waitFor('2001:db8::1'), 0, 'forgotten: the first guess again');
  });

  it('holds a bounded number of devices, making room from the one heard from least recently', () => {
    const c = clock();
    const b = createBackoff({ now: c.now, maxPeers: 3 });
    const guess = (address, n) => { for (let i = 0; i < n; i++) b.wrongGuess(address); };
    guess('10.0.0.1', 3);
    guess('10.0.0.2', 3);
    guess('10.0.0.3', 3);
    guess('10.0.0.1', 1); // heard from again: now the most recent
    guess('10.0.0.4', 3);
    assert.equal(b.size(), 3);
    assert.equal(b.waitFor('10.0.0.2'), 0, 'the least recent made room');
    for (const kept of ['10.0.0.1', '10.0.0.3', '10.0.0.4']) assert.ok(b.waitFor(kept) > 0, kept);
    for (let i = 0; i < 1000; i++) b.wrongGuess(`10.1.${i >> 8}.${i & 255}`);
    assert.equal(b.size(), 3);
  });
});

'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { performance } = require('perf_hooks');
const s = require('./support');

const report = s.LIVE_REPORT;

describe('Ableton Live reports', () => {
  let server;
  before(async () => { server = await s.startServer(); });
  after(async () => { await s.stopServer(server); });

  it('ignores every datagram that is not exactly the report', async () => {
    const wrong = {
      empty: Buffer.alloc(0),
      'address only': Buffer.from('/vesk/live\0\0', 'latin1'),
      'one byte short': report.subarray(0, 15),
      'one byte extra': Buffer.concat([report, Buffer.from([0])]),
      'other address': Buffer.from('/vesk/lave\0\0,\0\0\0', 'latin1'),
      'upper case': Buffer.from('/VESK/LIVE\0\0,\0\0\0', 'latin1'),
      'with an argument': Buffer.concat([Buffer.from('/vesk/live\0\0,i\0\0', 'latin1'), Buffer.from([0, 0, 0, 1])]),
      'reload message': Buffer.from('/vesk/reload\0\0\0\0,\0\0\0', 'latin1'),
      'zeros': Buffer.alloc(16),
      'as text': Buffer.from('/vesk/live\n', 'latin1'),
    };
    for (const bytes of Object.values(wrong)) await s.sendDatagram(bytes);
    // Loopback datagrams arrive at once; give the server a moment to read them.
    await s.sleep(100);
    assert.equal((await s.status()).live, false);
  });

  it('is live while reports keep coming, and not 3 seconds after the last', async () => {
    assert.equal((await s.status()).live, false);
    await s.sendDatagram(report);
    await s.waitFor(async () => (await s.status()).live, 500, 'live after a report');

    await s.sleep(1500);
    await s.sendDatagram(report);
    const lastSent = performance.now();

    // Poll until it drops; the first report alone would have dropped ~1.5 s
    // earlier, so the flip time shows the second one renewed the window.
    let flippedAt = null;
    while (performance.now() - lastSent < 4500) {
      const { live } = await s.status();
      if (!live) {
        flippedAt = performance.now() - lastSent;
        break;
      }
      await s.sleep(50);
    }
    assert.notEqual(flippedAt, null, 'live went back to false');
    assert.ok(flippedAt >= 2900, `still live until 3 s after the last report (dropped at ${flippedAt.toFixed(0)} ms)`);
    assert.ok(flippedAt <= 3700, `not live soon after 3 s (dropped at ${flippedAt.toFixed(0)} ms)`);
    assert.equal(server.output, '');
  });
});

'use strict';

// A phone's budget from its raw bytes: where frames start in a stream cut
// anywhere, and what a second's allowance lets through.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

const { createBudget, frameCounter } = require(path.join(path.dirname(s.SERVER), 'lib', 'phone-budget'));

// A frame with `n` payload bytes in the given length form, masked or not.
function frame(n, { form = n < 126 ? 7 : n < 0x10000 ? 16 : 64, mask = true } = {}) {
  const head = [0x81];
  const m = mask ? 0x80 : 0;
  if (form === 7) head.push(m | n);
  else if (form === 16) head.push(m | 126, n >> 8, n & 0xff);
  else head.push(m | 127, 0, 0, 0, 0, (n >>> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
  return Buffer.concat([Buffer.from(head), Buffer.alloc(mask ? 4 : 0, 7), Buffer.alloc(n, 0x7e)]);
}

describe("a phone's budget", () => {
  it('finds every frame in a stream however it is cut', () => {
    const streams = [
      ['empty frames', [frame(0), frame(0), frame(0)]],
      ['unmasked', [frame(0, { mask: false }), frame(3, { mask: false })]],
      ['every length form', [frame(5), frame(125), frame(126), frame(300), frame(3, { form: 16 }), frame(70000), frame(2, { form: 64 })]],
      // Payload bytes that look like headers are skipped, not read.
      ['a payload of header bytes', [Buffer.concat([Buffer.from([0x81, 0x88]), Buffer.alloc(4), Buffer.alloc(8, 0x81)]), frame(1)]],
    ];
    for (const [name, frames] of streams) {
      const bytes = Buffer.concat(frames);
      for (const size of [1, 2, 3, 5, 7, 14, 4096, bytes.length]) {
        const count = frameCounter();
        let total = 0;
        for (let at = 0; at < bytes.length; at += size) total += count(bytes.subarray(at, at + size));
        assert.equal(total, frames.length, `${name}, in chunks of ${size}`);
      }
    }
  });

  it('counts a frame in the chunk where it starts', () => {
    const count = frameCounter();
    const two = Buffer.concat([frame(10), frame(10)]);
    assert.deepEqual([count(two.subarray(0, 1)), count(two.subarray(1, 16)), count(two.subarray(16, 17)), count(two.subarray(17))], [1, 0, 1, 0]);
  });

  it('lets one second of allowance through at once and refills it over time', () => {
    // [ms since the start, frames, bytes, how far over afterwards]
    const cases = [
      ['the whole allowance at once', [[0, 50, 64 * 1024, 0]]],
      ['one frame too many', [[0, 51, 10, 1 / 50]]],
      ['one byte too many', [[0, 1, 64 * 1024 + 1, 1 / 65536]]],
      ['twice the frames', [[0, 100, 10, 1]]],
      ['spent, then refilled a second later', [[0, 50, 10, 0], [1000, 50, 10, 0], [1000, 1, 1, 1 / 50]]],
      ['half refilled after half a second', [[0, 50, 0, 0], [500, 25, 0, 0], [500, 1, 0, 1 / 50]]],
      ['a long silence saves no more than one second', [[0, 0, 0, 0], [60000, 51, 0, 1 / 50]]],
      ['within it at a steady 50 a second', Array.from({ length: 200 }, (_, i) => [i * 20, 1, 300, 0])],
      ['a clock that goes back refills nothing', [[1000, 50, 0, 0], [0, 1, 0, 1 / 50]]],
    ];
    for (const [name, steps] of cases) {
      let t = 0;
      const budget = createBudget({ now: () => t });
      for (const [at, frames, bytes, over] of steps) {
        t = at;
        const got = budget.spend(frames, bytes);
        assert.ok(Math.abs(got - over) < 1e-9, `${name}: at ${at} ms, ${got} past the allowance, not ${over}`);
      }
    }
  });
});

'use strict';

// Whether a phone's command came too late, from the phone's own clock:
// pure functions, each case a story of messages as the server hears them.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

const clocks = require(path.join(path.dirname(s.SERVER), 'lib', 'phone-clock'));

const LATE = 750;
const SPAN = 5000;

// heard: [phone's time, our time] of heartbeats; then the command's pair.
function verdict(heard, command) {
  let clock = clocks.NO_CLOCK;
  for (const [madeAt, heardAt] of heard) clock = clocks.observe(clock, madeAt, heardAt, SPAN);
  return clocks.judge(clock, command[0], command[1], LATE, SPAN);
}

describe("a phone's clock", () => {
  it('judges each command by how much longer than the quickest trip it took', () => {
    // The phone's clock runs 1,000,000 ms ahead of ours; trips take 5 to 40 ms.
    const ahead = (ms) => ms + 1000000;
    const steady = [[ahead(0), 10], [ahead(500), 505], [ahead(1000), 1040]];
    const cases = [
      ['on time', steady, [ahead(1200), 1210], 5, false],
      ['slow, but within the limit', steady, [ahead(1200), 1200 + 5 + LATE], LATE, false],
      ['one millisecond too slow', steady, [ahead(1200), 1200 + 5 + LATE + 1], LATE + 1, true],
      ['held up by an outage', steady, [ahead(1200), 9200], 7995, true],
      // Quicker than any heartbeat: the command itself is the best estimate.
      ['quicker than all before', steady, [ahead(1200), 1201], 0, false],
      ['the first message of all', [], [ahead(1200), 1230], 0, false],
      // The phone's clock behind ours, even below zero: only differences count.
      ['a clock behind ours', [[-50000, 100], [-49500, 610]], [-49000, 1900], 800, true],
    ];
    for (const [name, heard, command, delay, late] of cases) {
      const got = verdict(heard, command);
      assert.deepEqual({ delay: got.delay, late: got.late }, { delay, late }, name);
    }
  });

  it('forgets old differences, so a clock set back heals within two spans', () => {
    // Heartbeats every 500 ms with 10 ms trips; at 20 s the phone's clock is
    // set back by 3 s, so every difference after it is 3 s larger.
    const heard = [];
    for (let at = 0; at < 20000; at += 500) heard.push([at, at + 10]);
    const setBack = (at) => [at - 3000, at + 10];
    const after = (ms) => {
      const beats = [...heard];
      for (let at = 20000; at < 20000 + ms; at += 500) beats.push(setBack(at));
      return beats;
    };
    const cases = [
      ['just after', 500, true],
      ['within the span under way', 4000, true],
      ['two spans on', 2 * SPAN + 500, false],
    ];
    for (const [name, ms, late] of cases) {
      const at = 20000 + ms;
      assert.equal(verdict(after(ms), setBack(at)).late, late, name);
    }
  });

  it('keeps the smallest difference of the span before, however large the new ones', () => {
    let clock = clocks.NO_CLOCK;
    assert.equal(clocks.offset(clock), null);
    const steps = [
      [0, 100, 100], // one span starts
      [1000, 1050, 50],
      [3000, 3300, 50],
      [5500, 5900, 50], // a new span; the last one's 50 still counts
      [9000, 9380, 50], // same span, larger
      [11000, 11380, 380], // another span: the 50 is forgotten
      [30000, 30700, 700], // long quiet: nothing older counts
    ];
    for (const [madeAt, heardAt, offset] of steps) {
      const before = clock;
      clock = clocks.observe(clock, madeAt, heardAt, SPAN);
      assert.notEqual(clock, before, 'a new clock, the old one kept');
      assert.equal(clocks.offset(clock), offset, `after ${madeAt} heard at ${heardAt}`);
    }
    assert.deepEqual(clocks.NO_CLOCK, { since: null, current: Infinity, previous: Infinity });
  });
});

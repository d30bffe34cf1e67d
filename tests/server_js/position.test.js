'use strict';

// The song's position: the script's report read by its exact form, passed on
// to phones at a bounded rate, and given to a phone as it connects.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');
const { report } = require('./session-fixture');

const lib = (name) => require(path.join(path.dirname(s.SERVER), 'lib', name));
const { positionFrom, createPosition } = lib('position');

const position = (whole, fraction) => s.osc('/vesk/position', 'if', [whole, fraction]);

describe('the position report', () => {
  it('is read only in its exact form', () => {
    for (const [name, datagram, beats] of [
      ['the top', position(0, 0), 0],
      ['mid-bar', position(13, 0.5), 13.5],
      ['a long set keeps its fraction', position(100000, 0.0078125), 100000.0078125],
      ['the last whole beat', position(0x7fffffff, 0.25), 0x7fffffff + 0.25],
      ['before the top', position(-1, 0.5), null],
      ['a fraction of one', position(3, 1), null],
      ['a negative fraction', position(3, -0.25), null],
      ['no number', position(3, NaN), null],
      ['one byte short', position(3, 0.5).subarray(0, 27), null],
      ['one byte extra', Buffer.concat([position(3, 0.5), Buffer.alloc(1)]), null],
      ['the beats as a float alone', s.osc('/vesk/position', 'f', [3.5]), null],
      ['two ints', s.osc('/vesk/position', 'ii', [3, 0]), null],
      ['another address', s.osc('/vesk/positio', 'if', [3, 0.5]), null],
    ]) {
      assert.equal(positionFrom(datagram), beats, name);
    }
  });

  it('goes to phones at most once an interval, the latest always last', () => {
    let t = 0;
    const timers = [];
    const sent = [];
    const p = createPosition({
      now: () => t,
      send: (text) => sent.push([t, JSON.parse(text)]),
      setTimer: (fn, ms) => { const timer = { fn, at: t + ms }; timers.push(timer); return timer; },
      clearTimer: (timer) => timers.splice(timers.indexOf(timer), 1),
    });
    const runTo = (to) => {
      for (;;) {
        const due = timers.filter((timer) => timer.at <= to).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers.splice(timers.indexOf(due), 1);
        t = due.at;
        due.fn();
      }
      t = to;
    };
    // A report every 5 ms for a quarter of a second, at 120 bpm.
    for (let ms = 0; ms <= 250; ms += 5) {
      runTo(ms);
      p.report(ms / 500);
    }
    runTo(1000);
    assert.deepEqual(sent.map(([at]) => at), [0, 100, 200, 300]);
    assert.deepEqual(sent.at(-1)[1], { type: 'position', beats: 0.5, signature: null });
    // Stopped, the same position again (the script's heartbeat) is no news.
    p.report(0.5);
    runTo(1200);
    assert.equal(sent.length, 4);
    // The signature from the song report goes out with the position, at once
    // where the interval allows; the same signature again changes nothing.
    p.setSignature(7, 8);
    p.setSignature(7, 8);
    assert.deepEqual(sent.slice(4).map(([at, m]) => [at, m.signature]), [[1200, [7, 8]]]);
    // A phone connecting later is told where the song is by now.
    t = 1500; // a second after the last report, at 2 beats a second
    assert.deepEqual(JSON.parse(p.text({ playing: true, tempo: 120 })), { type: 'position', beats: 1.5, signature: [7, 8] });
    assert.deepEqual(JSON.parse(p.text({ playing: false, tempo: 120 })).beats, 0.5);
    p.forget();
    assert.equal(p.text({ playing: true, tempo: 120 }), null);
    p.setSignature(4, 4);
    assert.equal(sent.length, 5, 'nothing to say before the next report');
  });
});

describe('the position through the real server', () => {
  const each = s.serverEachTest();

  it('passes reports on to phones and gives the latest to a phone as it connects', async () => {
    await each.start();
    const first = await each.phone();
    assert.equal((await first.nextMessage()).type, 'state');
    await s.sendDatagram(s.liveState(0, 120, 0));
    await s.sendDatagram(report('/vesk/song', 0, 0, 0, 3, 4, 0));
    await s.sendDatagram(position(13, 0.5));
    let m;
    do m = await first.nextMessage(); while (m.type !== 'position');
    assert.deepEqual(m, { type: 'position', beats: 13.5, signature: [3, 4] });
    const second = await each.phone();
    do m = await second.nextMessage(); while (m.type !== 'position');
    assert.deepEqual(m, { type: 'position', beats: 13.5, signature: [3, 4] });
  });

  it('tells phones Live is back before the position that brought it back', async () => {
    await each.start(s.withServerOptions({ liveWindowMs: 300 }));
    const phone = await each.phone();
    assert.equal((await phone.nextMessage()).live, false);
    await s.sendDatagram(position(2, 0.25));
    assert.deepEqual([await phone.nextMessage(), await phone.nextMessage()].map((m) => [m.type, m.live ?? m.beats]),
      [['state', true], ['position', 2.25]]);
  });
});

'use strict';

// Live's Session View through the server: the phones' session commands on to
// the script, the script's reports read by exact shape, the copy the server
// keeps of the set, and what phones are told of it.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

const lib = (name) => require(path.join(path.dirname(s.SERVER), 'lib', name));
const { phoneMessage } = lib('phone-protocol');
const datagramOf = (text) => (phoneMessage(text) || { datagram: null }).datagram;
const { sessionReport } = lib('session-osc');
const { createSession } = lib('session');

const { report, wholeSet, WHOLE, RED, MARKUP } = require('./session-fixture');

describe('session commands from a phone', () => {
  it('become their exact OSC datagrams', () => {
    const cases = [
      [{ type: 'fireScene', scene: 3 }, s.osc('/vesk/scene/fire', 'i', [3])],
      [{ type: 'fireClip', track: 63, scene: 0 }, s.osc('/vesk/clip/fire', 'ii', [63, 0])],
      [{ type: 'stopClip', scene: 2, track: 1 }, s.osc('/vesk/clip/stop', 'ii', [1, 2])],
      [{ type: 'stopTrack', track: 0 }, s.osc('/vesk/track/stop', 'i', [0])],
      [{ type: 'stopAll' }, s.osc('/vesk/stopall')],
      [{ type: 'mute', track: 5, on: true }, s.osc('/vesk/mute', 'ii', [5, 1])],
      [{ type: 'solo', track: 5, on: false }, s.osc('/vesk/solo', 'ii', [5, 0])],
      [{ type: 'arm', track: 2147483647, on: true }, s.osc('/vesk/arm', 'ii', [2147483647, 1])],
      [{ type: 'record', on: true }, s.osc('/vesk/record', 'i', [1])],
      [{ type: 'undo' }, s.osc('/vesk/undo')],
    ];
    for (const [message, bytes] of cases) {
      assert.deepEqual(datagramOf(JSON.stringify(message)), bytes, JSON.stringify(message));
      // With the phone's time, as the page sends them.
      assert.deepEqual(datagramOf(JSON.stringify({ ...message, t: 1734412345678 })), bytes, JSON.stringify(message));
    }
  });

  it('are dropped when not exactly of their shape', () => {
    const dropped = [
      { type: 'fireScene' }, { type: 'fireScene', scene: -1 }, { type: 'fireScene', scene: 1.5 },
      { type: 'fireScene', scene: '1' }, { type: 'fireScene', scene: 2147483648 }, { type: 'fireScene', scene: null },
      { type: 'fireScene', scene: 1, track: 0 }, { type: 'fireClip', track: 0 }, { type: 'stopClip', track: 0, scene: true },
      { type: 'stopTrack', track: [0] }, { type: 'stopAll', track: 0 }, { type: 'mute', track: 0, on: 1 },
      { type: 'mute', track: 0 }, { type: 'solo', on: true }, { type: 'arm', track: 0, on: 'yes' },
      { type: 'record' }, { type: 'record', on: null }, { type: 'undo', times: 2 }, { type: 'sync' },
      { type: 'constructor' }, { type: 'toString' }, { type: 'hasOwnProperty', track: 0 },
    ];
    for (const message of dropped) assert.equal(datagramOf(JSON.stringify(message)), null, JSON.stringify(message));
  });
});

describe("the script's session reports", () => {
  it('are read by exact shape', () => {
    const read = [
      [report('/vesk/begin', 0, 64, 64), { kind: 'begin', seq: 0, args: [64, 64] }],
      [report('/vesk/end', 2147483647), { kind: 'end', seq: 2147483647, args: [] }],
      [report('/vesk/track', 7, 3, 'Ünï 🥁', 0xffffff, 31, -2, -1), { kind: 'track', seq: 7, args: [3, 'Ünï 🥁', 0xffffff, 31, -2, -1] }],
      [report('/vesk/scene', 1, 0, 'x'.repeat(64), 0), { kind: 'scene', seq: 1, args: [0, 'x'.repeat(64), 0] }],
      [report('/vesk/clips', 1, 0, 5, 15, 1, 'a', 0, 0, ''), { kind: 'clips', seq: 1, args: [0, 5, 15, 1, 'a', 0, 0, ''] }],
    ];
    for (const [bytes, expected] of read) assert.deepEqual(sessionReport(bytes), expected);

    const big = [1, 0, 0];
    for (let i = 0; i < 65; i++) big.push(1, 0, 'clip');
    const notReports = {
      'a name over 64 bytes': report('/vesk/scene', 1, 0, 'é'.repeat(33), 0),
      'a name not UTF-8': Buffer.concat([report('/vesk/scene', 1, 0, 'ab', 0).subarray(0, 24), Buffer.from([0xff, 0xfe, 0, 0]), Buffer.alloc(4)]),
      'a colour past 24 bits': report('/vesk/scene', 1, 0, 'a', 0x1000000),
      'a negative sequence number': report('/vesk/end', -1),
      'too many tracks': report('/vesk/begin', 0, 257, 1),
      'too many slots': report('/vesk/begin', 0, 256, 65),
      'a track flag unknown': report('/vesk/track', 1, 0, 'a', 0, 32, -1, -1),
      'a slot index below -2': report('/vesk/track', 1, 0, 'a', 0, 0, -3, -1),
      'a slot state unknown': report('/vesk/clips', 1, 0, 0, 16, 0, 'a'),
      '65 slots in one report': report('/vesk/clips', ...big),
      'no slot': report('/vesk/clips', 1, 0, 0),
      'a slot cut short': report('/vesk/clips', 1, 0, 0, 1, 0),
      'a missing argument': report('/vesk/song', 1, 0, 0, 4, 4),
      'arrangement record out of range': report('/vesk/song', 1, 0, 0, 4, 4, 2),
      'a string for an int': report('/vesk/end', 'one'),
      'a byte more': Buffer.concat([report('/vesk/end', 1), Buffer.alloc(1)]),
      'a byte less': report('/vesk/end', 1).subarray(0, 15),
      'padding not NUL': Buffer.from('/vesk/end\0\0x,i\0\0\0\0\0\x01', 'latin1'),
      'another address': report('/vesk/tracks', 1, 0, 'a', 0, 0, -1, -1),
      'the transport state': s.liveState(1, 120, 0),
      'the heartbeat': s.LIVE_REPORT,
      'empty': Buffer.alloc(0),
    };
    for (const [name, bytes] of Object.entries(notReports)) assert.equal(sessionReport(bytes), null, name);
  });
});

describe("the server's copy of the set", () => {
  const texts = (session, datagrams) => datagrams.flatMap((d) => session.report(sessionReport(d))).map((t) => JSON.parse(t));

  it('is told whole once received whole, then change by change', () => {
    const session = createSession();
    assert.equal(session.known(), false);
    assert.deepEqual(texts(session, wholeSet()), [WHOLE]);
    assert.deepEqual(JSON.parse(session.text()), WHOLE);
    const steps = [
      [report('/vesk/clips', 9, 0, 1, 1 | 4, 0, MARKUP), [{ type: 'clip', track: 0, scene: 1, clip: { name: MARKUP, color: '#000000', state: 'triggered' } }]],
      [report('/vesk/track', 10, 0, 'Drums', RED, 8 | 4, 0, 1), [{ type: 'track', index: 0, track: { ...WHOLE.tracks[0], mute: false, arm: true, fired: 1 } }]],
      [report('/vesk/scene', 11, 1, 'Drop!', 0), [{ type: 'scene', index: 1, scene: { name: 'Drop!', color: '#000000' } }]],
      [report('/vesk/song', 12, 1, 0, 4, 4, 0), [{ type: 'song', record: true, canUndo: false, arrangementRecord: false }]],
      [report('/vesk/song', 13, 1, 0, 4, 4, 0), []], // unchanged: nothing to tell
      [report('/vesk/song', 14, 1, 0, 4, 4, 1), [{ type: 'song', record: true, canUndo: false, arrangementRecord: true }]],
      [report('/vesk/clips', 15, 0, 0, 0, 0, ''), [{ type: 'clip', track: 0, scene: 0, clip: null }]],
      // A group's slot has no clip but shows its group playing.
      [report('/vesk/clips', 16, 1, 1, 2, 0, ''), [{ type: 'clip', track: 1, scene: 1, clip: { name: '', color: '#000000', state: 'playing' } }]],
      // Beyond the set as it is: nothing to tell.
      [report('/vesk/track', 17, 2, 'Ghost', 0, 0, -1, -1), []],
      [report('/vesk/clips', 18, 0, 2, 1, 0, 'x'), []],
    ];
    for (const [datagram, expected] of steps) assert.deepEqual(texts(session, [datagram]), expected);
    assert.equal(JSON.parse(session.text()).clips[0][1].state, 'triggered');
    assert.equal(session.needsSync(), false);
  });

  it('asks for the set again after a lost report, and keeps what phones were told until it comes', () => {
    const session = createSession();
    // A server started after the script hears a change first.
    assert.deepEqual(session.report(sessionReport(report('/vesk/scene', 40, 0, 'x', 0))), []);
    assert.equal(session.needsSync(), true);
    texts(session, wholeSet(41));
    assert.equal(session.needsSync(), false);
    // 50 is lost.
    assert.deepEqual(session.report(sessionReport(report('/vesk/scene', 51, 0, 'y', 0))), []);
    assert.equal(session.needsSync(), true);
    assert.deepEqual(JSON.parse(session.text()), WHOLE);
    // A set cut short by a loss never replaces the one known.
    const resent = wholeSet(60);
    resent.splice(4, 1);
    assert.ok(texts(session, resent).every((m) => m.type !== 'session'));
    assert.equal(session.needsSync(), true);
    // The script starting again begins at 0.
    assert.deepEqual(texts(session, wholeSet(0)), [WHOLE]);
    assert.equal(session.needsSync(), false);
    assert.equal(session.forget(), true);
    assert.equal(session.known(), false);
  });
});

describe('the session through the real server', () => {
  const each = s.serverEachTest();

  it('asks the script for the set as it starts, tells every phone, and asks again after a loss', async () => {
    const script = await s.scriptListener({ sync: true });
    try {
      await each.start();
      assert.deepEqual((await script.next()).msg, s.osc('/vesk/sync'));
      const first = await each.phone();
      assert.equal((await first.nextMessage()).type, 'state');
      for (const datagram of wholeSet()) await s.sendDatagram(datagram);
      let m;
      do m = await first.nextMessage(); while (m.type !== 'session');
      assert.deepEqual(m, WHOLE);

      // A phone connecting now gets the state and the whole set at once.
      const phones = [first];
      for (let i = 0; i < 7; i++) phones.push(await each.phone());
      for (const phone of phones.slice(1)) {
        assert.equal((await phone.nextMessage()).type, 'state');
        assert.deepEqual(await phone.nextMessage(), WHOLE);
      }
      await s.sendDatagram(report('/vesk/clips', 9, 0, 1, 1 | 4, 0, MARKUP));
      for (const phone of phones) {
        let change;
        do change = await phone.nextMessage(); while (change.type !== 'clip');
        assert.deepEqual(change, { type: 'clip', track: 0, scene: 1, clip: { name: MARKUP, color: '#000000', state: 'triggered' } });
      }
      // Whatever the server asked while the set came in.
      await assert.rejects(async () => { for (;;) await script.next(100); });
      // A lost report: the server asks again, at most once a second however
      // many reports come, and until the whole set has come.
      await s.sendDatagram(report('/vesk/scene', 20, 0, 'x', 0));
      const asked = [];
      const collect = (async () => {
        for (;;) asked.push((await script.next(2500)).msg);
      })().catch(() => {});
      for (let i = 0; i < 22; i++) {
        await s.sendDatagram(s.LIVE_REPORT);
        await s.sleep(100);
      }
      // 2.2 s of reports: two or three requests, by when the last one went.
      assert.ok(asked.length >= 2 && asked.length <= 3, `${asked.length} requests`);
      for (const msg of asked) assert.deepEqual(msg, s.osc('/vesk/sync'));
      for (const datagram of wholeSet(21)) await s.sendDatagram(datagram);
      await s.sleep(50);
      const before = asked.length;
      for (let i = 0; i < 12; i++) {
        await s.sendDatagram(s.LIVE_REPORT);
        await s.sleep(100);
      }
      assert.equal(asked.length, before, 'asked again once the whole set came');
      await collect;
    } finally {
      script.close();
    }
  });
});

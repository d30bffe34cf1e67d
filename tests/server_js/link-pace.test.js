'use strict';

// The page's pace, in its link with a clock of the test's: whatever the
// page is asked to send, what goes out stays well inside the budget the
// server holds a phone to, taps are never held back for later, and of a
// run of tempo changes the newest always goes.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { loadLink, measure, FRAMES_PER_SECOND } = require('./link-fixture');

// Answers every heartbeat sent so far, as the server does.
function answerAll(socket, hear, from) {
  for (const m of socket.sent.slice(from)) if (m.type === 'heartbeat') hear({ type: 'heartbeat', t: m.t });
  return socket.sent.length;
}

describe("the page's pace", () => {
  it('stays inside the server budget however hard it is pushed, taps before tempo', () => {
    // For five seconds: a tempo step every ms (or none), a tap every
    // `tapEvery` ms; the server answering every heartbeat at once.
    // person: taps at a pace a person's fingers make, which all go.
    const cases = [
      ['tempo steps alone, one every ms', true, Infinity, true],
      ['tempo steps and a tap every 100 ms', true, 100, true],
      ['tempo steps and a tap every 10 ms', true, 10, false],
      ['taps alone, one every ms', false, 1, false],
    ];
    for (const [what, stepping, tapEvery, person] of cases) {
      const { link, socket, hear, tick } = loadLink();
      const drops = [];
      link.on('dropped', (m) => drops.push(m));
      const from = socket.sent.length;
      let answered = from;
      let asked = 0;
      let taken = 0;
      for (let ms = 0; ms < 5000; ms++) {
        if (stepping) link.sendLatest({ type: 'tempo', bpm: 20 + (ms % 900) });
        if (ms % tapEvery === 0) {
          asked += 1;
          taken += link.send({ type: 'play' }) ? 1 : 0;
        }
        tick(1);
        answered = answerAll(socket, hear, answered);
      }
      for (let ms = 0; ms < 1000; ms++) {
        tick(1);
        answered = answerAll(socket, hear, answered);
      }
      const { over, peak } = measure(socket.times.slice(from));
      assert.equal(over, 0, `${what}: never past the server budget`);
      assert.ok(peak <= FRAMES_PER_SECOND * 0.8, `${what}: at most ${peak} frames in one second`);
      const sent = socket.sent.slice(from);
      assert.equal(sent.filter((m) => m.type === 'play').length, taken, `${what}: every tap said to be sent was sent`);
      const unsent = drops.filter((m) => m.reason === 'unsent');
      assert.equal(drops.length, unsent.length, `${what}: all that went was confirmed`);
      assert.equal(unsent.filter((m) => m.command === 'play').length, asked - taken, `${what}: every tap not sent is said to be`);
      if (person) {
        assert.equal(taken, asked, `${what}: a person's taps always have room`);
        const tempos = sent.filter((m) => m.type === 'tempo');
        assert.ok(tempos.length >= 5 * 5, `${what}: the tempo still moves, ${tempos.length} sent`);
        assert.equal(tempos.at(-1).bpm, 20 + (4999 % 900), `${what}: the newest tempo always goes`);
        assert.deepEqual(unsent, [], `${what}: nothing reported unsent`);
      }
    }
  });

  it('confirms a run of commands with one heartbeat, and reports the run unsent when it goes unanswered', () => {
    const { link, socket, tick } = loadLink();
    const drops = [];
    link.on('dropped', (m) => drops.push(m.command));
    tick(400);
    const from = socket.sent.length;
    for (const type of ['play', 'stop', 'undo']) {
      link.send({ type });
      tick(40);
    }
    tick(100);
    assert.deepEqual(socket.sent.slice(from).map((m) => m.type), ['play', 'heartbeat', 'stop', 'undo', 'heartbeat'],
      'the first at once, then one for the rest of the run');
    tick(900);
    assert.deepEqual(drops, ['play', 'stop', 'undo'], 'no answer: each is reported as not sent');
  });

  it('never sends a tempo it was asked for once the link has gone, and says it was not sent', () => {
    const { link, socket, tick, fire } = loadLink();
    const drops = [];
    link.on('dropped', (m) => drops.push(m));
    // Room spent on taps, so the next tempo must wait.
    while (link.send({ type: 'play' }));
    const from = socket.sent.length;
    assert.equal(link.sendLatest({ type: 'tempo', bpm: 121 }), true);
    assert.equal(link.sendLatest({ type: 'tempo', bpm: 122 }), true);
    assert.ok(!socket.sent.slice(from).some((m) => m.type === 'tempo'), 'waits for room');
    // The phone goes offline before there is room.
    fire('offline');
    assert.equal(link.status(), 'unreachable');
    tick(2000);
    assert.ok(!socket.sent.some((m) => m.type === 'tempo'), 'nothing sent late');
    assert.deepEqual(drops.filter((m) => m.command === 'tempo').map((m) => m.reason), ['unsent'], 'said once, for the newest');
    assert.equal(link.sendLatest({ type: 'tempo', bpm: 123 }), false, 'none taken while the link is down');
  });
});

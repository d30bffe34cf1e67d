'use strict';

// Phones that say when they made each message: heartbeats answered with
// their own time, and a command that took too long on the way answered
// instead of run. The phone's clock here is its own, far from the server's.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

const { osc, scriptListener } = s;

// A phone whose clock is a day and a bit ahead of this machine's.
const phoneNow = () => Date.now() + 90000000.25;

describe('commands that say when they were made', () => {
  const run = s.serverEachTest();

  async function timedPhone() {
    const phone = await run.phone();
    assert.equal((await phone.nextMessage()).type, 'state');
    // A few heartbeats teach the server this phone's clock.
    for (let i = 0; i < 3; i += 1) {
      const t = phoneNow();
      phone.send(JSON.stringify({ type: 'heartbeat', t }));
      assert.deepEqual(await phone.nextMessage(), { type: 'heartbeat', t });
    }
    return phone;
  }

  it('answers each heartbeat with its own time, or with none when it gave none', async () => {
    await run.start();
    const phone = await run.phone();
    await phone.nextMessage();
    for (const t of [0, -12.5, 1e15, phoneNow()]) {
      phone.send(JSON.stringify({ type: 'heartbeat', t }));
      assert.deepEqual(await phone.nextMessage(), { type: 'heartbeat', t });
    }
    phone.send('{"type":"heartbeat"}');
    assert.deepEqual(await phone.nextMessage(), { type: 'heartbeat' });
  });

  it('runs commands in time and answers a late one, naming it, without running it', async () => {
    await run.start();
    const script = await scriptListener();
    try {
      const phone = await timedPhone();
      const cases = [
        [{ type: 'play' }, 0, osc('/vesk/play')],
        [{ type: 'play' }, 2000, null],
        [{ type: 'tempo', bpm: 140 }, 900, null],
        [{ type: 'tempo', bpm: 141 }, 300, osc('/vesk/tempo', 'f', [141])],
        [{ type: 'metronome', on: true }, 60000, null],
        [{ type: 'stop' }, 0, osc('/vesk/stop')],
      ];
      for (const [command, age, datagram] of cases) {
        const t = phoneNow() - age;
        phone.send(JSON.stringify({ ...command, t }));
        // The answer to a later heartbeat comes after anything about the command.
        phone.send(JSON.stringify({ type: 'heartbeat', t: t + age }));
        const what = `${command.type} made ${age} ms ago`;
        if (datagram) {
          assert.deepEqual((await script.next()).msg, datagram, what);
        } else {
          assert.deepEqual(await phone.nextMessage(), { type: 'dropped', command: command.type, t, reason: 'late' }, what);
        }
        assert.equal((await phone.nextMessage()).type, 'heartbeat', what);
      }
      await s.sleep(100);
      await assert.rejects(script.next(50), /no datagram/, 'no late command reached the script');
    } finally {
      script.close();
    }
  });

  it('serves a phone that never says when, beside one that does', async () => {
    await run.start();
    const script = await scriptListener();
    try {
      const timed = await timedPhone();
      const untimed = await run.phone();
      untimed.send('{"type":"play"}');
      assert.deepEqual((await script.next()).msg, osc('/vesk/play'));
      timed.send(JSON.stringify({ type: 'stop', t: phoneNow() - 5000 }));
      assert.equal((await timed.nextMessage()).type, 'dropped');
      untimed.send('{"type":"stop"}');
      assert.deepEqual((await script.next()).msg, osc('/vesk/stop'));
      // A time from one phone says nothing about another's clock.
      untimed.send(JSON.stringify({ type: 'play', t: 5 }));
      assert.deepEqual((await script.next()).msg, osc('/vesk/play'));
    } finally {
      script.close();
    }
  });
});

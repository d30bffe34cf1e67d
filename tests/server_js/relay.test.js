'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

const { osc, liveState, scriptListener } = s;

const state = (live, playing = null, tempo = null, metronome = null) => ({ type: 'state', live, playing, tempo, metronome });

describe('phone commands on to the remote script', () => {
  let server;
  let script;
  let phone;
  before(async () => {
    server = await s.startServer();
    script = await scriptListener();
    phone = await s.connectPhone();
  });
  after(async () => {
    phone.terminate();
    script.close();
    await s.stopServer(server);
  });

  it('sends each command as its OSC datagram from the server port', async () => {
    const cases = [
      ['{"type":"play"}', osc('/vesk/play')],
      ['{"type":"stop"}', osc('/vesk/stop')],
      ['{"type":"tempo","bpm":128.5}', osc('/vesk/tempo', 'f', [128.5])],
      ['{ "bpm": 20, "type": "tempo" }', osc('/vesk/tempo', 'f', [20])],
      ['{"type":"tempo","bpm":999}', osc('/vesk/tempo', 'f', [999])],
      ['{"type":"metronome","on":true}', osc('/vesk/metronome', 'i', [1])],
      ['{"type":"metronome","on":false}', osc('/vesk/metronome', 'i', [0])],
    ];
    for (const [text, bytes] of cases) {
      phone.send(text);
      const { msg, rinfo } = await script.next();
      assert.deepEqual(msg, bytes, text);
      assert.equal(rinfo.address, '127.0.0.1');
      assert.equal(rinfo.port, s.PORT);
    }
    assert.deepEqual([osc('/vesk/play').length, osc('/vesk/tempo', 'f', [1]).length, osc('/vesk/metronome', 'i', [1]).length], [16, 20, 24]);
  });

  it('drops every malformed, unknown or out-of-range message', async () => {
    const dropped = [
      '', 'play', '{"type":"play"', 'null', '[]', '"play"', '42', '{}',
      '{"type":"PLAY"}', '{"type":"reload"}', '{"type":"dev/reload"}', '{"type":["play"]}',
      '{"type":"play","extra":1}', '{"type":"stop","bpm":120}', '{"__proto__":{"type":"play"}}',
      '{"type":"tempo"}', '{"type":"tempo","bpm":"120"}', '{"type":"tempo","bpm":null}',
      '{"type":"tempo","bpm":19.99}', '{"type":"tempo","bpm":999.01}', '{"type":"tempo","bpm":0}',
      '{"type":"tempo","bpm":-120}', '{"type":"tempo","bpm":1e309}', '{"type":"tempo","bpm":[120]}',
      '{"type":"metronome"}', '{"type":"metronome","on":1}', '{"type":"metronome","on":"true"}',
      '{"type":"metronome","on":null}',
      // A time, when given, is a finite number, and nothing else is added.
      '{"type":"play","t":"5"}', '{"type":"play","t":null}', '{"type":"play","t":1e400}', '{"type":"play","t":[5]}',
      '{"type":"stop","t":5,"u":6}', '{"type":"tempo","t":5}', '{"type":"metronome","on":true,"t":true}',
      '{"type":"heartbeat","t":"5"}', '{"type":"heartbeat","on":true}', '{"type":"Heartbeat"}',
    ];
    for (const text of dropped) phone.send(text);
    // The same text in a binary frame is no command either.
    phone.send(Buffer.from('{"type":"play"}'), { binary: true });
    phone.send('{"type":"stop"}');
    const { msg } = await script.next();
    assert.deepEqual(msg, osc('/vesk/stop'), 'the first datagram is the one valid command');
    await s.sleep(100);
    await assert.rejects(script.next(50), /no datagram/);
    assert.equal(phone.readyState, s.WebSocket.OPEN);
    assert.deepEqual(await phone.nextMessage(), state(false), 'told the state once, on connecting');
    await assert.rejects(phone.nextMessage(50), /no message/, 'and nothing in answer to any of them');
  });
});

describe("Live's state out to the phones", () => {
  const run = s.serverEachTest();

  it('tells every phone at once and on each change, and nothing when nothing changed', async () => {
    await run.start();
    const phones = [await run.phone(), await run.phone(), await run.phone()];
    for (const p of phones) assert.deepEqual(await p.nextMessage(), state(false));

    await s.sendDatagram(s.LIVE_REPORT);
    for (const p of phones) assert.deepEqual(await p.nextMessage(), state(true));

    await s.sendDatagram(liveState(1, 128.5, 0));
    for (const p of phones) assert.deepEqual(await p.nextMessage(), state(true, true, 128.5, false));

    // Repeats and heartbeats change nothing; the float32 tempo is shown as Live shows it.
    await s.sendDatagram(liveState(1, 128.5, 0));
    await s.sendDatagram(s.LIVE_REPORT);
    await s.sendDatagram(liveState(0, 127.33, 1));
    for (const p of phones) assert.deepEqual(await p.nextMessage(), state(true, false, 127.33, true));

    // A phone that joins now hears the state at once.
    const late = await run.phone();
    assert.deepEqual(await late.nextMessage(), state(true, false, 127.33, true));
  });

  it('ignores state datagrams that are not exactly one', async () => {
    await run.start();
    const phone = await run.phone();
    assert.deepEqual(await phone.nextMessage(), state(false));
    const good = liveState(1, 120, 1);
    const wrong = {
      'playing 2': liveState(2, 120, 1),
      'metronome -1': liveState(1, 120, -1),
      'tempo 19': liveState(1, 19, 1),
      'tempo 1000': liveState(1, 1000, 1),
      'tempo NaN': liveState(1, NaN, 1),
      'tempo infinite': liveState(1, Infinity, 1),
      'int tempo': osc('/vesk/state', 'iii', [1, 120, 1]),
      'other address': osc('/vesk/State', 'ifi', [1, 120, 1]),
      'one byte short': good.subarray(0, 27),
      'one byte extra': Buffer.concat([good, Buffer.alloc(1)]),
      'four bytes extra': Buffer.concat([good, Buffer.alloc(4)]),
      'a command': osc('/vesk/play'),
    };
    for (const bytes of Object.values(wrong)) await s.sendDatagram(bytes);
    await s.sendDatagram(liveState(0, 99.5, 0));
    assert.deepEqual(await phone.nextMessage(), state(true, false, 99.5, false), 'only the valid one is heard');
    assert.equal((await s.status()).live, true);
  });

  it('tells the phones when Live goes quiet, and forgets its song', async () => {
    await run.start();
    const phone = await run.phone();
    await phone.nextMessage();
    await s.sendDatagram(liveState(1, 140, 0));
    assert.deepEqual(await phone.nextMessage(), state(true, true, 140, false));
    assert.deepEqual(await phone.nextMessage(4000), state(false));
    assert.equal((await s.status()).live, false);
  });
});

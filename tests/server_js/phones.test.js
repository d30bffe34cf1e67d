'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

const phonesAre = (n) => s.waitFor(async () => (await s.status()).phones === n, 2000, `phones to be ${n}`);

describe('phones', () => {
  const run = s.serverEachTest();

  it('counts the phone connections open now', async () => {
    const server = await run.start();
    const a = await run.phone();
    const b = await run.phone();
    await phonesAre(2);
    await s.closePhone(a);
    await phonesAre(1);
    // A connection that vanishes without a closing handshake counts too.
    b.terminate();
    await phonesAre(0);
    assert.equal(server.output, '');
  });

  it('refuses on /phone, before the upgrade, what no phone of ours sends', async () => {
    const server = await run.start();
    const key = server.key;
    const refused = [
      ['/', 404],
      ['/status', 404],
      [`/?key=${key}`, 404],
      [`/phone/`, 404],
      // A link from before the key left the address fails loudly.
      ['/phone?key=', 410],
      [`/phone?key=${key}`, 410],
      [`/phone?x=1&key=${'0'.repeat(64)}`, 410],
    ];
    for (const [pathname, status] of refused) {
      await assert.rejects(s.connectPhone({}, pathname), { status }, pathname);
    }
    const headers = [
      // A name could be rebound to this machine by a page elsewhere.
      [{ Host: `evil.example:${s.PORT}` }, 403],
      [{ Host: 'localhost.evil.example' }, 403],
      [{ 'Sec-Fetch-Site': 'cross-site' }, 403],
      [{ Origin: 'https://evil.example' }, 403],
      [{ Origin: 'http://127.0.0.1:8097' }, 403],
      [{ Origin: 'null' }, 403],
    ];
    for (const [extra, status] of headers) {
      await assert.rejects(s.connectPhone({ headers: extra }), { status }, JSON.stringify(extra));
    }
    assert.equal((await s.status()).phones, 0);
    // The phone app (no Origin), the web remote from this server, and any
    // address literal or localhost as the Host.
    await run.phone({ headers: { 'Sec-Fetch-Site': 'same-origin' } });
    await run.phone({ origin: `http://127.0.0.1:${s.PORT}` });
    await run.phone({ headers: { Host: `localhost:${s.PORT}` } });
    await run.phone({ headers: { Host: `192.168.1.20:${s.PORT}` } });
    await run.phone({ headers: { Host: `[fe80::1]:${s.PORT}` } });
    await phonesAre(5);
    assert.ok(s.running(server));
  });

  it('takes at most 8 phones at once', async () => {
    await run.start();
    // All at once, each from a device of its own: the ones whose proof
    // comes when eight are paired are turned away then.
    const tries = await Promise.allSettled(Array.from({ length: 12 }, (_, i) => run.phone({ localAddress: `127.0.4.${i + 1}` })));
    const admitted = tries.filter((t) => t.status === 'fulfilled').map((t) => t.value);
    assert.equal(admitted.length, 8);
    for (const t of tries.filter((x) => x.status === 'rejected')) assert.ok(t.reason.status === 503 || t.reason.code === 4503, t.reason);
    await phonesAre(8);
    // A place that frees up can be taken again.
    await s.closePhone(admitted[0]);
    await phonesAre(7);
    await run.phone();
    await assert.rejects(s.connectPhone(), { status: 503 });
    await phonesAre(8);
  });

  it('closes a phone that sends more than 4 KiB at once, or past its 50 messages and 64 KiB a second', async () => {
    await run.start();

    const big = await run.phone();
    // Exactly the cap is only dropped (it is no command); one byte more ends it.
    big.send('x'.repeat(4096));
    const bigClosed = s.closed(big);
    big.send('x'.repeat(4097));
    assert.equal(await bigClosed, 1009);

    const chatty = await run.phone();
    const calm = await run.phone();
    const chattyClosed = s.closed(chatty);
    // Twice the allowance at once: over it however slowly the server reads.
    for (let i = 0; i < 100; i += 1) chatty.send('{"type":"stop"}');
    assert.equal(await chattyClosed, 1008);

    // Few messages, but many bytes: the bytes count as well.
    const heavy = await run.phone();
    const heavyClosed = s.closed(heavy);
    for (let i = 0; i < 34; i += 1) heavy.send('x'.repeat(4000));
    assert.equal(await heavyClosed, 1008);

    // A second's allowance in one burst, then again a second later with
    // 60 KB: within the cap. Each burst ends in a heartbeat, whose answer
    // says the server has read the burst, so the second is a second apart
    // from the first as the server reads them however busy the machine is.
    // One frame of each is left over, for the proof and a pong.
    const answered = async () => {
      while ((await calm.nextMessage()).type !== 'heartbeat');
    };
    for (let i = 0; i < 48; i += 1) calm.send('{"type":"stop"}');
    calm.send('{"type":"heartbeat"}');
    await answered();
    await s.sleep(1050);
    for (let i = 0; i < 33; i += 1) calm.send('{"type":"stop"}');
    for (let i = 0; i < 15; i += 1) calm.send('x'.repeat(4000));
    calm.send('{"type":"heartbeat"}');
    await answered();
    assert.equal(calm.readyState, s.WebSocket.OPEN);
    await phonesAre(1);
  });

  it('drops a phone gone silent, frees its place, and keeps those that answer pings or send heartbeats', async () => {
    // The shipped window is 3 s; the same server with a shorter one, and a
    // clock that moves only when the test says: it moves in steps of half
    // the window, and only once every phone that answers pings has answered
    // the last ones, so that only silence can make a phone look gone.
    const server = await run.start(s.withTestClock({ phoneSilentMs: 600 }));
    const silent = await run.phone({ autoPong: false });
    const silentClosed = s.withTimeout(new Promise((resolve) => silent.once('close', resolve)), 3000, 'the silent phone closed');
    const beating = await run.phone({ autoPong: false });
    const answering = [];
    for (let i = 0; i < 6; i += 1) answering.push(await run.phone());
    await assert.rejects(s.connectPhone(), { status: 503 }, 'eight phones at first');
    // A ping reaching a phone of the ws package is answered before it is
    // told; one dropped is told no more.
    const pinged = (ws) => s.withTimeout(new Promise((resolve) => ws.once('ping', resolve)), 3000, 'a ping');
    const heartbeat = async () => {
      beating.send('{"type":"heartbeat"}');
      while ((await beating.nextMessage()).type !== 'heartbeat');
    };
    const step = async (ms) => {
      const pings = answering.map(pinged);
      s.setClock(server, ms);
      await heartbeat();
      await Promise.all(pings);
    };

    // Half the window: the quiet are pinged, the silent one with them, but
    // none is dropped before its window is over.
    const silentPinged = pinged(silent);
    await step(300);
    await silentPinged;
    assert.equal((await s.status()).phones, 8);
    // Past it for the silent one alone: dropped, and its place comes free.
    await step(700);
    await silentClosed;
    await phonesAre(7);
    answering.push(await run.phone());
    // Several more windows: the ones that answer stay.
    for (let ms = 1000; ms <= 2200; ms += 300) await step(ms);
    assert.equal((await s.status()).phones, 8);
    for (const ws of [beating, ...answering]) assert.equal(ws.readyState, s.WebSocket.OPEN);
  });
});

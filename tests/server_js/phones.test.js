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
    // All at once, so handshakes under way count too.
    const tries = await Promise.allSettled(Array.from({ length: 12 }, () => run.phone()));
    const admitted = tries.filter((t) => t.status === 'fulfilled').map((t) => t.value);
    assert.equal(admitted.length, 8);
    for (const t of tries.filter((x) => x.status === 'rejected')) assert.equal(t.reason.status, 503);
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
    const closed = (ws) => new Promise((resolve) => ws.once('close', (code) => resolve(code)));

    const big = await run.phone();
    // Exactly the cap is only dropped (it is no command); one byte more ends it.
    big.send('x'.repeat(4096));
    const bigClosed = closed(big);
    big.send('x'.repeat(4097));
    assert.equal(await bigClosed, 1009);

    const chatty = await run.phone();
    const calm = await run.phone();
    const chattyClosed = closed(chatty);
    // Twice the allowance at once: over it however slowly the server reads.
    for (let i = 0; i < 100; i += 1) chatty.send('{"type":"stop"}');
    assert.equal(await chattyClosed, 1008);

    // Few messages, but many bytes: the bytes count as well.
    const heavy = await run.phone();
    const heavyClosed = closed(heavy);
    for (let i = 0; i < 34; i += 1) heavy.send('x'.repeat(4000));
    assert.equal(await heavyClosed, 1008);

    // 50 in one burst, then 50 more a second later, and 60 KB: within the cap.
    for (let i = 0; i < 50; i += 1) calm.send('{"type":"stop"}');
    await s.sleep(1050);
    for (let i = 0; i < 35; i += 1) calm.send('{"type":"stop"}');
    for (let i = 0; i < 15; i += 1) calm.send('x'.repeat(4000));
    await s.sleep(200);
    assert.equal(calm.readyState, s.WebSocket.OPEN);
    await phonesAre(1);
  });

  it('drops a phone gone silent, frees its place, and keeps those that answer pings or send heartbeats', async () => {
    // The shipped window is 3 s; the same server with a shorter one.
    await run.start({
      args: ['-e', `require(${JSON.stringify(s.SERVER)}).main({ phoneSilentMs: 600 })`],
    });
    const silent = await run.phone({ autoPong: false });
    const answering = await run.phone();
    const beating = await run.phone({ autoPong: false });
    const beat = setInterval(() => beating.send('{"type":"heartbeat"}'), 150);
    try {
      for (let i = 0; i < 5; i += 1) await run.phone();
      await assert.rejects(s.connectPhone(), { status: 503 }, 'eight phones at first');
      const since = Date.now();
      await s.waitFor(async () => (await s.status()).phones === 7, 2000, 'the silent phone dropped');
      const took = Date.now() - since;
      assert.ok(took >= 400, `not before its window is over (${took} ms)`);
      await run.phone();
      // Several more windows: the ones that answer stay.
      await s.sleep(1300);
      assert.equal((await s.status()).phones, 8);
      assert.equal(silent.readyState, s.WebSocket.CLOSED);
      assert.equal(answering.readyState, s.WebSocket.OPEN);
      assert.equal(beating.readyState, s.WebSocket.OPEN);
    } finally {
      clearInterval(beat);
    }
  });
});

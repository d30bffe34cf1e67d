'use strict';

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

const phonesAre = (n) => s.waitFor(async () => (await s.status()).phones === n, 2000, `phones to be ${n}`);

describe('phones', () => {
  let server;
  let open = [];
  afterEach(async () => {
    for (const ws of open) ws.terminate();
    open = [];
    await s.stopServer(server);
  });

  it('counts the phone connections open now', async () => {
    server = await s.startServer();
    const a = await s.connectPhone();
    const b = await s.connectPhone();
    open.push(a, b);
    await phonesAre(2);
    await s.closePhone(a);
    await phonesAre(1);
    // A connection that vanishes without a closing handshake counts too.
    b.terminate();
    await phonesAre(0);
    assert.equal(server.output, '');
  });

  it('takes phones only on /phone, and no browser page from another site', async () => {
    server = await s.startServer();
    await assert.rejects(s.connectPhone({}, '/'), { status: 404 });
    await assert.rejects(s.connectPhone({}, '/status'), { status: 404 });
    await assert.rejects(s.connectPhone({ headers: { 'Sec-Fetch-Site': 'cross-site' } }), { status: 403 });
    // The phone app sends no Sec-Fetch-Site; a same-origin page may connect.
    open.push(await s.connectPhone({ headers: { 'Sec-Fetch-Site': 'same-origin' } }));
    await phonesAre(1);
    assert.ok(s.running(server));
  });

  it('drops a phone that stops answering pings, and keeps the others', async () => {
    // The shipped interval is long; the same server with a short one.
    server = await s.startServer({
      args: ['-e', `require(${JSON.stringify(s.SERVER)}).main({ phonePingMs: 150 })`],
    });
    const silent = await s.connectPhone({ autoPong: false });
    const answering = await s.connectPhone();
    open.push(silent, answering);
    await phonesAre(2);
    await s.waitFor(async () => (await s.status()).phones === 1, 3000, 'the silent phone dropped');
    // Several more rounds: the one that answers stays.
    await s.sleep(600);
    assert.equal((await s.status()).phones, 1);
    assert.equal(answering.readyState, s.WebSocket.OPEN);
  });
});

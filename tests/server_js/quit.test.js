'use strict';

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const s = require('./support');

describe('/quit', () => {
  let server;
  afterEach(async () => { await s.stopServer(server); });

  it("answers the app's raw request, frees the port at once and exits", async () => {
    server = await s.startServer();
    // A phone and an idle keep-alive client must not hold the exit back.
    const phone = await s.connectPhone();
    assert.equal(Buffer.byteLength(s.QUIT_REQUEST), 39);

    const answer = await s.raw(s.QUIT_REQUEST);
    assert.match(answer.toString('latin1'), /^HTTP\/1\.[01] 200 /);
    assert.ok(answer.length <= 256, `answer fits the app's one read (${answer.length} bytes)`);
    // The app probes straight after reading the answer: no pause allowed.
    assert.equal(await s.canConnect(), false, 'listening socket closed');

    const { code, signal } = await s.waitExit(server, 1000);
    assert.equal(code, 0);
    assert.equal(signal, null);
    assert.equal(server.output, '');
    phone.terminate();
  });

  it('lets a new server take the port right after', async () => {
    server = await s.startServer();
    await s.raw(s.QUIT_REQUEST);
    await s.waitExit(server, 1000);
    // Both the TCP and the UDP side must be free for the next one.
    server = await s.startServer();
    await s.sendDatagram(s.LIVE_REPORT);
    await s.waitFor(async () => (await s.status()).live, 1000, 'live on the new server');
  });
});

'use strict';

// "New code" on the connection page, over plain HTTP: who may ask, and what
// a new key does to the phones paired with the old one.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const s = require('./support');


// The connection page as this machine's browser gets it: its code's key and
// the token of its form.
async function connectionPage(pathname = '/connect') {
  const res = await s.get(pathname, { Host: `localhost:${s.PORT}` });
  assert.equal(res.status, 200);
  return {
    body: res.body,
    key: new RegExp(`:${s.PORT}/#key=([0-9a-f]{64})`).exec(res.body)[1],
    token: /<input type="hidden" name="token" value="([0-9a-f]{64})">/.exec(res.body)[1],
  };
}

// The post the page's form makes, with whatever a test changes.
function post(token, change = {}) {
  const headers = {
    Host: `localhost:${s.PORT}`,
    Origin: `http://localhost:${s.PORT}`,
    'Sec-Fetch-Site': 'same-origin',
    'Content-Type': 'application/x-www-form-urlencoded',
    ...change.headers,
  };
  for (const [name, value] of Object.entries(headers)) if (value === undefined) delete headers[name];
  const body = change.body ?? `token=${token}`;
  return s.request('POST', change.path ?? '/connect/new-code', headers, body);
}

describe('"New code" on the connection page', () => {
  const run = s.serverEachTest();

  it('refuses any post but the page\'s own, and keeps the key', async () => {
    const server = await run.start();
    const page = await connectionPage();
    const other = await connectionPage();
    const cases = [
      ['no Origin', { headers: { Origin: undefined } }, 403],
      ['another site', { headers: { Origin: 'https://evil.example', 'Sec-Fetch-Site': 'cross-site' } }, 403],
      ['a page with no origin to show', { headers: { Origin: 'null' } }, 403],
      ['this machine on another port', { headers: { Origin: 'http://localhost:8097' } }, 403],
      ['a same-site page', { headers: { 'Sec-Fetch-Site': 'same-site' } }, 403],
      ['a name rebound to this machine', { headers: { Host: `evil.example:${s.PORT}`, Origin: `http://evil.example:${s.PORT}` } }, 403],
      ['a Host on the network', { headers: { Host: `192.168.1.20:${s.PORT}`, Origin: `http://192.168.1.20:${s.PORT}` } }, 403],
      ['a JSON body', { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token: page.token }) }, 403],
      // From the page itself but with no token it was given: shown the
      // page again, with nothing changed.
      ['no token', { body: '' }, 303],
      ['a token no page was given', { body: `token=${'0'.repeat(64)}` }, 303],
      ['the token in capitals', { body: `token=${page.token.toUpperCase()}` }, 303],
      ['a body larger than a form', { body: `token=${page.token}&pad=${'x'.repeat(2000)}` }, 400],
      ['a GET', { path: `/connect/new-code?token=${page.token}` }, 404],
    ];
    for (const [name, change, status] of cases) {
      const res = name === 'a GET'
        ? await s.get(change.path, { Host: `localhost:${s.PORT}` })
        : await post(page.token, change);
      assert.equal(res.status, status, name);
      if (status === 303) assert.equal(res.headers.location, '/connect', name);
    }
    assert.equal(fs.readFileSync(s.keyFile(server.home), 'latin1'), server.key);
    // Both pages' tokens still work once; the first makes a new key, and the
    // other page, showing the old code, loses its button.
    const done = await post(page.token);
    assert.equal(done.status, 303);
    assert.equal(done.headers.location, '/connect?renewed');
    const renewed = fs.readFileSync(s.keyFile(server.home), 'latin1');
    assert.notEqual(renewed, server.key);
    for (const [name, token] of [['a token works once', page.token], ['a page with the old code', other.token]]) {
      const again = await post(token);
      assert.deepEqual([again.status, again.headers.location], [303, '/connect'], name);
      assert.equal(fs.readFileSync(s.keyFile(server.home), 'latin1'), renewed, name);
    }
  });

  it("drops the old key's phones and refuses them; the new code pairs", async () => {
    const server = await run.start();
    const oldKey = server.key;
    const paired = [await run.phone(), await run.phone()];
    const pairing = await s.connectPhone({ key: null });
    assert.equal((await pairing.nextMessage()).type, 'hello');
    const ends = [...paired, pairing].map(s.closed);

    const page = await connectionPage();
    assert.equal(page.key, oldKey);
    assert.equal((await post(page.token)).status, 303);
    assert.deepEqual(await Promise.all(ends), [4410, 4410, 4410]);

    const renewed = await connectionPage('/connect?renewed');
    assert.notEqual(renewed.key, oldKey);
    assert.match(renewed.body, /This is a new code/);
    assert.doesNotMatch((await connectionPage()).body, /This is a new code/);
    const file = s.keyFile(server.home);
    assert.equal(fs.readFileSync(file, 'latin1'), renewed.key);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(fs.readdirSync(require('path').dirname(file)), ['phone-key']);

    await assert.rejects(s.connectPhone({ key: oldKey }), { code: 4401 });
    (await s.connectPhone({ key: renewed.key })).terminate();
    // The new key is the one a restart keeps.
    await s.stopServer(server);
    const again = await run.start({ env: { HOME: server.home } });
    assert.equal(again.key, renewed.key);
    (await s.connectPhone({ key: renewed.key })).terminate();
  });

  it('keeps the code and the phones when the new key cannot be saved', async () => {
    // A server as root writes anywhere: this one runs as nobody, in a home
    // of its own, as the app runs as its user.
    const asRoot = process.getuid() === 0;
    const drop = asRoot ? 'process.setgroups([]); process.setgid(65534); process.setuid(65534); ' : '';
    const cases = [
      ['a folder it may not write to', 0o500],
      ['a folder others may write to', 0o777],
    ];
    for (const [name, mode] of cases) {
      const home = s.tempHome();
      if (asRoot) fs.chownSync(home, 65534, 65534);
      const args = ['-e', `${drop}require(${JSON.stringify(s.SERVER)}).main()`];
      const server = await run.start({ env: { HOME: home }, args });
      const folder = require('path').dirname(s.keyFile(home));
      const phone = await run.phone({ key: server.key });
      fs.chmodSync(folder, mode);
      try {
        const page = await connectionPage();
        const res = await post(page.token);
        assert.equal(res.status, 500, name);
        assert.match(res.body, /The new code could not be saved/, name);
        await s.sleep(200);
        assert.equal(phone.readyState, s.WebSocket.OPEN, name);
        assert.equal((await connectionPage()).key, server.key, name);
        (await s.connectPhone({ key: server.key })).terminate();
      } finally {
        fs.chmodSync(folder, 0o700);
      }
      assert.equal(fs.readFileSync(s.keyFile(home), 'latin1'), server.key, name);
      phone.terminate();
      await s.stopServer(server);
    }
  });

  it('takes nothing more from a dropped phone that does not answer the close', async () => {
    const script = await s.scriptListener();
    try {
      const server = await run.start();
      const phone = await run.phone({ key: server.key });
      await s.sendDatagram(s.liveState(1, 120, 0));
      await phone.nextMessage();
      // The phone reads nothing more, so it never sees the close; it still sends.
      phone._socket.pause();
      const page = await connectionPage();
      assert.equal((await post(page.token)).status, 303);
      phone.send('{"type":"play"}');
      await assert.rejects(script.next(300), /no datagram/);
      assert.equal((await s.status()).phones, 0);
    } finally {
      script.close();
    }
  });
});

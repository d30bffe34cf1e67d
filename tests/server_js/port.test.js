'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const s = require('./support');

describe('the port the server takes', () => {
  it('reads VESK_PORT as a plain decimal port and falls back to the shipped one', () => {
    const { portFrom, DEFAULT_PORT } = require(s.SERVER);
    const cases = [
      [undefined, DEFAULT_PORT],
      ['', DEFAULT_PORT],
      ['9000', 9000],
      ['1', 1],
      ['65535', 65535],
      ['0', DEFAULT_PORT],
      ['65536', DEFAULT_PORT],
      ['99999', DEFAULT_PORT],
      ['-5', DEFAULT_PORT],
      [' 9000', DEFAULT_PORT],
      ['9000x', DEFAULT_PORT],
      ['0x1f40', DEFAULT_PORT],
      ['9e3', DEFAULT_PORT],
      ['900000', DEFAULT_PORT],
    ];
    for (const [text, expected] of cases) assert.equal(portFrom(text), expected, JSON.stringify(text));
  });

  it('falls back to the port the app names in its contract with the server', () => {
    const contract = fs.readFileSync(path.resolve(__dirname, '../../server/ServerContract.h'), 'utf8');
    const named = /^inline constexpr uint16_t kServerPort = ([0-9]+);$/m.exec(contract);
    assert.ok(named, 'no kServerPort in server/ServerContract.h');
    assert.equal(require(s.SERVER).DEFAULT_PORT, Number(named[1]));
  });

  it('listens on the port it was given, TCP and UDP alike', async (t) => {
    const server = await s.startServer();
    t.after(() => s.stopServer(server));
    assert.deepEqual(await s.status(), { live: false, phones: 0 });
    await s.sendDatagram(s.LIVE_REPORT);
    await s.waitFor(async () => (await s.status()).live, 2000, 'the report to count');
  });
});

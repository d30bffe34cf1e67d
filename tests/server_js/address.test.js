'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

describe('who may ask for /status and /quit', () => {
  let server;

  // Each [input, expected] case against one of the server's checks, named in
  // a failure by its input.
  const expectEach = (check, cases, label = String) => {
    for (const [input, expected] of cases) {
      assert.equal(server[check](input), expected, label(input));
    }
  };

  it('requiring server.js starts nothing', async () => {
    assert.equal(await s.canConnect(), false, 'nothing on the port before');
    require(s.SERVER);
    server = require(path.join(path.dirname(s.SERVER), 'lib', 'addresses'));
    await s.sleep(100);
    assert.equal(await s.canConnect(), false);
  });

  it('tells loopback peers from the rest', () => {
    const cases = [
      ['127.0.0.1', true],
      ['127.255.10.3', true],
      ['::1', true],
      ['0:0:0:0:0:0:0:1', true],
      ['::ffff:127.0.0.1', true],
      ['::FFFF:127.9.8.7', true],
      ['::ffff:7f00:1', true],
      ['192.168.1.20', false],
      ['10.0.0.1', false],
      ['128.0.0.1', false],
      ['0.0.0.0', false],
      ['::', false],
      ['::2', false],
      ['::ffff:192.168.1.20', false],
      ['::ffff:c0a8:114', false],
      ['::127.0.0.1', false],
      ['fe80::1', false],
      ['1::1', false],
      ['64:ff9b::7f00:1', false],
      ['localhost', false],
      ['127.0.0.1.evil.example', false],
      ['', false],
      [undefined, false],
    ];
    expectEach('isLoopback', cases);
  });

  it('tells Host values that name this machine from the rest', () => {
    const cases = [
      [undefined, true],
      ['127.0.0.1', true],
      ['127.0.0.1:5000', true],
      ['localhost', true],
      ['LOCALHOST:5000', true],
      ['localhost.', true],
      ['[::1]', true],
      ['[::1]:5000', true],
      ['', false],
      ['evil.example', false],
      ['localhost.evil.example', false],
      ['127.0.0.1.nip.io', false],
      ['192.168.1.20:5000', false],
      ['[::2]:5000', false],
      ['::1', false],
      ['[::1', false],
      ['127.0.0.1:http', false],
      ['127.0.0.1:5000:1', false],
      ['localhost:', false],
    ];
    expectEach('isLoopbackHost', cases);
  });

  it('tells requests a browser makes for another site', () => {
    const cases = [
      [{}, false],
      [{ host: '127.0.0.1' }, false],
      [{ 'sec-fetch-site': 'same-origin' }, false],
      [{ 'sec-fetch-site': 'none' }, false],
      [{ 'sec-fetch-site': 'NONE' }, false],
      [{ 'sec-fetch-site': 'cross-site' }, true],
      [{ 'sec-fetch-site': 'same-site' }, true],
      [{ 'sec-fetch-site': '' }, true],
      [{ origin: 'http://localhost:5000' }, true],
      [{ origin: 'null' }, true],
      [{ origin: '', 'sec-fetch-site': 'same-origin' }, true],
    ];
    expectEach('isCrossSite', cases, JSON.stringify);
  });

  it('tells Host values a phone may use: an address literal or localhost', () => {
    const cases = [
      ['127.0.0.1', true],
      ['192.168.1.20:5000', true],
      ['10.0.0.2', true],
      ['localhost', true],
      ['LocalHost:5000', true],
      ['[::1]:5000', true],
      ['[fe80::1]', true],
      ['[::ffff:192.168.1.20]:5000', true],
      [undefined, false],
      ['', false],
      ['my-mac.local', false],
      ['my-mac.local:5000', false],
      ['evil.example', false],
      ['192.168.1.20.nip.io', false],
      ['localhost.evil.example', false],
      ['localhost.', false],
      ['fe80::1', false],
      ['[fe80::1', false],
      ['[example.com]', false],
      ['192.168.1.20:', false],
      ['192.168.1.20:5000:1', false],
      ['192.168.1', false],
      ['0x7f.1', false],
      ['192.168.1.20 ', false],
    ];
    expectEach('isAddressHost', cases);
  });
});

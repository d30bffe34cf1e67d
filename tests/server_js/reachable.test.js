'use strict';

// Which of the machine's addresses phones are shown and told, in which order.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

const r = require(path.join(path.dirname(s.SERVER), 'lib', 'reachable'));

const v4 = (address, internal = false) => ({ address, family: 'IPv4', internal });
const v6 = (address) => ({ address, family: 'IPv6', internal: false });

describe('the addresses a phone can reach', () => {
  it('keeps outward-facing IPv4, the default route first, then in the system order', () => {
    const interfaces = {
      lo0: [v4('127.0.0.1', true), { address: '::1', family: 'IPv6', internal: true }],
      en0: [v6('fe80::1'), v4('192.168.1.20')],
      bridge100: [v4('169.254.3.4')],
      en5: [v4('10.0.0.2'), { address: '10.0.0.3', family: 4, internal: false }],
      utun3: [],
    };
    const cases = [
      [null, ['en0 192.168.1.20', 'en5 10.0.0.2', 'en5 10.0.0.3']],
      ['en5', ['en5 10.0.0.2', 'en5 10.0.0.3', 'en0 192.168.1.20']],
      ['en0', ['en0 192.168.1.20', 'en5 10.0.0.2', 'en5 10.0.0.3']],
      ['utun3', ['en0 192.168.1.20', 'en5 10.0.0.2', 'en5 10.0.0.3']],
    ];
    for (const [likeliest, want] of cases) {
      assert.deepEqual(r.usableAddresses(interfaces, likeliest).map((a) => `${a.name} ${a.address}`), want, String(likeliest));
    }
    assert.deepEqual(r.usableAddresses({ lo: [v4('127.0.0.1', true)] }, 'lo'), []);
    assert.deepEqual(r.usableAddresses(undefined, null), []);
  });

  it("finds the default route's interface in what Linux and macOS say", () => {
    const proc = 'Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n' +
      'eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n' +
      'wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n';
    assert.equal(r.defaultFromProcRoute(proc), 'wlan0');
    assert.equal(r.defaultFromProcRoute(proc.split('\n').slice(0, 2).join('\n')), null);
    assert.equal(r.defaultFromProcRoute(''), null);
    const mac = '   route to: default\ndestination: default\n       mask: default\n    gateway: 192.168.1.1\n  interface: en0\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n';
    assert.equal(r.defaultFromRouteGet(mac), 'en0');
    assert.equal(r.defaultFromRouteGet('route: writing to routing socket: not in table'), null);
  });

  it('tells a phone the addresses and the port in one message', () => {
    assert.deepEqual(JSON.parse(r.addressesMessage([{ address: '10.0.0.2', name: 'en5' }, { address: '192.168.1.20', name: 'en0' }], 8080)),
      { type: 'addresses', port: 8080, addresses: ['10.0.0.2', '192.168.1.20'] });
  });
});

describe('a paired phone', () => {
  const server = s.serverEachTest();

  it('is told where else to find the server right after the state', async () => {
    await server.start();
    const ws = await server.phone();
    assert.equal((await ws.nextMessage()).type, 'state');
    await s.waitFor(() => ws.addresses, 1000, 'the addresses');
    assert.equal(ws.addresses.port, s.PORT);
    // Never loopback, which no phone can reach (in the suite's own network
    // namespace there is nothing else).
    const mine = r.usableAddresses(require('os').networkInterfaces(), null).map((a) => a.address).sort();
    assert.deepEqual([...ws.addresses.addresses].sort(), mine);
    assert.ok(!ws.addresses.addresses.includes('127.0.0.1'));
  });
});

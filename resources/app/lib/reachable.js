'use strict';

// Every address a phone on the network can reach this machine at, the
// likeliest first: the connection page shows a code for each, and paired
// phones are told the list, so a page that loses its address (a new DHCP
// lease between sound-check and show) can move to another with its key.

const fs = require('fs');
const os = require('os');

// How often the machine's addresses are looked at: Node has no event for a
// change, and a look is one cheap system call.
const LOOK_MS = 1000;
// The default route is looked up less often on a Mac: it takes a process.
const ROUTE_LOOK_MS = 5000;

// interfaces: as os.networkInterfaces() gives them; likeliest: the name of
// the interface of the default route, or null. IPv4 only (a phone's camera
// opens what the code says, and an IPv6 literal in a URL trips up some),
// outward-facing, not link-local (169.254/16: no DHCP, no way in).
// Answers [{ address, name }], the default route's interface first, then
// in the system's order.
function usableAddresses(interfaces, likeliest) {
  const found = [];
  for (const name of Object.keys(interfaces || {})) {
    for (const entry of interfaces[name] || []) {
      const v4 = entry.family === 'IPv4' || entry.family === 4;
      if (v4 && !entry.internal && !entry.address.startsWith('169.254.')) found.push({ address: entry.address, name });
    }
  }
  const first = found.filter((a) => a.name === likeliest);
  return [...first, ...found.filter((a) => a.name !== likeliest)];
}

// The interface of the default IPv4 route in Linux's /proc/net/route text,
// or null: the first line with destination 0 and mask 0.
function defaultFromProcRoute(text) {
  for (const line of String(text).split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length >= 8 && f[1] === '00000000' && f[7] === '00000000') return f[0];
  }
  return null;
}

// The same from the output of macOS's `route -n get default`.
function defaultFromRouteGet(text) {
  const m = /^\s*interface:\s*(\S+)\s*$/m.exec(String(text));
  return m ? m[1] : null;
}

// Watches the addresses; onChange(list) after each change. list() gives the
// current one. The timers never keep the server alive on their own.
function createReachable({ onChange = () => {}, readInterfaces = os.networkInterfaces } = {}) {
  let likeliest = null;
  let current = [];
  let key = '';

  function lookRoute() {
    if (process.platform === 'linux') {
      try {
        likeliest = defaultFromProcRoute(fs.readFileSync('/proc/net/route', 'latin1'));
      } catch {
        likeliest = null;
      }
      return;
    }
    require('child_process').execFile('/sbin/route', ['-n', 'get', 'default'], { timeout: 2000 }, (err, out) => {
      likeliest = err ? null : defaultFromRouteGet(out);
    });
  }

  function look() {
    if (process.platform === 'linux') lookRoute();
    let list;
    try {
      list = usableAddresses(readInterfaces(), likeliest);
    } catch {
      list = [];
    }
    const next = JSON.stringify(list);
    if (next === key) return;
    key = next;
    current = list;
    onChange(list);
  }

  lookRoute();
  look();
  const timer = setInterval(look, LOOK_MS);
  timer.unref();
  const routeTimer = process.platform === 'linux' ? null : setInterval(lookRoute, ROUTE_LOOK_MS);
  if (routeTimer) routeTimer.unref();

  return {
    list: () => current,
    stop() {
      clearInterval(timer);
      if (routeTimer) clearInterval(routeTimer);
    },
  };
}

// The message that tells a paired phone where else it may find this server.
function addressesMessage(list, port) {
  return JSON.stringify({ type: 'addresses', port, addresses: list.map((a) => a.address) });
}

module.exports = { usableAddresses, defaultFromProcRoute, defaultFromRouteGet, createReachable, addressesMessage };

'use strict';

// How many connections the network may hold open at once: so many per peer
// and so many in all. This machine's own are never counted, so the app's
// /status and /quit get through whatever the Wi-Fi does.

const { isLoopback } = require('./addresses');
// One peer: an IPv4 address, or an IPv6 /64 (whoever holds one address on a
// link can give himself the whole /64), as the pairing back-off counts them.
const { peerOf } = require('./backoff');

// A phone's browser opens a few connections for the page beside its
// WebSocket; eight phones' worth fit many times over.
const PER_PEER = 32;
const TOTAL = 256;

// admit(address): whether a new connection from there may stay; each one
// admitted is given back with release(address) when it closes.
function createConnectionCaps({ perPeer = PER_PEER, total = TOTAL } = {}) {
  const open = new Map();
  let all = 0;
  return {
    admit(address) {
      if (typeof address !== 'string') return false;
      if (isLoopback(address)) return true;
      const peer = peerOf(address);
      const n = open.get(peer) || 0;
      if (n >= perPeer || all >= total) return false;
      open.set(peer, n + 1);
      all += 1;
      return true;
    },
    release(address) {
      if (isLoopback(address)) return;
      const peer = peerOf(address);
      const n = open.get(peer);
      if (!n) return;
      if (n === 1) open.delete(peer);
      else open.set(peer, n - 1);
      all -= 1;
    },
  };
}

module.exports = { createConnectionCaps, PER_PEER, TOTAL };

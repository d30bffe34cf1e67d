'use strict';

// Wrong guesses at the pairing key, per peer: after the first few, each one
// doubles how long that peer must wait before it may try again, so the key
// cannot be guessed online. A phone that only holds an old key loses a
// second or two; a guesser is down to a few tries an hour.
//
// The table is bounded: a peer is known by its IPv4 address or its IPv6 /64
// (one device can take any address in its /64), peers that have been quiet
// for long are forgotten, and when it is full the peer heard from least
// recently makes room.

const net = require('net');

const FREE_GUESSES = 2;
const FIRST_WAIT_MS = 1000;
const LONGEST_WAIT_MS = 15 * 60 * 1000;
const FORGET_AFTER_MS = 60 * 60 * 1000;
const MAX_PEERS = 1024;

// The part of an address that names one device on the network.
function peerOf(address) {
  if (typeof address !== 'string') return '';
  const bare = address.split('%', 1)[0].toLowerCase();
  const mapped = /^::ffff:([0-9.]+)$/.exec(bare);
  if (mapped && net.isIPv4(mapped[1])) return mapped[1];
  if (!net.isIPv6(bare)) return bare;
  const halves = bare.split('::');
  const head = halves[0] === '' ? [] : halves[0].split(':');
  const tail = halves.length > 1 && halves[1] !== '' ? halves[1].split(':') : [];
  const groups = halves.length > 1 ? [...head, ...new Array(8 - head.length - tail.length).fill('0'), ...tail] : head;
  return groups.slice(0, 4).map((g) => parseInt(g, 16).toString(16)).join(':') + '::/64';
}

// How long a peer waits after its nth wrong guess.
function waitAfter(guesses) {
  if (guesses <= FREE_GUESSES) return 0;
  return Math.min(FIRST_WAIT_MS * 2 ** Math.min(guesses - FREE_GUESSES - 1, 30), LONGEST_WAIT_MS);
}

// now(): the clock in milliseconds.
function createBackoff({ now, maxPeers = MAX_PEERS }) {
  const peers = new Map();

  function current(peer, t) {
    const entry = peers.get(peer);
    if (entry && t - entry.last >= FORGET_AFTER_MS) {
      peers.delete(peer);
      return null;
    }
    return entry || null;
  }

  // Milliseconds this address must still wait before it may try; 0 when it may.
  function waitFor(address) {
    const t = now();
    const entry = current(peerOf(address), t);
    return entry ? Math.max(0, entry.until - t) : 0;
  }

  function wrongGuess(address) {
    const t = now();
    const peer = peerOf(address);
    const entry = current(peer, t) || { guesses: 0 };
    peers.delete(peer);
    entry.guesses += 1;
    entry.last = t;
    entry.until = t + waitAfter(entry.guesses);
    // Insertion order is the order peers were last heard from.
    while (peers.size >= maxPeers) peers.delete(peers.keys().next().value);
    peers.set(peer, entry);
  }

  return { waitFor, wrongGuess, size: () => peers.size };
}

module.exports = { createBackoff, peerOf, waitAfter, LONGEST_WAIT_MS, FORGET_AFTER_MS };

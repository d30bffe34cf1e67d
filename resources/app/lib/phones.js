'use strict';

// The paired phones: each one's socket, whether it answered the last ping,
// and how fast it talks. A phone that sends too much is closed; one that
// stops answering is dropped, so a phone that walked out of Wi-Fi range is
// not counted as connected forever.

const protocol = require('./phone-protocol');

// Every message a phone may send fits in a few dozen bytes; the caps keep
// one phone, or a crowd of them, from costing Live anything.
const MAX_MESSAGE = 4096;
const MAX_RATE = 50;
const MAX_COUNT = 8;
// Room for the whole session of the largest set followed (lib/session-osc:
// 16384 slots, some 110 bytes each at most) and the changes behind it.
const MAX_BACKLOG = 4 * 1024 * 1024;

function noop() {}

// pingMs: how often phones are pinged. now: the clock, in milliseconds.
// onCommand(datagram): a phone's valid command, as the OSC datagram for the
// script.
function createPhones({ pingMs, now, onCommand }) {
  const phones = new Map();
  let pingTimer = null;

  function tell(ws, text) {
    // A phone that takes nothing in while states pile up is gone in all but name.
    if (ws.bufferedAmount > MAX_BACKLOG) return ws.terminate();
    ws.send(text, noop);
  }

  function broadcast(text) {
    for (const ws of phones.keys()) tell(ws, text);
  }

  function pingAll() {
    for (const [ws, phone] of phones) {
      if (!phone.answered) {
        ws.terminate();
        continue;
      }
      phone.answered = false;
      ws.ping();
    }
  }

  function drop(ws) {
    phones.delete(ws);
    if (phones.size === 0 && pingTimer) {
      clearInterval(pingTimer);
      pingTimer = null;
    }
  }

  // True while the phone keeps within MAX_RATE frames in any second.
  function withinRate(phone) {
    const t = now();
    if (t - phone.recent[phone.next] < 1000) return false;
    phone.recent[phone.next] = t;
    phone.next = (phone.next + 1) % MAX_RATE;
    return true;
  }

  function onFrame(ws, phone, data, isBinary) {
    if (!phones.has(ws)) return;
    if (!withinRate(phone)) {
      drop(ws);
      ws.close(1008, 'Too many messages');
      setTimeout(() => ws.terminate(), 1000).unref();
      return;
    }
    if (isBinary || data === undefined) return;
    const datagram = protocol.commandFor(data.toString('utf8'));
    if (datagram) onCommand(datagram);
  }

  // ws: a connection that passed every check; first: what it is told at once
  // (a message or a list of them).
  function add(ws, first) {
    const phone = { answered: true, recent: new Array(MAX_RATE).fill(-Infinity), next: 0 };
    phones.set(ws, phone);
    ws.on('pong', () => { phone.answered = true; });
    ws.on('message', (data, isBinary) => onFrame(ws, phone, data, isBinary));
    // Pings from the phone are frames too; a flood of them is no better.
    ws.on('ping', () => onFrame(ws, phone, undefined, true));
    ws.on('error', noop);
    ws.on('close', () => drop(ws));
    if (!pingTimer) pingTimer = setInterval(pingAll, pingMs);
    for (const text of [].concat(first)) tell(ws, text);
  }

  // Going away, not gone missing: a phone can tell the two apart.
  function closeAll(code) {
    if (pingTimer) clearInterval(pingTimer);
    pingTimer = null;
    for (const ws of phones.keys()) ws.close(code);
  }

  return {
    add,
    broadcast,
    closeAll,
    count: () => phones.size,
    // pending: phones still proving they are paired, which count already.
    full: (pending = 0) => phones.size + pending >= MAX_COUNT,
  };
}

module.exports = { createPhones, MAX_MESSAGE };

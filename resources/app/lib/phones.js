'use strict';

// The paired phones: each one's socket, whether it answered the last ping,
// and what it sends. A phone that sends more than its budget is closed; one
// that stops answering is dropped, so a phone that walked out of Wi-Fi range
// is not counted as connected forever.

const protocol = require('./phone-protocol');
const { createBudget, frameCounter } = require('./phone-budget');

// Every message a phone may send fits in a few dozen bytes; the caps keep
// one phone, or a crowd of them, from costing Live anything.
const MAX_MESSAGE = 4096;
const MAX_COUNT = 8;
const MAX_BACKLOG = 64 * 1024;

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

  // Counted from the raw bytes, ahead of the WebSocket end's own listener.
  // Past the allowance the phone is told so and read no more, until the
  // close's time-out ends it: cutting it off at once would reset the
  // connection, and the reset could overtake the close frame. (The
  // WebSocket end resumes reading once after a protocol error of its own:
  // the next chunk stops it again.)
  function watchBudget(ws, socket) {
    const budget = createBudget({ now });
    const count = frameCounter();
    socket.prependListener('data', (chunk) => {
      if (budget.spend(count(chunk), chunk.length) === 0) return;
      if (phones.has(ws)) {
        drop(ws);
        ws.close(1008, 'Over budget');
      }
      ws.pause();
    });
  }

  function onFrame(ws, phone, data, isBinary) {
    if (!phones.has(ws) || isBinary) return;
    const datagram = protocol.commandFor(data.toString('utf8'));
    if (datagram) onCommand(datagram);
  }

  // ws: a connection that passed every check, on `socket`; first: what it is
  // told at once.
  function add(ws, first, socket) {
    const phone = { answered: true };
    phones.set(ws, phone);
    watchBudget(ws, socket);
    ws.on('pong', () => { phone.answered = true; });
    ws.on('message', (data, isBinary) => onFrame(ws, phone, data, isBinary));
    ws.on('error', noop);
    ws.on('close', () => drop(ws));
    if (!pingTimer) pingTimer = setInterval(pingAll, pingMs);
    tell(ws, first);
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
    full: () => phones.size >= MAX_COUNT,
  };
}

module.exports = { createPhones, MAX_MESSAGE };

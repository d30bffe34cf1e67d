'use strict';

// The paired phones: each one's socket, when it was last heard, and its
// clock. (What each may send is held to its budget from its first byte, by
// lib/phone-budget.) A phone that goes silent is dropped within seconds, so
// a phone that walked out of Wi-Fi range neither holds its place nor has its
// commands run when it comes back.
//
// A page sends heartbeats; any other client is pinged once it has been quiet
// for a while, and its pongs keep it. A command that says when it was made
// and took too long on the way is answered, not run: a transport command
// seconds late, mid-song, is worse than none.

const protocol = require('./phone-protocol');
const clocks = require('./phone-clock');

// Every message a phone may send fits in a few dozen bytes; the caps keep
// one phone, or a crowd of them, from costing Live anything.
const MAX_MESSAGE = 4096;
const MAX_COUNT = 8;
// Room for the whole session of the largest set followed (lib/session-osc:
// 16384 slots, some 110 bytes each at most) and the changes behind it.
const MAX_BACKLOG = 4 * 1024 * 1024;

function noop() {}

// silentMs: how long a phone may be silent before it is dropped. lateMs: how
// much longer than its quickest trip a command may take. now: the clock, in
// milliseconds. onCommand(datagram): a phone's valid command in time, as the
// OSC datagram for the script.
function createPhones({ silentMs, lateMs, now, onCommand }) {
  const phones = new Map();
  let watchTimer = null;

  function tell(ws, text) {
    // A phone that takes nothing in while states pile up is gone in all but name.
    if (ws.bufferedAmount > MAX_BACKLOG) return ws.terminate();
    ws.send(text, noop);
  }

  function broadcast(text) {
    for (const ws of phones.keys()) tell(ws, text);
  }

  // A third of the window gives a quiet phone two pings' time to answer
  // before it counts as gone.
  function watchAll() {
    const t = now();
    for (const [ws, phone] of phones) {
      const quiet = t - phone.heard;
      if (quiet >= silentMs) {
        drop(ws);
        ws.terminate();
      } else if (quiet >= silentMs / 3) {
        ws.ping();
      }
    }
  }

  function drop(ws) {
    phones.delete(ws);
    if (phones.size === 0 && watchTimer) {
      clearInterval(watchTimer);
      watchTimer = null;
    }
  }

  function onFrame(ws, phone, data, isBinary) {
    // A phone being closed (over its budget, say) is heard no more.
    if (!phones.has(ws) || ws.readyState !== ws.OPEN || isBinary) return;
    const message = protocol.phoneMessage(data.toString('utf8'));
    if (!message) return;
    if (message.type === 'heartbeat') {
      if (message.t !== null) phone.clock = clocks.observe(phone.clock, message.t, now());
      tell(ws, protocol.heartbeatMessage(message.t));
      return;
    }
    if (message.t !== null) {
      const verdict = clocks.judge(phone.clock, message.t, now(), lateMs);
      phone.clock = verdict.clock;
      if (verdict.late) {
        tell(ws, protocol.droppedMessage(message.type, message.t, 'late'));
        return;
      }
    }
    onCommand(message.datagram);
  }

  // A fault of ours on one phone's message ends that phone, not the server.
  function guarded(ws, fn) {
    try {
      fn();
    } catch {
      drop(ws);
      ws.close(1011);
    }
  }

  // ws: a connection that passed every check; first: what it is told at once
  // (a message or a list of them).
  function add(ws, first) {
    const phone = { heard: now(), clock: clocks.NO_CLOCK };
    phones.set(ws, phone);
    ws.on('pong', () => { phone.heard = now(); });
    ws.on('message', (data, isBinary) => {
      phone.heard = now();
      guarded(ws, () => onFrame(ws, phone, data, isBinary));
    });
    ws.on('ping', () => { phone.heard = now(); });
    ws.on('error', noop);
    ws.on('close', () => drop(ws));
    if (!watchTimer) watchTimer = setInterval(watchAll, silentMs / 6);
    for (const text of [].concat(first)) tell(ws, text);
  }

  // Going away, not gone missing: a phone can tell the two apart.
  function closeAll(code) {
    if (watchTimer) clearInterval(watchTimer);
    watchTimer = null;
    // Each is gone at once: one that never answers the close must neither
    // send another command nor hold a place meanwhile.
    for (const ws of [...phones.keys()]) {
      phones.delete(ws);
      ws.close(code);
    }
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

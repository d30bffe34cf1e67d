// The link to the server: one WebSocket, and Live's state as the server last
// told it. Other parts of the page read the state and send commands through
// Vesk.link; they never touch the socket.
//
// A socket counts as open only once the server has proved it holds the
// pairing key (Vesk.pairing); until then nothing it says is believed and
// nothing is sent but the handshake.
//
// On a stage a link that looks open but carries nothing is the worst case: a
// performer taps and nothing happens, or it happens seconds later. So the
// page sends a heartbeat twice a second, the server answers each one, and a
// silence longer than the window counts as unreachable at once: the socket is
// given up and fresh ones are tried every second until one opens. Each
// command carries the time it was made, so the server can refuse to run one
// that arrives late, and a heartbeat follows it, whose answer says the
// command got there; without that answer in time, the tap is reported as
// not sent. Nothing is ever kept to be sent later.
//
// The server closes a phone that sends too much, so all that goes out keeps
// to the page's own pace (Vesk.pace): one heartbeat confirms a whole run of
// commands, a tap with no room is reported as not sent at once, and of a
// run of tempo changes only the newest goes once there is room.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.link = (function () {
  'use strict';
  var limits = Vesk.limits.link;
  var address = 'ws://' + location.host + '/phone';
  // Close codes from the server (docs/phone-protocol.md), as it has them:
  // our key is not its key, or no longer is.
  var WRONG_PROOF = Vesk.limits.close.wrongProof, RENEWED = Vesk.limits.close.renewed;
  // Eight phones are connected already: asked again every few seconds, so
  // the phone joins by itself once a place is free.
  var FULL = Vesk.limits.close.full, FULL_RETRY_MS = 2000;
  // A server that cannot prove itself will not learn to by being asked
  // often: asked again after half a second, then ever less often.
  var UNVERIFIED_FIRST_MS = 500, UNVERIFIED_LAST_MS = 4000;
  var unverifiedDelay = UNVERIFIED_FIRST_MS;
  // A run of commands is confirmed by one heartbeat, at most this long
  // after the one before: soon enough that the answer has most of the
  // window to come back in.
  var CONFIRM_MS = 150;
  var empty = { live: false, playing: null, tempo: null, metronome: null };
  var state = empty;
  var socket = null, everOpen = false;
  var status = Vesk.pairing.key() ? 'connecting' : 'unpaired';
  var heard = 0, retry = null, stuck = null, silence = null;
  // Commands sent whose arrival is not known yet: { command, t, timer }.
  var pending = [];
  // What went out lately, for the page's pace; when the last heartbeat did,
  // and the one due to confirm the commands sent since.
  var spent = Vesk.pace.start(0), beatAt = -Infinity, confirm = null;
  // A value waiting for room, which a newer one replaces: { message, made, timer }.
  var waiting = null;
  var watchers = [], listeners = {};

  // The phone's own clock: it never jumps, so the server's estimate of the
  // offset stays good for as long as the page is open.
  function now() {
    return Math.round(performance.timeOrigin + performance.now());
  }

  // The time a message is stamped with: never the same twice, so that the
  // answer to a heartbeat sent in the same millisecond as a command, just
  // before it, does not count as that command's arrival.
  var lastStamp = 0;
  function stamp() {
    lastStamp = Math.max(now(), lastStamp + 1);
    return lastStamp;
  }

  function changed() {
    watchers.forEach(function (watch) { watch(); });
  }

  function emit(message) {
    (listeners[message.type] || []).forEach(function (fn) { fn(message); });
  }

  function setStatus(next) {
    if (next !== 'open') state = empty;
    status = next;
    changed();
  }

  function write(message) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    socket.send(JSON.stringify(message));
    spent = Vesk.pace.spend(spent, now(), 1);
    return true;
  }

  // The server answers in order, so a heartbeat confirms every command
  // sent before it.
  function heartbeat() {
    clearTimeout(confirm);
    confirm = null;
    if (status !== 'open') return;
    beatAt = now();
    write({ type: 'heartbeat', t: stamp() });
  }

  function confirmSoon() {
    if (confirm !== null) return;
    var due = beatAt + CONFIRM_MS - now();
    if (due <= 0) heartbeat();
    else confirm = setTimeout(heartbeat, due);
  }

  function watchSilence() {
    clearTimeout(silence);
    silence = setTimeout(function () {
      if (status === 'open' || status === 'connecting') unreachable();
    }, Math.max(0, heard + limits.unreachableMs - now()));
  }

  function hear() {
    heard = now();
    watchSilence();
  }

  // Whatever the old socket still holds is dropped with it: a command in
  // it would be late by now, and the server refuses late ones anyway.
  function abandon() {
    var s = socket;
    socket = null;
    clearTimeout(stuck);
    if (s) s.close();
  }

  // Commands not confirmed by now may never arrive; say so at once.
  function unreachable() {
    abandon();
    pending.slice().forEach(unconfirmed);
    setStatus('unreachable');
    flush();
    schedule(limits.probeMs);
  }

  function schedule(ms) {
    clearTimeout(retry);
    retry = setTimeout(connect, ms);
  }

  function settle(t) {
    pending = pending.filter(function (p) {
      if (p.t > t) return true;
      clearTimeout(p.timer);
      return false;
    });
  }

  function dropped(message) {
    var known = pending.some(function (p) { return p.t === message.t; });
    if (!known) return;
    settle(message.t);
    emit(message);
  }

  function unconfirmed(entry) {
    dropped({ type: 'dropped', command: entry.command, t: entry.t, reason: 'unconfirmed' });
  }

  // A command the page did not send: the link is gone, or there was no room.
  function unsent(message) {
    emit({ type: 'dropped', command: message.type, t: null, reason: 'unsent' });
  }

  function receive(m) {
    if (!m || typeof m.type !== 'string') return;
    if (m.type === 'state') {
      state = { live: m.live === true, playing: m.playing, tempo: typeof m.tempo === 'number' ? m.tempo : null, metronome: m.metronome };
      changed();
    } else if (m.type === 'heartbeat') {
      if (typeof m.t === 'number') settle(m.t);
    } else if (m.type === 'dropped') {
      dropped(m);
    } else {
      emit(m);
    }
  }

  function connect() {
    clearTimeout(retry);
    if (socket) return;
    if (!Vesk.pairing.key()) {
      setStatus('unpaired');
      return;
    }
    var s = new WebSocket(address);
    var shake = Vesk.pairing.handshake();
    var reached = false, verified = false;
    socket = s;
    // Into a silent network an attempt hangs for as long as the system
    // allows, and a server that never proves itself is no better: a fresh
    // attempt each second finds the way back at once.
    stuck = setTimeout(function () {
      if (socket === s) { abandon(); schedule(0); }
    }, limits.probeMs);
    s.onopen = function () { reached = true; };
    s.onmessage = function (event) {
      if (socket !== s) return;
      hear();
      var m;
      try { m = JSON.parse(event.data); } catch (e) { m = null; }
      if (!verified) {
        var answer = shake.answer(m);
        if (answer) return s.send(JSON.stringify(answer));
        if (!shake.verify(m)) return distrust();
        verified = true;
        unverifiedDelay = UNVERIFIED_FIRST_MS;
        clearTimeout(stuck);
        everOpen = true;
        setStatus('open');
        return heartbeat();
      }
      receive(m);
    };
    s.onclose = function (event) {
      if (socket !== s) return;
      clearTimeout(stuck);
      socket = null;
      // Another try with the same key cannot help; a new code or the page
      // coming back to the front tries again.
      if (event.code === WRONG_PROOF || event.code === RENEWED) return setStatus('unpaired');
      if (event.code === FULL) {
        setStatus('full');
        return schedule(FULL_RETRY_MS);
      }
      if (reached && !verified) return distrust();
      if (status === 'open') setStatus('connecting');
      schedule(status === 'unreachable' ? limits.probeMs : 250);
    };
  }

  function distrust() {
    abandon();
    setStatus('unverified');
    schedule(unverifiedDelay);
    unverifiedDelay = Math.min(unverifiedDelay * 2, UNVERIFIED_LAST_MS);
  }

  function retryNow() {
    if (status === 'open' || status === 'connecting') return;
    abandon();
    connect();
  }

  // A new code: whatever the old key's socket was doing is over.
  Vesk.pairing.onKey(function () {
    abandon();
    hear();
    setStatus('connecting');
    connect();
  });

  setInterval(heartbeat, limits.heartbeatMs);
  window.addEventListener('online', retryNow);
  window.addEventListener('offline', function () {
    if (status === 'open' || status === 'connecting') unreachable();
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState !== 'visible') return;
    // Timers may have slept while the page was hidden, and what it shows may
    // be long out of date: a fresh connection brings the state with it.
    if (status === 'open' && now() - heard >= limits.unreachableMs) {
      abandon();
      hear();
      setStatus('connecting');
      connect();
    }
    retryNow();
  });

  function put(message) {
    var t = stamp();
    var command = { t: t };
    Object.keys(message).forEach(function (name) { command[name] = message[name]; });
    if (!write(command)) return false;
    var entry = { command: message.type, t: t, timer: null };
    entry.timer = setTimeout(function () { unconfirmed(entry); }, limits.unsentMs);
    pending.push(entry);
    confirmSoon();
    return true;
  }

  // A command that the server did not confirm in time is reported as not
  // sent. Returns false, sending nothing, when the link is not open now;
  // one with no room is reported as not sent at once, too.
  function send(message) {
    if (status !== 'open') return false;
    if (Vesk.pace.wait(spent, now(), 'tap') > 0) {
      unsent(message);
      return false;
    }
    return put(message);
  }

  // The waiting value, once there is room; or reported as not sent, when
  // the link went or there was no room in time. It is stamped as it goes:
  // its wait here is the page's own choice, not time in transit.
  function flush() {
    if (waiting === null) return;
    var w = waiting;
    clearTimeout(w.timer);
    var wait = Vesk.pace.wait(spent, now(), 'latest');
    if (status === 'open' && wait > 0 && now() - w.made + wait <= Vesk.pace.MAX_WAIT_MS) {
      w.timer = setTimeout(flush, wait);
      return;
    }
    waiting = null;
    if (status !== 'open' || wait > 0 || !put(w.message)) unsent(w.message);
  }

  // For a value a newer one replaces, such as the tempo: sent now when
  // there is room, else the newest waits a little for it, and those it
  // replaced are never sent. Returns false when the link is not open now.
  function sendLatest(message) {
    if (status !== 'open') return false;
    if (waiting === null) waiting = { message: message, made: now(), timer: null };
    else waiting.message = message;
    flush();
    return true;
  }

  return {
    start: function () { hear(); connect(); },
    // Called after every change of the state or of the link itself.
    watch: function (fn) { watchers.push(fn); },
    // Server messages by type, besides the state and heartbeats; 'dropped'
    // also tells of commands the server did not confirm in time.
    on: function (type, fn) { (listeners[type] || (listeners[type] = [])).push(fn); },
    // True when the message went out now; nothing is kept for later.
    send: send,
    sendLatest: sendLatest,
    state: function () { return state; },
    // 'connecting', 'open', 'unreachable' (offline, or the server silent for
    // the window), 'full' (eight phones connected already), 'unpaired' (no
    // key, or one the server refused) or
    // 'unverified' (the server did not prove it holds the key).
    status: function () { return status; },
    isOpen: function () { return status === 'open'; },
    everOpen: function () { return everOpen; },
  };
})();

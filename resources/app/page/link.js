// The link to the server: one WebSocket, and Live's state as the server last
// told it. Other parts of the page read the state and send commands through
// Vesk.link; they never touch the socket.
//
// On a stage a link that looks open but carries nothing is the worst case: a
// performer taps and nothing happens, or it happens seconds later. So the
// page sends a heartbeat twice a second, the server answers each one, and a
// silence longer than the window counts as unreachable at once: the socket is
// given up and fresh ones are tried every second until one opens. Each
// command carries the time it was made, so the server can refuse to run one
// that arrives late, and each is followed by a heartbeat, whose answer says
// the command got there; without that answer in time, the tap is reported as
// not sent. Nothing is ever kept to be sent later.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.link = (function () {
  'use strict';
  var limits = Vesk.limits.link;
  var key = new URLSearchParams(location.search).get('key') || '';
  var address = 'ws://' + location.host + '/phone?key=' + encodeURIComponent(key);
  var empty = { live: false, playing: null, tempo: null, metronome: null };
  var state = empty;
  var socket = null, status = 'connecting', everOpen = false;
  var heard = 0, retry = null, stuck = null, silence = null;
  // Commands sent whose arrival is not known yet: { command, t, timer }.
  var pending = [];
  var watchers = [], listeners = {};

  // The phone's own clock: it never jumps, so the server's estimate of the
  // offset stays good for as long as the page is open.
  function now() {
    return Math.round(performance.timeOrigin + performance.now());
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
    return true;
  }

  function heartbeat() {
    if (status === 'open') write({ type: 'heartbeat', t: now() });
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
    var s = new WebSocket(address);
    socket = s;
    // Into a silent network an attempt hangs for as long as the system
    // allows; a fresh one each second finds the way back at once.
    stuck = setTimeout(function () {
      if (socket === s) { abandon(); schedule(0); }
    }, limits.probeMs);
    s.onopen = function () {
      if (socket !== s) return;
      clearTimeout(stuck);
      everOpen = true;
      hear();
      setStatus('open');
      heartbeat();
    };
    s.onmessage = function (event) {
      if (socket !== s) return;
      hear();
      var m;
      try { m = JSON.parse(event.data); } catch (e) { return; }
      receive(m);
    };
    s.onclose = function () {
      if (socket !== s) return;
      clearTimeout(stuck);
      socket = null;
      if (status === 'open') setStatus('connecting');
      schedule(status === 'unreachable' ? limits.probeMs : 250);
    };
  }

  function retryNow() {
    if (status === 'unreachable') { abandon(); connect(); }
  }

  setInterval(heartbeat, limits.heartbeatMs);
  heard = now();
  window.addEventListener('online', retryNow);
  window.addEventListener('offline', function () { if (status !== 'unreachable') unreachable(); });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState !== 'visible') return;
    // Timers may have slept while the page was hidden, and what it shows may
    // be long out of date: a fresh connection brings the state with it.
    if (status !== 'unreachable' && now() - heard >= limits.unreachableMs) {
      abandon();
      hear();
      setStatus('connecting');
      connect();
    }
    retryNow();
  });

  // A command that the server did not confirm in time is reported as not
  // sent. Returns false, sending nothing, when the link is not open now.
  function send(message) {
    if (status !== 'open') return false;
    var t = now();
    var command = { t: t };
    Object.keys(message).forEach(function (name) { command[name] = message[name]; });
    if (!write(command)) return false;
    write({ type: 'heartbeat', t: t });
    var entry = { command: message.type, t: t, timer: null };
    entry.timer = setTimeout(function () { unconfirmed(entry); }, limits.unsentMs);
    pending.push(entry);
    return true;
  }

  return {
    start: function () { hear(); connect(); },
    // Called after every change of the state or of the link itself.
    watch: function (fn) { watchers.push(fn); },
    // Server messages by type, besides the state and heartbeats; 'dropped'
    // also tells of commands the server did not confirm in time.
    on: function (type, fn) { (listeners[type] || (listeners[type] = [])).push(fn); },
    send: send,
    state: function () { return state; },
    status: function () { return status; },
    isOpen: function () { return status === 'open'; },
    everOpen: function () { return everOpen; },
  };
})();

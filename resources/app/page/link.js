// The link to the server: one WebSocket, opened again after it drops, and
// Live's state as the server last told it. Other parts of the page read the
// state and send commands through Vesk.link; they never touch the socket.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.link = (function () {
  'use strict';
  var key = new URLSearchParams(location.search).get('key') || '';
  var address = 'ws://' + location.host + '/phone?key=' + encodeURIComponent(key);
  var empty = { live: false, playing: null, tempo: null, metronome: null };
  var state = empty;
  // The close code of a server with eight phones connected already.
  var FULL = 4503;
  var socket = null, open = false, greeted = false, everOpen = false, full = false, delay = 500, retry = null, stuck = null;
  var watchers = [], listeners = {};

  function changed() {
    watchers.forEach(function (watch) { watch(); });
  }

  function schedule() {
    clearTimeout(retry);
    retry = setTimeout(connect, delay);
    delay = Math.min(delay * 2, 4000);
  }

  function connect() {
    clearTimeout(retry);
    if (socket) return;
    var s = new WebSocket(address);
    socket = s;
    // A connection attempt into a dead Wi-Fi can hang for a minute; give up
    // early and try again.
    stuck = setTimeout(function () { s.close(); }, 5000);
    s.onopen = function () {
      clearTimeout(stuck);
      open = true;
      changed();
    };
    s.onmessage = function (event) {
      // Only a server that speaks has let this phone in: a full one closes
      // at once, and is asked again no faster than the backoff allows.
      greeted = true; everOpen = true; full = false; delay = 500;
      var m;
      try { m = JSON.parse(event.data); } catch (e) { return; }
      if (!m || typeof m.type !== 'string') return;
      if (m.type !== 'state') return (listeners[m.type] || []).forEach(function (fn) { fn(m); });
      state = { live: m.live === true, playing: m.playing, tempo: typeof m.tempo === 'number' ? m.tempo : null, metronome: m.metronome,
        songTime: typeof m.songTime === 'number' ? m.songTime : null, signature: Array.isArray(m.signature) ? m.signature : null };
      changed();
    };
    s.onclose = function (event) {
      clearTimeout(stuck);
      if (socket !== s) return;
      full = event.code === FULL;
      socket = null; open = false; greeted = false;
      state = empty;
      changed();
      schedule();
    };
  }

  function retryNow() {
    if (!socket) { delay = 500; connect(); }
  }

  window.addEventListener('online', retryNow);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') retryNow();
  });

  return {
    start: connect,
    // Called after every change of the state or of the link itself.
    watch: function (fn) { watchers.push(fn); },
    // fn(message) for each message of that type but 'state'.
    on: function (type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
    // True when the message went out now; nothing is queued for later.
    send: function (message) {
      if (!open) return false;
      socket.send(JSON.stringify(message));
      return true;
    },
    state: function () { return state; },
    isOpen: function () { return open; },
    status: function () {
      if (full) return 'full';
      return open && greeted ? 'open' : 'connecting';
    },
    everOpen: function () { return everOpen; },
  };
})();

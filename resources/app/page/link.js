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
  var socket = null, open = false, everOpen = false, delay = 500, retry = null, stuck = null;
  var watchers = [];
  // Messages other than the state, by type, for the parts that asked for them.
  var handlers = {};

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
      open = true; everOpen = true; delay = 500;
      changed();
    };
    s.onmessage = function (event) {
      var m;
      try { m = JSON.parse(event.data); } catch (e) { return; }
      if (!m) return;
      if (m.type !== 'state') {
        if (typeof m.type === 'string' && Object.prototype.hasOwnProperty.call(handlers, m.type)) handlers[m.type](m);
        return;
      }
      state = { live: m.live === true, playing: m.playing, tempo: typeof m.tempo === 'number' ? m.tempo : null, metronome: m.metronome };
      changed();
    };
    s.onclose = function () {
      clearTimeout(stuck);
      if (socket !== s) return;
      socket = null; open = false;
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
    // fn(message) for every message of that type but the state.
    on: function (type, fn) { handlers[type] = fn; },
    send: function (message) {
      if (open) socket.send(JSON.stringify(message));
    },
    state: function () { return state; },
    isOpen: function () { return open; },
    everOpen: function () { return everOpen; },
  };
})();

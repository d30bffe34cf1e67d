// The link to the server: one WebSocket, opened again after it drops, and
// Live's state as the server last told it. Other parts of the page read the
// state and send commands through Vesk.link; they never touch the socket.
// A socket counts as open only once the server has proved it holds the
// pairing key (Vesk.pairing); until then nothing it says is believed and
// nothing is sent but the handshake.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.link = (function () {
  'use strict';
  var address = 'ws://' + location.host + '/phone';
  // Close codes from the server (docs/phone-protocol.md): our key is not
  // its key, or no longer is.
  var WRONG_PROOF = 4401, RENEWED = 4410;
  var empty = { live: false, playing: null, tempo: null, metronome: null };
  var state = empty;
  var socket = null, open = false, everOpen = false, delay = 500, retry = null;
  var status = Vesk.pairing.key() ? 'connecting' : 'unpaired';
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
    if (!Vesk.pairing.key()) {
      status = 'unpaired';
      changed();
      return;
    }
    var s = new WebSocket(address);
    var shake = Vesk.pairing.handshake();
    var reached = false, verified = false;
    socket = s;
    // A connection attempt into a dead Wi-Fi can hang for a minute, and a
    // server that never proves itself is no better; give up early and try again.
    var stuck = setTimeout(function () { s.close(); }, 5000);
    s.onopen = function () { reached = true; };
    s.onmessage = function (event) {
      var m;
      try { m = JSON.parse(event.data); } catch (e) { m = null; }
      if (!verified) {
        var answer = shake.answer(m);
        if (answer) return s.send(JSON.stringify(answer));
        if (!shake.verify(m)) return s.close();
        verified = true;
        clearTimeout(stuck);
        open = true; everOpen = true; delay = 500; status = 'open';
        return changed();
      }
      if (!m) return;
      if (m.type !== 'state') {
        if (typeof m.type === 'string' && Object.prototype.hasOwnProperty.call(handlers, m.type)) handlers[m.type](m);
        return;
      }
      state = { live: m.live === true, playing: m.playing, tempo: typeof m.tempo === 'number' ? m.tempo : null, metronome: m.metronome };
      changed();
    };
    s.onclose = function (event) {
      clearTimeout(stuck);
      if (socket !== s) return;
      socket = null; open = false;
      state = empty;
      // Another try with the same key cannot help; a new code or the page
      // coming back to the front tries again.
      if (event.code === WRONG_PROOF || event.code === RENEWED) status = 'unpaired';
      else if (reached && !verified) status = 'unverified';
      else if (status !== 'unpaired') status = 'unreachable';
      changed();
      if (status !== 'unpaired') schedule();
    };
  }

  function retryNow() {
    if (!socket) { delay = 500; connect(); }
  }

  // A new code: whatever the old key's socket was doing is over.
  Vesk.pairing.onKey(function () {
    var old = socket;
    socket = null; open = false; state = empty; status = 'connecting';
    if (old) old.close();
    changed();
    delay = 500;
    connect();
  });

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
    // True when the message went out now; nothing is kept for later.
    send: function (message) {
      if (!open) return false;
      socket.send(JSON.stringify(message));
      return true;
    },
    state: function () { return state; },
    // 'connecting', 'open', 'unreachable', 'unpaired' (no key, or one the
    // server refused) or 'unverified' (the server did not prove it holds
    // the key).
    status: function () { return status; },
    isOpen: function () { return open; },
    everOpen: function () { return everOpen; },
  };
})();

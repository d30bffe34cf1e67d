// Follows the Mac to another of its addresses when this one is lost (a new
// DHCP lease between sound-check and show): the server tells the page every
// address it can be reached at; when the link finds the Mac unreachable, the
// page looks for the server at the others, likeliest first, and moves to the
// first that proves it holds the pairing key, taking the pairing with it.
// The choices are pure and load in node for the tests (see the end); the
// looking is at the bottom.
var Vesk = typeof window === 'object' ? (window.Vesk || (window.Vesk = {})) : {};

Vesk.follow = (function () {
  'use strict';
  // message: an 'addresses' message; here: the host the page came from.
  // Answers the other addresses to try, in the server's order, or [] when
  // the message makes no sense.
  function elsewhere(message, here) {
    if (!message || !Array.isArray(message.addresses) || !(message.port >= 1 && message.port <= 65535)) return [];
    return message.addresses.filter(function (a) {
      return typeof a === 'string' && /^[0-9]{1,3}(\.[0-9]{1,3}){3}$/.test(a) && a + ':' + message.port !== here;
    });
  }

  // The page's own address at another host, with the pairing key in the
  // fragment as a code gives it: the key is kept for each address apart,
  // and the fragment never leaves the phone.
  function movedTo(address, port, location, key) {
    return location.protocol + '//' + address + ':' + port + location.pathname + location.search + (key ? '#key=' + key : '');
  }

  return { elsewhere: elsewhere, movedTo: movedTo };
})();

if (typeof module === 'object' && module.exports) module.exports = Vesk.follow;

if (typeof document === 'object') (function () {
  'use strict';
  // How often the others are tried while the Mac is out of reach here, and
  // how long an answer may take.
  var LOOK_MS = 1000, ANSWER_MS = 1500;
  var link = Vesk.link, follow = Vesk.follow;
  var others = [], port = null, looking = false;

  // Whether the server at host:port proves it holds this phone's key, by
  // the same handshake as the link's own: only then may the page move there
  // and carry the key along, for an address the Mac gave up may already be
  // someone else's.
  function answers(host, done) {
    var shake = Vesk.pairing.handshake(), socket = null, over = false;
    var timer = setTimeout(function () { finish(false); }, ANSWER_MS);
    function finish(ok) {
      if (over) return;
      over = true;
      clearTimeout(timer);
      if (socket) {
        socket.onmessage = socket.onclose = null;
        socket.close();
      }
      done(ok);
    }
    try {
      socket = new WebSocket('ws://' + host + '/phone');
    } catch (e) {
      return finish(false);
    }
    socket.onmessage = function (event) {
      var m;
      try { m = JSON.parse(event.data); } catch (e) { m = null; }
      var answer = shake.answer(m);
      if (answer) return socket.send(JSON.stringify(answer));
      finish(shake.verify(m));
    };
    socket.onclose = function () { finish(false); };
  }

  function lookElsewhere() {
    if (looking || !others.length) return;
    looking = true;
    var left = others.length;
    others.forEach(function (address) {
      answers(address + ':' + port, function (ok) {
        left -= 1;
        if (ok && looking) {
          looking = false;
          location.replace(follow.movedTo(address, port, location, Vesk.pairing.key()));
        } else if (left === 0) {
          looking = false;
        }
      });
    });
  }

  link.on('addresses', function (message) {
    others = follow.elsewhere(message, location.host);
    port = message.port;
  });

  setInterval(function () {
    if (others.length && link.status() === 'unreachable' && document.visibilityState === 'visible') lookElsewhere();
  }, LOOK_MS);
})();

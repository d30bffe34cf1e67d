// The pairing key and the proofs built on it. The key comes in the address's
// fragment (#key=...), which the browser never sends anywhere; it is kept on
// this phone and taken out of the address bar, so a screenshot or a shared
// link does not carry it and a launch from the Home Screen opens paired.
// Over the socket the page only ever sends proofs that it holds the key, and
// believes nothing until the server has proved the same.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.pairing = (function () {
  'use strict';
  var hmac = Vesk.hmac;
  var STORE = 'vesk-trundle.key';
  var KEY = /^[0-9a-f]{64}$/;
  var FRAGMENT = /^#key=([0-9a-fA-F]{64})$/;
  // Each direction has its own context, so neither proof passes as the
  // other; the server's own (lib/limits.json).
  var PHONE_CONTEXT = Vesk.limits.pairing.phoneContext;
  var MAC_CONTEXT = Vesk.limits.pairing.macContext;
  var key = null;
  var listeners = [];

  function stored() {
    try {
      var text = window.localStorage.getItem(STORE);
      return KEY.test(text) ? text : null;
    } catch (e) {
      return null; // storage turned off: the key lasts as long as the page
    }
  }

  // The key in the fragment, if any, becomes the phone's key; a fragment that
  // only looks like one goes from the address bar too.
  function takeFragment() {
    if (location.hash.slice(0, 5) !== '#key=') return false;
    var match = FRAGMENT.exec(location.hash);
    history.replaceState(history.state, '', location.pathname + location.search);
    if (!match) return false;
    key = match[1].toLowerCase();
    try { window.localStorage.setItem(STORE, key); } catch (e) { /* kept for this page only */ }
    return true;
  }

  if (!takeFragment()) key = stored();

  // A code scanned while the page is open changes only the fragment.
  window.addEventListener('hashchange', function () {
    if (takeFragment()) listeners.forEach(function (fn) { fn(); });
  });

  // RegExp.test makes a string of whatever it is given, so an array holding
  // the right hex would pass it: only a string is hex.
  function isHex(value) {
    return typeof value === 'string' && KEY.test(value);
  }

  function prove(context, k, serverNonce, phoneNonce) {
    return hmac.hmacSha256(hmac.fromHex(k), hmac.ascii(context + '\n' + serverNonce + '\n' + phoneNonce));
  }

  // One connection's side of the handshake, with the key as it is now.
  function handshake() {
    var k = key, serverNonce = null, phoneNonce = null;
    return {
      // The server's hello to the message that answers it, or null for
      // anything that is not a first, well-formed hello.
      answer: function (m) {
        if (!k || serverNonce !== null || !m || m.type !== 'hello' || !isHex(m.nonce)) return null;
        serverNonce = m.nonce;
        phoneNonce = hmac.toHex(window.crypto.getRandomValues(new Uint8Array(32)));
        return { type: 'proof', nonce: phoneNonce, proof: hmac.toHex(prove(PHONE_CONTEXT, k, serverNonce, phoneNonce)) };
      },
      // Whether the message is the server's proof that it holds the same key.
      verify: function (m) {
        if (phoneNonce === null || !m || m.type !== 'proof' || !isHex(m.proof)) return false;
        return hmac.equal(hmac.fromHex(m.proof), prove(MAC_CONTEXT, k, serverNonce, phoneNonce));
      },
    };
  }

  return {
    // The key this phone holds, or null before it has scanned a code.
    key: function () { return key; },
    handshake: handshake,
    // fn() runs when a newly scanned code brings another key.
    onKey: function (fn) { listeners.push(fn); },
  };
})();

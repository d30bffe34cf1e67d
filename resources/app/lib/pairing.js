'use strict';

// The pairing key as this running server holds it, and everything that
// touches it: the phones' handshakes, the back-off for wrong guesses, and
// "New code" on the connection page, the one thing that changes the key.
//
// The connection page's button works only with a token that the page itself
// was given when it was served: a page elsewhere cannot read it, so it cannot
// have the user's browser throw the key away.

const { loadPhoneKey, renewPhoneKey } = require('./phone-key');
const { createHandshakes, CLOSE } = require('./handshake');
const { createBackoff } = require('./backoff');

// Connection pages open at once whose button still works; the oldest loses it.
const MAX_TOKENS = 4;
const HANDSHAKE_MS = 5000;
const BUSY_WAIT_MS = 1000;

const crypto = () => require('crypto');
const digest = (text) => crypto().createHash('sha256').update(String(text), 'utf8').digest();

// home: where the key file lives. now(): the clock in milliseconds.
function createPairing({ home, now, handshakeMs = HANDSHAKE_MS }) {
  let key = loadPhoneKey(home);
  let tokens = [];
  const backoff = createBackoff({ now });
  const handshakes = createHandshakes({
    key: () => key,
    timeoutMs: handshakeMs,
    waitFor: (address) => backoff.waitFor(address),
    onFailed: (address) => backoff.wrongGuess(address),
  });

  // A token for one connection page as it is served.
  function issueToken() {
    const token = crypto().randomBytes(32).toString('hex');
    tokens = [...tokens.slice(1 - MAX_TOKENS), token];
    return token;
  }

  // Whether the token is one given to a page, compared in constant time; a
  // token works once.
  function takeToken(candidate) {
    if (typeof candidate !== 'string') return false;
    const offered = digest(candidate);
    let found = -1;
    tokens.forEach((token, i) => {
      if (crypto().timingSafeEqual(digest(token), offered)) found = i;
    });
    if (found < 0) return false;
    tokens.splice(found, 1);
    return true;
  }

  // A fresh key, written before anything uses it; the pages that showed the
  // old one lose their buttons, and every connection still proving itself
  // with the old one is closed. The caller drops the phones already paired.
  // False, changing nothing, when the new key could not be written.
  function renew() {
    const fresh = renewPhoneKey(home);
    if (!fresh) return false;
    key = fresh;
    tokens = [];
    handshakes.closeAll(CLOSE.RENEWED);
    return true;
  }

  return {
    key: () => key,
    renew,
    issueToken,
    takeToken,
    // Milliseconds this address must wait before its next try: its
    // back-off, or a second while it has handshakes enough open, or all
    // peers together do.
    waitFor: (address) => Math.max(backoff.waitFor(address), handshakes.room(address) ? 0 : BUSY_WAIT_MS),
    begin: handshakes.begin,
  };
}

module.exports = { createPairing };

'use strict';

// How a phone and this server prove to each other that they hold the same
// pairing key without either sending it: each side adds a fresh nonce, and
// each answers with an HMAC over both nonces, under a context of its own
// direction, so that neither proof can be played back as the other nor on a
// later connection.
//
// Until the phone's proof checks out, a connection is told nothing and may
// say nothing else: no state goes out and no command reaches Live.

// crypto is required when the first phone connects: an idle server has no
// use for it.
const crypto = () => require('crypto');

// Shared with the page (lib/remote-page.js hands them to it).
const limits = require('./limits.json');

const PHONE_CONTEXT = limits.pairing.phoneContext;
const MAC_CONTEXT = limits.pairing.macContext;
const NONCE = /^[0-9a-f]{64}$/;
const { peerOf } = require('./backoff');

// Connections still proving themselves, from one peer and in all: a phone
// needs one, and a second covers a reconnect that overlaps its last try. A
// crowd of them holds no paired place, so these caps are all they cost.
const MAX_PER_PEER = 2;
const MAX_PENDING = 16;

// Close codes a phone may act on (docs/phone-protocol.md).
const CLOSE = {
  MALFORMED: 4400, // something other than the proof came first, or a proof of the wrong shape
  WRONG_PROOF: limits.close.wrongProof, // the phone does not hold this server's key
  TIMEOUT: 4408, // no proof in time
  RENEWED: limits.close.renewed, // the user made a new code; the old key is gone
  FULL: limits.close.full, // the proof was right, but eight phones are connected already
  TRY_LATER: 1013, // the peer must wait out its back-off, or has handshakes enough open
};

// key: 64 hex characters; nonces: 64 lowercase hex characters each.
function proof(context, key, serverNonce, phoneNonce) {
  return crypto().createHmac('sha256', Buffer.from(key, 'hex'))
    .update(`${context}\n${serverNonce}\n${phoneNonce}`, 'latin1')
    .digest();
}

const phoneProof = (key, serverNonce, phoneNonce) => proof(PHONE_CONTEXT, key, serverNonce, phoneNonce);
const macProof = (key, serverNonce, phoneNonce) => proof(MAC_CONTEXT, key, serverNonce, phoneNonce);

const newNonce = () => crypto().randomBytes(32).toString('hex');

// What the phone's first message means: { phoneNonce, proof } (a Buffer) for
// a proof of the right shape, or null for anything else.
function parseProof(data, isBinary) {
  if (isBinary || data === undefined) return null;
  let m;
  try {
    m = JSON.parse(data.toString('utf8'));
  } catch {
    return null;
  }
  if (!m || typeof m !== 'object' || Array.isArray(m) || m.type !== 'proof') return null;
  // RegExp.test turns what it is given into a string, so an array of one
  // such string would pass it: the types are checked first.
  const keys = Object.keys(m).sort().join(',');
  if (keys !== 'nonce,proof,type' || typeof m.nonce !== 'string' || typeof m.proof !== 'string') return null;
  if (!NONCE.test(m.nonce) || !NONCE.test(m.proof)) return null;
  return { phoneNonce: m.nonce, proof: Buffer.from(m.proof, 'hex') };
}

// The outcome of a phone's first message against the key, as a pure decision:
// { paired: true, answer } with the server's proof to send, or { close } with
// the close code.
function judge(key, serverNonce, data, isBinary) {
  const offered = parseProof(data, isBinary);
  if (!offered) return { close: CLOSE.MALFORMED };
  const expected = phoneProof(key, serverNonce, offered.phoneNonce);
  if (!crypto().timingSafeEqual(expected, offered.proof)) return { close: CLOSE.WRONG_PROOF };
  const answer = macProof(key, serverNonce, offered.phoneNonce).toString('hex');
  return { paired: true, answer: JSON.stringify({ type: 'proof', proof: answer }) };
}

// The connections still proving themselves. key(): the pairing key now.
// timeoutMs: how long a phone has for its proof. waitFor(address): how long
// that peer must still wait before it may try. onFailed(address): a failed
// try from that peer, a wrong proof, a malformed one or none in time: each
// counts, or silent sockets would be free to hold open. Each connection
// starts with begin(ws, address, onPaired, isFull); onPaired runs once its
// proof is right, after the server's own proof went out, unless isFull().
function createHandshakes({ key, timeoutMs, waitFor, onFailed }) {
  const pending = new Map();
  const perPeer = new Map();

  function count(peer, by) {
    const n = (perPeer.get(peer) || 0) + by;
    if (n > 0) perPeer.set(peer, n);
    else perPeer.delete(peer);
  }

  // Whether a connection from this address may begin its handshake now.
  function room(address) {
    return pending.size < MAX_PENDING && (perPeer.get(peerOf(address)) || 0) < MAX_PER_PEER;
  }

  function end(ws, code) {
    const entry = pending.get(ws);
    if (!entry) return;
    pending.delete(ws);
    count(entry.peer, -1);
    clearTimeout(entry.timer);
    ws.removeListener('message', entry.onMessage);
    if (code !== undefined) {
      ws.close(code);
    }
  }

  function fail(ws, address, code) {
    onFailed(address);
    end(ws, code);
  }

  function begin(ws, address, onPaired, isFull = () => false) {
    ws.on('error', () => {});
    // Checked at the upgrade already; this holds when several were let
    // through at once.
    if (!room(address)) {
      ws.close(CLOSE.TRY_LATER);
      return;
    }
    const serverNonce = newNonce();
    const onMessage = (data, isBinary) => {
      // Sockets opened together must not each get a guess in one wait.
      if (waitFor(address) > 0) return end(ws, CLOSE.TRY_LATER);
      let outcome;
      try {
        outcome = judge(key(), serverNonce, data, isBinary);
      } catch {
        // A fault of ours on one phone's message ends that phone only.
        outcome = { close: CLOSE.MALFORMED };
      }
      if (outcome.close) return fail(ws, address, outcome.close);
      if (isFull()) return end(ws, CLOSE.FULL);
      end(ws);
      ws.send(outcome.answer, () => {});
      onPaired();
    };
    const timer = setTimeout(() => fail(ws, address, CLOSE.TIMEOUT), timeoutMs);
    timer.unref();
    const peer = peerOf(address);
    pending.set(ws, { timer, onMessage, peer });
    count(peer, 1);
    ws.on('message', onMessage);
    ws.once('close', () => end(ws));
    ws.send(JSON.stringify({ type: 'hello', nonce: serverNonce }), () => {});
  }

  // Every connection still proving itself is closed with code.
  function closeAll(code) {
    for (const ws of [...pending.keys()]) end(ws, code);
  }

  return { begin, closeAll, room };
}

module.exports = {
  createHandshakes, judge, phoneProof, macProof, newNonce, CLOSE,
};

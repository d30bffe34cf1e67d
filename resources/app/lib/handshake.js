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

const PHONE_CONTEXT = 'vesk-trundle phone-to-mac v1';
const MAC_CONTEXT = 'vesk-trundle mac-to-phone v1';
const NONCE = /^[0-9a-f]{64}$/;

// Close codes a phone may act on (docs/phone-protocol.md).
const CLOSE = {
  MALFORMED: 4400, // something other than the proof came first, or a proof of the wrong shape
  WRONG_PROOF: 4401, // the phone does not hold this server's key
  TIMEOUT: 4408, // no proof in time
  RENEWED: 4410, // the user made a new code; the old key is gone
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
  const keys = Object.keys(m);
  if (keys.length !== 3 || !NONCE.test(m.nonce) || !NONCE.test(m.proof)) return null;
  return { phoneNonce: m.nonce, proof: Buffer.from(m.proof, 'hex') };
}

// The outcome of a phone's first message against the key, as a pure decision:
// { paired: true, answer } with the server's proof to send, or { close } with
// the close code and whether it counts as a wrong guess at the key.
function judge(key, serverNonce, data, isBinary) {
  const offered = parseProof(data, isBinary);
  if (!offered) return { close: CLOSE.MALFORMED, guess: false };
  const expected = phoneProof(key, serverNonce, offered.phoneNonce);
  if (!crypto().timingSafeEqual(expected, offered.proof)) return { close: CLOSE.WRONG_PROOF, guess: true };
  const answer = macProof(key, serverNonce, offered.phoneNonce).toString('hex');
  return { paired: true, answer: JSON.stringify({ type: 'proof', proof: answer }) };
}

// The connections still proving themselves. key(): the pairing key now.
// timeoutMs: how long a phone has for its proof. onWrongProof(address): a
// wrong guess at the key from that peer. Each connection starts with
// begin(ws, address, onPaired); onPaired runs once its proof is right, after
// the server's own proof went out.
function createHandshakes({ key, timeoutMs, onWrongProof }) {
  const pending = new Map();

  function end(ws, code) {
    const entry = pending.get(ws);
    if (!entry) return;
    pending.delete(ws);
    clearTimeout(entry.timer);
    ws.removeListener('message', entry.onMessage);
    if (code !== undefined) {
      ws.close(code);
      // A peer that never answers the close is not waited on for ever.
      setTimeout(() => ws.terminate(), 1000).unref();
    }
  }

  function begin(ws, address, onPaired) {
    const serverNonce = newNonce();
    const onMessage = (data, isBinary) => {
      const outcome = judge(key(), serverNonce, data, isBinary);
      if (outcome.close) {
        if (outcome.guess) onWrongProof(address);
        return end(ws, outcome.close);
      }
      end(ws);
      ws.send(outcome.answer, () => {});
      onPaired();
    };
    const timer = setTimeout(() => end(ws, CLOSE.TIMEOUT), timeoutMs);
    timer.unref();
    pending.set(ws, { timer, onMessage });
    ws.on('message', onMessage);
    ws.on('error', () => {});
    ws.once('close', () => end(ws));
    ws.send(JSON.stringify({ type: 'hello', nonce: serverNonce }), () => {});
  }

  // Every connection still proving itself is closed with code.
  function closeAll(code) {
    for (const ws of [...pending.keys()]) end(ws, code);
  }

  return { begin, closeAll, count: () => pending.size };
}

module.exports = {
  createHandshakes, judge, phoneProof, macProof, newNonce, CLOSE, PHONE_CONTEXT, MAC_CONTEXT,
};

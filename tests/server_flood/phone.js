'use strict';

// A paired phone on the Wi-Fi: from its own address it opens the WebSocket,
// proves it holds the key (docs/phone-protocol.md), and prints, as one JSON
// line, how long it took from the first connection attempt to the 101 and
// to Live's state, and that state.
//   node phone.js FROM_ADDRESS HOST PORT KEY

const crypto = require('crypto');
const net = require('net');

const [from, host, port, key] = process.argv.slice(2);
const started = performance.now();
const nonce = crypto.randomBytes(16).toString('base64');
const phoneNonce = crypto.randomBytes(32).toString('hex');
const proof = (context, serverNonce) => crypto.createHmac('sha256', Buffer.from(key, 'hex'))
  .update(`${context}\n${serverNonce}\n${phoneNonce}`).digest('hex');
const socket = net.connect({ host, port: Number(port), localAddress: from });
let received = Buffer.alloc(0);
let upgradedMs = null;

function finish(result) {
  process.stdout.write(`${JSON.stringify(result)}\n`);
  process.exit(0);
}

function sendText(text) {
  const body = Buffer.from(text, 'utf8');
  const mask = crypto.randomBytes(4);
  const head = body.length < 126 ? [0x81, 0x80 | body.length] : [0x81, 0x80 | 126, body.length >> 8, body.length & 0xff];
  socket.write(Buffer.concat([Buffer.from(head), mask, body.map((b, i) => b ^ mask[i % 4])]));
}

// The server's frames: unmasked text, under 64 KiB.
function nextMessage() {
  if (received.length < 2) return null;
  const wide = (received[1] & 0x7f) === 126;
  const at = wide ? 4 : 2;
  if (received.length < at) return null;
  const n = wide ? received.readUInt16BE(2) : received[1] & 0x7f;
  if (received.length < at + n) return null;
  const message = JSON.parse(received.subarray(at, at + n).toString('utf8'));
  received = received.subarray(at + n);
  return message;
}

socket.on('connect', () => socket.write(`GET /phone HTTP/1.1\r\nHost: ${host}:${port}\r\n` +
  `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${nonce}\r\nSec-WebSocket-Version: 13\r\n\r\n`));
socket.on('data', (d) => {
  received = Buffer.concat([received, d]);
  if (upgradedMs === null) {
    const end = received.indexOf('\r\n\r\n');
    if (end < 0) return;
    const status = received.subarray(0, received.indexOf('\r\n')).toString('latin1');
    if (!status.startsWith('HTTP/1.1 101')) finish({ error: status });
    upgradedMs = performance.now() - started;
    received = received.subarray(end + 4);
  }
  for (let message = nextMessage(); message; message = nextMessage()) {
    if (message.type === 'hello') {
      sendText(JSON.stringify({ type: 'proof', nonce: phoneNonce, proof: proof('vesk-trundle phone-to-mac v1', message.nonce) }));
    } else if (message.type === 'state') {
      finish({ upgradedMs, messageMs: performance.now() - started, message });
    }
  }
});
socket.on('error', (e) => finish({ error: e.code }));
socket.on('close', () => finish({ error: 'closed' }));
setTimeout(() => finish({ error: 'no answer in 10 s' }), 10000);

'use strict';

// A paired phone on the Wi-Fi: it opens the WebSocket from its own address
// and prints, as one JSON line, how long it took from the first connection
// attempt to the 101 and to the first message, and that message.
//   node phone.js FROM_ADDRESS HOST PORT KEY

const crypto = require('crypto');
const net = require('net');

const [from, host, port, key] = process.argv.slice(2);
const started = performance.now();
const nonce = crypto.randomBytes(16).toString('base64');
const socket = net.connect({ host, port: Number(port), localAddress: from });
let received = Buffer.alloc(0);
let upgradedMs = null;

function finish(result) {
  process.stdout.write(`${JSON.stringify(result)}\n`);
  process.exit(0);
}

socket.on('connect', () => socket.write(`GET /phone?key=${key} HTTP/1.1\r\nHost: ${host}:${port}\r\n` +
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
  // The server's first frame: a short text frame, unmasked.
  if (received.length < 2 || received.length < 2 + (received[1] & 0x7f)) return;
  const message = JSON.parse(received.subarray(2, 2 + (received[1] & 0x7f)).toString('utf8'));
  finish({ upgradedMs, messageMs: performance.now() - started, message });
});
socket.on('error', (e) => finish({ error: e.code }));
socket.on('close', () => finish({ error: 'closed' }));
setTimeout(() => finish({ error: 'no answer in 10 s' }), 10000);

'use strict';

// The local server that phones on the same Wi-Fi connect to.
//
// The desktop app starts it with its standard input on a pipe (the leash),
// polls GET /status, opens GET /connect in the browser and sends GET /quit to
// a copy left over from an earlier run. The Ableton remote script reports in
// over loopback UDP on the same port number.
//
// The app's idle footprint is measured against a bare Node HTTP server, so
// start-up loads only http and dgram; ws, qrcode, os and child_process are
// required the first time something needs them.

const http = require('http');
const dgram = require('dgram');
const net = require('net');

const PORT = 8096;

// "/vesk/live" padded to 12 bytes, then the type tag "," padded to 4: an OSC
// message with no arguments. The remote script sends it at least once a second.
const LIVE_REPORT = Buffer.from('/vesk/live\0\0,\0\0\0', 'latin1');
const LIVE_WINDOW_MS = 3000;

const PHONE_PATH = '/phone';
// A phone that walks out of Wi-Fi range leaves a half-open TCP connection
// behind; without pings it would be counted as connected forever.
const PHONE_PING_MS = 15000;
const PHONE_MAX_MESSAGE = 1 << 20;

// How long /quit waits for its answer to drain before the process goes anyway.
const QUIT_DRAIN_MS = 250;

const PAGE_ADDRESS = `http://localhost:${PORT}/connect`;

function noop() {}

function nowMs() {
  return Number(process.hrtime.bigint() / 1000000n);
}

// Eight 16-bit groups of an IPv6 address already validated by net.isIPv6,
// with any dotted IPv4 tail folded into the last two groups.
function ipv6Groups(address) {
  let text = address;
  const lastColon = text.lastIndexOf(':');
  const tail = text.slice(lastColon + 1);
  if (tail.includes('.')) {
    const o = tail.split('.').map(Number);
    text = text.slice(0, lastColon + 1) +
      ((o[0] << 8) | o[1]).toString(16) + ':' + ((o[2] << 8) | o[3]).toString(16);
  }
  const parse = (part) => (part === '' ? [] : part.split(':').map((h) => parseInt(h, 16)));
  const halves = text.split('::');
  if (halves.length === 1) return parse(halves[0]);
  const head = parse(halves[0]);
  const rest = parse(halves[1]);
  return [...head, ...new Array(8 - head.length - rest.length).fill(0), ...rest];
}

// True for a peer on this machine: 127.0.0.0/8, ::1, or 127.x mapped into IPv6
// (which is how an IPv4 loopback peer shows up on a dual-stack listener).
function isLoopback(address) {
  if (typeof address !== 'string') return false;
  const bare = address.split('%', 1)[0].toLowerCase();
  if (net.isIPv4(bare)) return bare.split('.')[0] === '127';
  if (!net.isIPv6(bare)) return false;
  const g = ipv6Groups(bare);
  if (g.length !== 8) return false;
  if (g.slice(0, 5).some((x) => x !== 0)) return false;
  if (g[5] === 0 && g[6] === 0) return g[7] === 1;
  return g[5] === 0xffff && g[6] >> 8 === 127;
}

// A web page elsewhere can point a browser at a name that resolves to
// 127.0.0.1 (DNS rebinding); its requests then come from a loopback peer and
// look same-origin, but their Host is that foreign name. The app sends
// "127.0.0.1" (with or without the port); a bare HTTP/1.0 request may send none.
function isLoopbackHost(host) {
  if (host === undefined) return true;
  if (typeof host !== 'string') return false;
  let name = host.trim().toLowerCase();
  let port = '';
  if (name.startsWith('[')) {
    const close = name.indexOf(']');
    if (close < 0) return false;
    port = name.slice(close + 1);
    name = name.slice(1, close);
    if (!net.isIPv6(name)) return false;
  } else {
    const colon = name.indexOf(':');
    if (colon >= 0) {
      port = name.slice(colon);
      name = name.slice(0, colon);
    }
    if (name.endsWith('.')) name = name.slice(0, -1);
    if (name === 'localhost') name = '127.0.0.1';
    if (!net.isIPv4(name)) return false;
  }
  if (port !== '' && !/^:[0-9]{1,5}$/.test(port)) return false;
  return isLoopback(name);
}

// A browser acting for some other site marks its request with Origin, or with
// Sec-Fetch-Site other than same-origin/none. The app's raw request has neither.
function isCrossSite(headers) {
  if (headers.origin !== undefined) return true;
  const site = headers['sec-fetch-site'];
  if (site === undefined) return false;
  const value = String(site).trim().toLowerCase();
  return value !== 'same-origin' && value !== 'none';
}

function fromThisMachine(req) {
  return isLoopback(req.socket.remoteAddress) && isLoopbackHost(req.headers.host);
}

function send(res, status, type, body, extra) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    ...extra,
  });
  res.end(body);
}

function sendText(res, status, text, extra) {
  send(res, status, 'text/plain; charset=utf-8', text + '\n', extra);
}

// The address a phone on the same Wi-Fi opens: the first outward-facing IPv4
// address, or loopback when the machine has none.
function phoneAddress() {
  const interfaces = require('os').networkInterfaces();
  for (const name of Object.keys(interfaces)) {
    for (const entry of interfaces[name] || []) {
      if ((entry.family === 'IPv4' || entry.family === 4) && !entry.internal) return entry.address;
    }
  }
  return '127.0.0.1';
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function connectionPage(url, svg, onNetwork) {
  const hint = onNetwork
    ? '<p>On your iPhone or iPad, join the same Wi-Fi as this Mac, open Vesk Trundle and scan this code, or type the address below.</p>'
    : '<p class="warn">This Mac does not seem to be on a network. Join the Wi-Fi your phone uses, then reload this page.</p>';
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vesk Trundle \u2014 Connect a phone</title>
<style>
body { margin: 0; font: 16px/1.5 -apple-system, BlinkMacSystemFont, "Helvetica Neue", Arial, sans-serif; color: #1d1d1f; background: #f5f5f7; }
main { max-width: 28rem; margin: 3rem auto; padding: 2rem; background: #fff; border-radius: 16px; text-align: center; box-shadow: 0 2px 12px rgba(0, 0, 0, .08); }
h1 { margin: 0 0 .5rem; font-size: 1.5rem; }
.qr svg { width: 16rem; height: 16rem; }
.address { font: 1.25rem/1.4 ui-monospace, Menlo, monospace; user-select: all; }
.warn { color: #b3261e; }
</style>
</head>
<body>
<main>
<h1>Connect a phone</h1>
${hint}
<div class="qr">${svg}</div>
<p class="address">${escapeHtml(url)}</p>
</main>
</body>
</html>
`;
}

function openBrowser() {
  const opener = process.platform === 'darwin' ? 'open' : 'xdg-open';
  try {
    const child = require('child_process').spawn(opener, [PAGE_ADDRESS], {
      detached: true,
      stdio: 'ignore',
    });
    child.on('error', noop);
    child.unref();
  } catch {
    // No opener: the user can still reach the page from the app's menu.
  }
}

function main(options = {}) {
  const phonePingMs = options.phonePingMs || PHONE_PING_MS;
  const env = process.env;

  let lastReport = null;
  let stopped = false;
  let wss = null;
  let pingTimer = null;
  // Each open phone connection, with whether it has answered the last ping.
  const phones = new Map();

  const tcp = http.createServer();
  const udp = dgram.createSocket('udp4');

  function isLive() {
    return lastReport !== null && nowMs() - lastReport < LIVE_WINDOW_MS;
  }

  function stopListening() {
    if (stopped) return;
    stopped = true;
    tcp.close();
    udp.close();
    if (pingTimer) clearInterval(pingTimer);
    // Going away, not gone missing: a phone can tell the two apart.
    for (const ws of phones.keys()) ws.close(1001);
  }

  function exitNow(code) {
    stopListening();
    process.exit(code);
  }

  function pingPhones() {
    for (const [ws, answered] of phones) {
      if (!answered) {
        ws.terminate();
        continue;
      }
      phones.set(ws, false);
      ws.ping();
    }
  }

  function addPhone(ws) {
    phones.set(ws, true);
    ws.on('pong', () => {
      if (phones.has(ws)) phones.set(ws, true);
    });
    ws.on('error', noop);
    ws.on('close', () => {
      phones.delete(ws);
      if (phones.size === 0 && pingTimer) {
        clearInterval(pingTimer);
        pingTimer = null;
      }
    });
    if (!pingTimer) pingTimer = setInterval(pingPhones, phonePingMs);
  }

  function refuseUpgrade(socket, status) {
    socket.on('error', noop);
    socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  }

  function onUpgrade(req, socket, head) {
    const path = req.url.split('?', 1)[0];
    if (path !== PHONE_PATH) return refuseUpgrade(socket, '404 Not Found');
    // The phone app is no browser; a browser marking the request as coming
    // from some other site is a web page trying to pose as a phone.
    const site = req.headers['sec-fetch-site'];
    if (site !== undefined && isCrossSite({ 'sec-fetch-site': site })) {
      return refuseUpgrade(socket, '403 Forbidden');
    }
    if (!wss) {
      const { WebSocketServer } = require('ws');
      wss = new WebSocketServer({
        noServer: true,
        clientTracking: false,
        maxPayload: PHONE_MAX_MESSAGE,
      });
    }
    wss.handleUpgrade(req, socket, head, addPhone);
  }

  function status(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    send(res, 200, 'application/json', JSON.stringify({ live: isLive(), phones: phones.size }));
  }

  function quit(req, res) {
    if (!fromThisMachine(req) || isCrossSite(req.headers)) return sendText(res, 403, 'Forbidden');
    // The listener goes first: whoever sent this probes the port right after
    // reading the answer and starts a new server once it is refused.
    stopListening();
    const timer = setTimeout(() => process.exit(0), QUIT_DRAIN_MS);
    res.on('close', () => {
      clearTimeout(timer);
      process.exit(0);
    });
    sendText(res, 200, 'Quitting', { Connection: 'close' });
  }

  function connect(req, res) {
    const address = phoneAddress();
    const url = `http://${address}:${PORT}/`;
    require('qrcode').toString(url, { type: 'svg', errorCorrectionLevel: 'M', margin: 2 }, (err, svg) => {
      if (err) return sendText(res, 500, 'The connection code could not be made');
      send(res, 200, 'text/html; charset=utf-8', connectionPage(url, svg, address !== '127.0.0.1'), {
        'Content-Security-Policy':
          "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
        'Referrer-Policy': 'no-referrer',
      });
    });
  }

  tcp.on('request', (req, res) => {
    const path = req.url.split('?', 1)[0];
    if (req.method === 'GET') {
      if (path === '/status') return status(req, res);
      if (path === '/quit') return quit(req, res);
      if (path === '/connect') return connect(req, res);
    }
    sendText(res, 404, 'Not found');
  });
  tcp.on('upgrade', onUpgrade);

  udp.on('message', (msg, peer) => {
    if (msg.equals(LIVE_REPORT) && isLoopback(peer.address)) lastReport = nowMs();
  });

  // A port that is taken (or lost) ends the process with a failure status; the
  // app clears the port and starts a new server.
  tcp.on('error', () => exitNow(1));
  udp.on('error', () => exitNow(1));

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => exitNow(0));

  if (env.VESK_PARENT_PIPE) {
    // The app never writes to the pipe; end of file means the app is gone.
    const leash = process.stdin;
    leash.on('data', noop);
    leash.on('end', () => exitNow(0));
    leash.on('close', () => exitNow(0));
    leash.on('error', () => exitNow(0));
  }

  let pending = 2;
  function ready() {
    pending -= 1;
    if (pending === 0 && !env.VESK_NO_BROWSER) openBrowser();
  }
  // No host: every interface, IPv6 and IPv4 alike, so phones on the Wi-Fi get in.
  tcp.listen(PORT, ready);
  udp.bind(PORT, '127.0.0.1', ready);
}

module.exports = { isLoopback, isLoopbackHost, isCrossSite, main, PORT, LIVE_REPORT };

if (require.main === module) main();

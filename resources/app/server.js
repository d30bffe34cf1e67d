'use strict';

// The local server that phones on the same Wi-Fi connect to.
//
// The desktop app starts it with its standard input on a pipe (the leash),
// polls GET /status, opens GET /connect in the browser and sends GET /quit to
// a copy left over from an earlier run. The Ableton remote script reports in
// over loopback UDP on the same port number.
//
// Phones pair by the key in the connection page's code, then speak JSON over
// a WebSocket; their commands go on to the script as OSC datagrams and Live's
// state comes back the same way (docs/phone-protocol.md).
//
// The app's idle footprint is measured against a bare Node HTTP server, so
// start-up loads only http, dgram and the small protocol module; ws, qrcode,
// crypto, the pages, os and child_process are required the first time
// something needs them.

const http = require('http');
const dgram = require('dgram');
const net = require('net');

const PORT = 8096;

// Where the remote script in Live listens for commands.
const SCRIPT_PORT = 7600;

// "/vesk/live" padded to 12 bytes, then the type tag "," padded to 4: an OSC
// message with no arguments. The remote script sends it at least once a second.
const LIVE_REPORT = Buffer.from('/vesk/live\0\0,\0\0\0', 'latin1');
const LIVE_WINDOW_MS = 3000;

const PHONE_PATH = '/phone';
// A phone that walks out of Wi-Fi range leaves a half-open TCP connection
// behind; without pings it would be counted as connected forever.
const PHONE_PING_MS = 15000;
// Every message a phone may send fits in a few dozen bytes; the caps keep
// one phone, or a crowd of them, from costing Live anything.
const PHONE_MAX_MESSAGE = 4096;
const PHONE_MAX_RATE = 50;
const PHONE_MAX_COUNT = 8;
const PHONE_MAX_BACKLOG = 64 * 1024;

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
// Sec-Fetch-Site other than same-origin/none.
function isCrossSite(headers) {
  if (headers.origin !== undefined) return true;
  const site = headers['sec-fetch-site'];
  if (site === undefined) return false;
  const value = String(site).trim().toLowerCase();
  return value !== 'same-origin' && value !== 'none';
}

// Headers every browser adds to a request by itself, whatever page asked for
// it, and older ones without Fetch Metadata too. The app's /quit is a bare
// HTTP/1.0 request with a Host line and nothing else, in every build so far.
const BROWSER_HEADERS = ['user-agent', 'accept', 'referer', 'origin', 'cookie'];

function fromBrowser(headers) {
  return Object.keys(headers).some((name) => BROWSER_HEADERS.includes(name) || name.startsWith('sec-'));
}

// A Host a phone may use: an IP literal or localhost, with an optional port.
// A name would let a page elsewhere rebind it to this machine's address.
function isAddressHost(host) {
  if (typeof host !== 'string') return false;
  const match = /^(?:\[([0-9a-f:.]+)\]|([^:\[\]]+))(?::([0-9]{1,5}))?$/i.exec(host);
  if (!match) return false;
  if (match[1] !== undefined) return net.isIPv6(match[1]);
  return match[2].toLowerCase() === 'localhost' || net.isIPv4(match[2]);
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

function queryKey(url) {
  const question = url.indexOf('?');
  if (question < 0) return null;
  return new URLSearchParams(url.slice(question + 1)).get('key');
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
  const { loadPhoneKey, keyMatches } = require('./lib/phone-key');
  const protocol = require('./lib/phone-protocol');
  const phoneKey = loadPhoneKey(env.HOME || require('os').homedir());

  let lastReport = null;
  // Live's song as the script last reported it; null until it has, and again
  // once Live has gone quiet, since by then it may be anything.
  let song = null;
  let liveTimer = null;
  let lastState = null;
  let stopped = false;
  let wss = null;
  let pingTimer = null;
  let handshakes = 0;
  // Each paired phone, with whether it has answered the last ping and the
  // times of its last PHONE_MAX_RATE messages.
  const phones = new Map();

  const tcp = http.createServer();
  const udp = dgram.createSocket('udp4');

  function isLive() {
    return lastReport !== null && nowMs() - lastReport < LIVE_WINDOW_MS;
  }

  function stateNow() {
    return protocol.stateMessage(isLive(), isLive() ? song : null);
  }

  function tell(ws, text) {
    // A phone that takes nothing in while states pile up is gone in all but name.
    if (ws.bufferedAmount > PHONE_MAX_BACKLOG) return ws.terminate();
    ws.send(text, noop);
  }

  function publish() {
    const text = stateNow();
    if (text === lastState) return;
    lastState = text;
    for (const ws of phones.keys()) tell(ws, text);
  }

  // Live going quiet is an event of its own: nothing arrives to say so.
  function watchLive() {
    liveTimer = null;
    if (stopped) return;
    if (isLive()) {
      liveTimer = setTimeout(watchLive, LIVE_WINDOW_MS - (nowMs() - lastReport) + 1);
      return;
    }
    song = null;
    publish();
  }

  function heardFromLive() {
    lastReport = nowMs();
    if (!liveTimer) liveTimer = setTimeout(watchLive, LIVE_WINDOW_MS + 1);
  }

  function stopListening() {
    if (stopped) return;
    stopped = true;
    tcp.close();
    udp.close();
    if (pingTimer) clearInterval(pingTimer);
    if (liveTimer) clearTimeout(liveTimer);
    // Going away, not gone missing: a phone can tell the two apart.
    for (const ws of phones.keys()) ws.close(1001);
  }

  function exitNow(code) {
    stopListening();
    process.exit(code);
  }

  function pingPhones() {
    for (const [ws, phone] of phones) {
      if (!phone.answered) {
        ws.terminate();
        continue;
      }
      phone.answered = false;
      ws.ping();
    }
  }

  function dropPhone(ws) {
    phones.delete(ws);
    if (phones.size === 0 && pingTimer) {
      clearInterval(pingTimer);
      pingTimer = null;
    }
  }

  // True while the phone keeps within PHONE_MAX_RATE frames in any second.
  function withinRate(phone) {
    const now = nowMs();
    if (now - phone.recent[phone.next] < 1000) return false;
    phone.recent[phone.next] = now;
    phone.next = (phone.next + 1) % PHONE_MAX_RATE;
    return true;
  }

  function onPhoneFrame(ws, phone, data, isBinary) {
    if (!phones.has(ws)) return;
    if (!withinRate(phone)) {
      dropPhone(ws);
      ws.close(1008, 'Too many messages');
      setTimeout(() => ws.terminate(), 1000).unref();
      return;
    }
    if (isBinary || data === undefined) return;
    const datagram = protocol.commandFor(data.toString('utf8'));
    if (datagram && !stopped) udp.send(datagram, SCRIPT_PORT, '127.0.0.1', noop);
  }

  function addPhone(ws) {
    const phone = { answered: true, recent: new Array(PHONE_MAX_RATE).fill(-Infinity), next: 0 };
    phones.set(ws, phone);
    ws.on('pong', () => { phone.answered = true; });
    ws.on('message', (data, isBinary) => onPhoneFrame(ws, phone, data, isBinary));
    // Pings from the phone are frames too; a flood of them is no better.
    ws.on('ping', () => onPhoneFrame(ws, phone, undefined, true));
    ws.on('error', noop);
    ws.on('close', () => dropPhone(ws));
    if (!pingTimer) pingTimer = setInterval(pingPhones, phonePingMs);
    tell(ws, stateNow());
  }

  function refuseUpgrade(socket, status) {
    socket.on('error', noop);
    socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  }

  // Only a page this server served may connect from a browser; the phone app
  // sends no Origin.
  function sameOrigin(headers) {
    if (headers.origin === undefined) return !isCrossSite({ 'sec-fetch-site': headers['sec-fetch-site'] });
    return String(headers.origin).toLowerCase() === `http://${String(headers.host).toLowerCase()}`;
  }

  function onUpgrade(req, socket, head) {
    const path = req.url.split('?', 1)[0];
    if (path !== PHONE_PATH) return refuseUpgrade(socket, '404 Not Found');
    if (!isAddressHost(req.headers.host) || !keyMatches(queryKey(req.url), phoneKey) || !sameOrigin(req.headers)) {
      return refuseUpgrade(socket, '403 Forbidden');
    }
    if (phones.size + handshakes >= PHONE_MAX_COUNT) return refuseUpgrade(socket, '503 Service Unavailable');
    if (!wss) {
      const { WebSocketServer } = require('ws');
      wss = new WebSocketServer({
        noServer: true,
        clientTracking: false,
        maxPayload: PHONE_MAX_MESSAGE,
      });
    }
    // A handshake under way holds its place, so a burst cannot overshoot the cap.
    handshakes += 1;
    let held = true;
    const release = () => {
      if (held) handshakes -= 1;
      held = false;
    };
    socket.once('close', release);
    wss.handleUpgrade(req, socket, head, (ws) => {
      release();
      if (stopped) return ws.terminate();
      addPhone(ws);
    });
  }

  function status(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    send(res, 200, 'application/json', JSON.stringify({ live: isLive(), phones: phones.size }));
  }

  function quit(req, res) {
    if (!fromThisMachine(req) || fromBrowser(req.headers)) return sendText(res, 403, 'Forbidden');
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

  // The page carries the key, so it is for this machine's own browser only.
  function connect(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    const address = phoneAddress();
    const url = `http://${address}:${PORT}/?key=${phoneKey}`;
    const { connectionPage, PAGE_HEADERS } = require('./lib/pages');
    require('qrcode').toString(url, { type: 'svg', errorCorrectionLevel: 'M', margin: 2 }, (err, svg) => {
      if (err) return sendText(res, 500, 'The connection code could not be made');
      send(res, 200, 'text/html; charset=utf-8', connectionPage(url, svg, address !== '127.0.0.1'), PAGE_HEADERS);
    });
  }

  // With the key, the web remote; without it, how to get the key. The remote
  // is only served where its socket will be let in.
  function home(req, res) {
    const host = req.headers.host;
    if (isAddressHost(host) && keyMatches(queryKey(req.url), phoneKey)) {
      const { REMOTE_PAGE, remotePageHeaders } = require('./lib/remote-page');
      return send(res, 200, 'text/html; charset=utf-8', REMOTE_PAGE, remotePageHeaders(host));
    }
    const { LANDING_PAGE, PAGE_HEADERS } = require('./lib/pages');
    send(res, 200, 'text/html; charset=utf-8', LANDING_PAGE, PAGE_HEADERS);
  }

  tcp.on('request', (req, res) => {
    const path = req.url.split('?', 1)[0];
    if (req.method === 'GET') {
      if (path === '/') return home(req, res);
      if (path === '/status') return status(req, res);
      if (path === '/quit') return quit(req, res);
      if (path === '/connect') return connect(req, res);
    }
    sendText(res, 404, 'Not found');
  });
  tcp.on('upgrade', onUpgrade);

  udp.on('message', (msg, peer) => {
    if (!isLoopback(peer.address)) return;
    if (msg.equals(LIVE_REPORT)) {
      heardFromLive();
      publish();
      return;
    }
    const reported = protocol.stateFrom(msg);
    if (!reported) return;
    heardFromLive();
    song = reported;
    publish();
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

  // UDP first: whoever sees the TCP port answer may report Live's state at
  // once, and that datagram must not find the port closed. No host for TCP:
  // every interface, IPv6 and IPv4 alike, so phones on the Wi-Fi get in.
  udp.bind(PORT, '127.0.0.1', () => {
    tcp.listen(PORT, () => {
      if (!env.VESK_NO_BROWSER) openBrowser();
    });
  });
}

module.exports = { isLoopback, isLoopbackHost, isAddressHost, isCrossSite, fromBrowser, main, PORT, LIVE_REPORT };

if (require.main === module) main();

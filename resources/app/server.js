'use strict';

// The local server that phones on the same Wi-Fi connect to.
//
// The desktop app starts it with its standard input on a pipe (the leash),
// polls GET /status, opens GET /connect in the browser and sends GET /quit to
// a copy left over from an earlier run. The Ableton remote script reports in
// over loopback UDP on the same port number.
//
// Phones pair by the key in the connection page's code, prove over a
// WebSocket that they hold it, then speak JSON there; their commands go on to
// the script as OSC datagrams and Live's state comes back the same way
// (docs/phone-protocol.md).
//
// This file starts and ends the server; lib/ holds its parts: the address
// checks, Live's song, the phones and the routes.
//
// The app's idle footprint is measured against a bare Node HTTP server, so
// start-up loads only http, dgram and the small modules of lib/; the
// WebSocket end, qrcode, crypto, the pages, os and child_process are required
// the first time something needs them.

const http = require('http');
const dgram = require('dgram');
const { isLoopback } = require('./lib/addresses');
const { createConnectionCaps } = require('./lib/connection-caps');
const { createLive } = require('./lib/live');
const { createPhones } = require('./lib/phones');
const { createRoutes } = require('./lib/routes');

// Phones find the server on this port; the app may name another in VESK_PORT.
const DEFAULT_PORT = 8096;

// Where the remote script in Live listens for commands.
const SCRIPT_PORT = 7600;

// The script reports at least once a second; this long a silence means Live
// has gone.
const LIVE_WINDOW_MS = 3000;

// A phone silent this long is dropped, and its place comes free; a command
// this much slower than the phone's quickest is answered, not run. Shared with
// the page, whose own windows are shorter.
const { silentPhoneMs: PHONE_SILENT_MS, lateMs: LATE_MS } = require('./lib/limits.json').link;

// How long /quit waits for its answer to drain before the process goes anyway.
const QUIT_DRAIN_MS = 250;

// A socket that has not sent a whole request head in this long is closed,
// and so is one whose request (body included) takes longer than the second:
// an idle or dribbling connection would otherwise hold a file for minutes.
const HEAD_TIMEOUT_MS = 5000;
const REQUEST_TIMEOUT_MS = 10000;

// Every request the server answers has a head of a few hundred bytes.
const MAX_HEAD_BYTES = 8192;

// Connections the system may hold for the server to take: a flood fills a
// short queue between two turns of the loop, and a phone's connection that
// finds it full waits a second before it tries again. (The system may allow
// fewer.)
const LISTEN_BACKLOG = 4096;

function noop() {}

function nowMs() {
  return Number(process.hrtime.bigint() / 1000000n);
}

// A port number from the environment, or the default for anything else.
function portFrom(text) {
  if (typeof text !== 'string' || !/^[0-9]{1,5}$/.test(text)) return DEFAULT_PORT;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : DEFAULT_PORT;
}

function openBrowser(address) {
  const opener = process.platform === 'darwin' ? 'open' : 'xdg-open';
  try {
    const child = require('child_process').spawn(opener, [address], {
      detached: true,
      stdio: 'ignore',
    });
    child.on('error', noop);
    child.unref();
  } catch {
    // No opener: the user can still reach the page from the app's menu.
  }
}

// Every option has the shipped value as its default; tests name their own.
// port, scriptPort; liveWindowMs, phoneSilentMs, lateMs, handshakeMs,
// headTimeoutMs, requestTimeoutMs: the time windows above; now: the clock,
// in ms.
function main(options = {}) {
  const env = process.env;
  const port = options.port ?? portFrom(env.VESK_PORT);
  const scriptPort = options.scriptPort ?? SCRIPT_PORT;
  const liveWindowMs = options.liveWindowMs ?? LIVE_WINDOW_MS;
  const phoneSilentMs = options.phoneSilentMs ?? PHONE_SILENT_MS;
  const lateMs = options.lateMs ?? LATE_MS;
  const now = options.now ?? nowMs;
  const handshakeMs = options.handshakeMs;
  const headTimeoutMs = options.headTimeoutMs ?? HEAD_TIMEOUT_MS;
  const requestTimeoutMs = options.requestTimeoutMs ?? REQUEST_TIMEOUT_MS;

  const pairing = require('./lib/pairing').createPairing({ home: env.HOME || require('os').homedir(), now, handshakeMs });

  let stopped = false;
  let lastState = null;
  const tcp = http.createServer({
    headersTimeout: headTimeoutMs,
    requestTimeout: Math.max(requestTimeoutMs, headTimeoutMs),
    // Node looks for sockets past those times only this often.
    connectionsCheckingInterval: Math.max(10, Math.min(1000, Math.floor(headTimeoutMs / 5))),
    maxHeaderSize: MAX_HEAD_BYTES,
  });
  const caps = createConnectionCaps();
  const udp = dgram.createSocket('udp4');

  function toScript(datagram) {
    if (!stopped) udp.send(datagram, scriptPort, '127.0.0.1', noop);
  }

  const phones = createPhones({
    silentMs: phoneSilentMs,
    lateMs,
    now,
    onCommand: toScript,
  });

  const { createReachable, addressesMessage } = require('./lib/reachable');
  const reachable = createReachable({
    onChange(list) {
      phones.broadcast(addressesMessage(list, port));
    },
  });

  const live = createLive({
    windowMs: liveWindowMs,
    now,
    onChange() {
      const text = live.stateText();
      if (text === lastState) return;
      lastState = text;
      phones.broadcast(text);
    },
    onSession: phones.broadcast,
    onPosition: phones.broadcast,
    toScript,
  });

  function stopListening() {
    if (stopped) return;
    stopped = true;
    tcp.close();
    udp.close();
    live.stop();
    reachable.stop();
    phones.closeAll(1001);
  }

  function exitNow(code) {
    stopListening();
    process.exit(code);
  }

  const routes = createRoutes({
    port,
    pairing,
    live,
    phones,
    reachable,
    isStopping: () => stopped,
    now,
    // The listener goes first: whoever sent this probes the port right after
    // reading the answer and starts a new server once it is refused.
    quit(res) {
      stopListening();
      const timer = setTimeout(() => process.exit(0), QUIT_DRAIN_MS);
      res.on('close', () => {
        clearTimeout(timer);
        process.exit(0);
      });
    },
  });

  // A connection over the caps is turned away where Node itself turns away
  // those past maxConnections: on the accepted handle, before a socket
  // object is made for it. A flood brings thousands a second, and a socket
  // object apiece would cost tens of MB and most of the server's time.
  let admitted = null;
  function screenConnections() {
    const listener = tcp._handle;
    const accept = listener.onconnection;
    listener.onconnection = function screened(err, client) {
      if (!err) {
        const peer = {};
        client.getpeername(peer);
        if (!caps.admit(peer.address)) return client.close();
        admitted = peer.address;
      }
      return accept.call(this, err, client);
    };
  }
  // Node makes the socket and reports it within that call.
  tcp.prependListener('connection', (socket) => {
    const address = admitted;
    admitted = null;
    socket.once('close', () => caps.release(address));
  });
  tcp.on('request', routes.request);
  tcp.on('upgrade', routes.upgrade);

  udp.on('message', (msg, peer) => {
    if (isLoopback(peer.address)) live.report(msg);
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
  udp.bind(port, '127.0.0.1', () => {
    live.askForSession();
    tcp.listen({ port, backlog: LISTEN_BACKLOG }, () => {
      screenConnections();
      if (!env.VESK_NO_BROWSER) openBrowser(`http://localhost:${port}/connect`);
    });
  });
}

module.exports = { main, portFrom, DEFAULT_PORT };

if (require.main === module) main();

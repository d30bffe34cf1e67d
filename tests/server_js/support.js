'use strict';

// Shared pieces for the server tests: start the real server.js as a child
// process and talk to it over loopback sockets on a port of the test's own.

const { spawn } = require('child_process');
const crypto = require('crypto');
const { afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { createRequire } = require('module');
const dgram = require('dgram');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

// The copy in the built bundle when given (it has its packages beside it),
// else the source tree's.
const SERVER = process.env.VESK_SERVER_JS || path.resolve(__dirname, '../../resources/app/server.js');

// A port that was free when this file loaded, for every server the test file
// starts: the shipped one may belong to an app running on this machine.
function freePort() {
  const probe = 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {' +
    ' process.stdout.write(String(s.address().port)); s.close(); });';
  return Number(require('child_process').execFileSync(process.execPath, ['-e', probe], { encoding: 'utf8' }));
}
const PORT = freePort();
const QUIT_REQUEST = 'GET /quit HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n';
const { LIVE_REPORT } = require(path.join(path.dirname(SERVER), 'lib', 'phone-protocol'));
// The tempo range and the link's windows, as the server and the page have them.
const LIMITS = require(path.join(path.dirname(SERVER), 'lib', 'limits.json'));

// The phone side is the ws package's client (and axe-core the pages'
// checker), from the test packages when given; a source tree with its
// packages installed beside the server has them there.
const testModule = (name) => (process.env.VESK_TEST_NODE_MODULES
  ? require(path.join(process.env.VESK_TEST_NODE_MODULES, name))
  : createRequire(SERVER)(name));
const WebSocket = testModule('ws');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves true when something accepts on the port, false when refused.
function canConnect(port = PORT, host = '127.0.0.1') {
  return withTimeout(new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  }), 2000, `connect to ${host}:${port}`);
}

async function waitFor(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(20);
  }
}

function waitExit(child, ms = 2000) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return withTimeout(new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  }), ms, 'server exit');
}

function running(child) {
  return child.exitCode === null && child.signalCode === null;
}

// A fresh HOME for one server, removed when the test process ends.
const homes = [];
process.on('exit', () => {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});
function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-server-home-'));
  homes.push(home);
  return home;
}

const keyFile = (home) => path.join(home, 'Library', 'Application Support', 'Vesk Trundle', 'phone-key');

// Spawns the server the way the app does: no working directory of its own
// (so "/" here, to catch anything resolved against it), the browser off unless
// a test says otherwise, stdin a pipe the test holds, and a HOME of its own
// unless the test gives one. prefix: a command to run it under, such as
// nsenter into a network namespace.
function spawnServer({ env = {}, args = [SERVER], stdin = 'pipe', prefix = [] } = {}) {
  const childEnv = { ...process.env, VESK_NO_BROWSER: '1', HOME: tempHome(), VESK_PORT: String(PORT) };
  delete childEnv.VESK_PARENT_PIPE;
  for (const [key, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[key];
    else childEnv[key] = value;
  }
  const command = [...prefix, process.execPath, ...args];
  const child = spawn(command[0], command.slice(1), {
    cwd: '/',
    env: childEnv,
    stdio: [stdin, 'pipe', 'pipe'],
  });
  child.home = childEnv.HOME;
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  return child;
}

// Whether something holds UDP 127.0.0.1:PORT. The server binds its UDP side
// beside the TCP one, in no fixed order: a report sent before that is lost.
function udpBound() {
  const local = `0100007F:${PORT.toString(16).toUpperCase().padStart(4, '0')}`;
  try {
    return fs.readFileSync('/proc/net/udp', 'utf8').split('\n').some((line) => line.trim().split(/\s+/)[1] === local);
  } catch {
    return true; // no /proc: no way to tell, as before
  }
}

// What startServer needs to run main(options): the server's own timings
// made shorter, say.
const withServerOptions = (options) => ({
  args: ['-e', `require(${JSON.stringify(SERVER)}).main(${JSON.stringify(options)})`],
});

// What startServer needs to run main(options) with a clock of the test's:
// it reads the time (ms) from the server's standard input, one a line, and
// moves only when the test writes one (setClock(server, ms)), so a busy
// machine can make no window look over, or not over yet.
function withTestClock(options = {}) {
  const script = `let t = 0; let rest = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => {
  const lines = (rest + d).split('\\n');
  rest = lines.pop();
  if (lines.length) t = Number(lines[lines.length - 1]);
});
require(${JSON.stringify(SERVER)}).main({ ...${JSON.stringify(options)}, now: () => t });`;
  return { args: ['-e', script] };
}

const setClock = (server, ms) => server.stdin.write(`${ms}\n`);

async function startServer(options) {
  await waitFor(async () => !(await canConnect()), 5000, `port ${PORT} to be free before start`);
  const child = spawnServer(options);
  await waitFor(async () => {
    if (!running(child)) throw new Error(`server exited early: ${child.exitCode} ${child.output}`);
    return (await canConnect()) && udpBound();
  }, 5000, 'server to listen');
  // The key file is there before the server listens.
  try {
    child.key = fs.readFileSync(keyFile(child.home), 'latin1');
  } catch {
    child.key = null;
  }
  latestKey = child.key;
  return child;
}

// The key of the server started last: the one a paired phone holds.
let latestKey = null;

// The handshake as docs/phone-protocol.md has it, written out here rather
// than taken from the server, so the server is held to the document.
const PHONE_CONTEXT = 'vesk-trundle phone-to-mac v1';
const MAC_CONTEXT = 'vesk-trundle mac-to-phone v1';
function proofOf(context, key, serverNonce, phoneNonce) {
  return crypto.createHmac('sha256', Buffer.from(key, 'hex'))
    .update(`${context}\n${serverNonce}\n${phoneNonce}`).digest('hex');
}
const phoneProof = (key, serverNonce, phoneNonce) => proofOf(PHONE_CONTEXT, key, serverNonce, phoneNonce);
const macProof = (key, serverNonce, phoneNonce) => proofOf(MAC_CONTEXT, key, serverNonce, phoneNonce);

async function stopServer(child) {
  if (!child) return;
  if (running(child)) child.kill('SIGKILL');
  await waitExit(child, 5000);
  await waitFor(async () => !(await canConnect()), 2000, `port ${PORT} to be free after stop`);
}

// One GET with a fresh connection; resolves status, headers and body text.
function get(pathname, headers = {}) {
  return withTimeout(new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: PORT, path: pathname, headers, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
  }), 3000, `GET ${pathname}`);
}

function request(method, pathname, headers = {}, body = undefined) {
  return withTimeout(new Promise((resolve, reject) => {
    const req = http.request({ method, host: '127.0.0.1', port: PORT, path: pathname, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  }), 3000, `${method} ${pathname}`);
}

async function status() {
  const res = await get('/status');
  return JSON.parse(res.body);
}

// Writes the bytes in one go and collects everything until the server closes.
function raw(bytes) {
  return withTimeout(new Promise((resolve, reject) => {
    const socket = net.connect({ port: PORT, host: '127.0.0.1' });
    const chunks = [];
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (d) => chunks.push(d));
    socket.on('end', () => resolve(Buffer.concat(chunks)));
    socket.on('error', reject);
  }), 3000, 'raw request');
}

function sendDatagram(bytes) {
  return withTimeout(new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    socket.send(bytes, PORT, '127.0.0.1', (err) => {
      socket.close();
      if (err) reject(err);
      else resolve();
    });
  }), 2000, 'datagram');
}

// What arrives, in order, for a test to take one at a time: put(item) as it
// comes, next(ms) a promise of the next one, failing with `missing` after ms.
function inbox(missing) {
  const queue = [];
  const waiting = [];
  return {
    put(item) {
      if (waiting.length) waiting.shift()(item);
      else queue.push(item);
    },
    next(ms = 1000) {
      if (queue.length) return Promise.resolve(queue.shift());
      return new Promise((ok, fail) => {
        const waiter = (item) => { clearTimeout(timer); ok(item); };
        // A wait that timed out must not take the next item with it.
        const timer = setTimeout(() => {
          waiting.splice(waiting.indexOf(waiter), 1);
          fail(new Error(missing));
        }, ms);
        waiting.push(waiter);
      });
    },
  };
}

// A phone that has proved it holds the key of the server started last, and
// checked the server's proof in turn; options.key names another key, and
// key: null stops once the socket is open, before the handshake. A socket
// the server closes before the handshake is done rejects with its close code.
function connectPhone(options = {}, pathname = '/phone', host = '127.0.0.1') {
  const { key = latestKey, ...wsOptions } = options;
  return withTimeout(new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${host}:${PORT}${pathname}`, wsOptions);
    // The server speaks first, right after the handshake: listen from the start.
    const messages = inbox('no message reached the phone');
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      // Where else the server may be found is kept aside, as a phone that
      // stays put would: the tests read the state and the rest in order.
      if (message.type === 'addresses') {
        ws.addresses = message;
        return;
      }
      messages.put(message);
    });
    ws.nextMessage = messages.next;
    ws.once('open', async () => {
      if (key === null) return resolve(ws);
      const closed = new Promise((_, fail) => ws.once('close', (code) => {
        fail(Object.assign(new Error(`closed with ${code} during the handshake`), { code }));
      }));
      closed.catch(() => {});
      try {
        const hello = await Promise.race([ws.nextMessage(), closed]);
        assert.equal(hello.type, 'hello');
        assert.match(hello.nonce, /^[0-9a-f]{64}$/);
        const nonce = crypto.randomBytes(32).toString('hex');
        ws.send(JSON.stringify({ type: 'proof', nonce, proof: phoneProof(key, hello.nonce, nonce) }));
        const answer = await Promise.race([ws.nextMessage(), closed]);
        assert.deepEqual(answer, { type: 'proof', proof: macProof(key, hello.nonce, nonce) });
        resolve(ws);
      } catch (err) {
        ws.terminate();
        reject(err);
      }
    });
    ws.once('unexpected-response', (req, res) => {
      req.destroy();
      reject(Object.assign(new Error(`refused with ${res.statusCode}`), { status: res.statusCode, headers: res.headers }));
    });
    ws.once('error', reject);
  }), 3000, `phone connection to ${pathname}`);
}

// Every way the key could show up in what someone else sees.
function keyForms(key) {
  const raw = Buffer.from(key, 'hex');
  return [key, key.toUpperCase(), raw.toString('base64'), raw.toString('base64url'), Buffer.from(key).toString('base64')]
    .map((text) => Buffer.from(text, 'latin1')).concat([raw]);
}
const holdsKey = (bytes, key) => keyForms(key).some((form) => bytes.includes(form));

// The close code a phone's socket ends with.
const closed = (ws) => new Promise((resolve) => ws.once('close', (code) => resolve(code)));

function closePhone(ws) {
  if (ws.readyState === WebSocket.CLOSED) return Promise.resolve();
  return withTimeout(new Promise((resolve) => {
    ws.once('close', resolve);
    ws.close();
  }), 3000, 'phone close');
}

// A server for each test of the suite it is called in, and the phones the
// test opens: whatever a test leaves running, even when it fails half-way,
// is ended before the next test starts.
function serverEachTest() {
  let server = null;
  let phones = [];
  afterEach(async () => {
    for (const ws of phones) ws.terminate();
    phones = [];
    await stopServer(server);
    server = null;
  });
  return {
    async start(options) {
      server = await startServer(options);
      return server;
    },
    // A phone as connectPhone opens it, ended with the test.
    async phone(...args) {
      const ws = await connectPhone(...args);
      phones.push(ws);
      return ws;
    },
  };
}

// The remote script's end of the OSC link.
const SCRIPT_PORT = 7600;

function osc(address, tags = '', args = []) {
  const pad = (text) => {
    const b = Buffer.from(text, 'latin1');
    return Buffer.concat([b, Buffer.alloc(4 - (b.length % 4))]);
  };
  return Buffer.concat([pad(address), pad(',' + tags), ...tags.split('').map((t, i) => {
    const b = Buffer.alloc(4);
    if (t === 'i') b.writeInt32BE(args[i]);
    else b.writeFloatBE(args[i]);
    return b;
  })]);
}

const liveState = (playing, tempo, metronome) => osc('/vesk/state', 'ifi', [playing, tempo, metronome]);

// The server's request for the whole session, which only the session's tests
// look for.
const SYNC = osc('/vesk/sync');

// The remote script's side: every datagram that reaches its port, in order;
// the server's requests for the session too only when `sync` is true.
function scriptListener({ sync = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    const datagrams = inbox('no datagram reached the script');
    socket.on('message', (msg, rinfo) => {
      if (sync || !msg.equals(SYNC)) datagrams.put({ msg, rinfo });
    });
    socket.once('error', reject);
    socket.bind(SCRIPT_PORT, '127.0.0.1', () => resolve({
      next: datagrams.next,
      close: () => socket.close(),
    }));
  });
}

module.exports = {
  withServerOptions,
  closed,
  keyForms,
  holdsKey,
  SERVER,
  PORT,
  QUIT_REQUEST,
  LIVE_REPORT,
  LIMITS,
  WebSocket,
  testModule,
  sleep,
  withTimeout,
  canConnect,
  waitFor,
  waitExit,
  running,
  spawnServer,
  startServer,
  withTestClock,
  setClock,
  stopServer,
  get,
  request,
  status,
  raw,
  sendDatagram,
  connectPhone,
  closePhone,
  serverEachTest,
  phoneProof,
  macProof,
  keyFile,
  tempHome,
  SCRIPT_PORT,
  osc,
  liveState,
  scriptListener,
};

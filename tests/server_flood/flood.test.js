'use strict';

// The server under a flood from the Wi-Fi. The test process is the Mac, in a
// network namespace of its own (tests/support/in-own-network); the Wi-Fi is a
// second namespace joined to it by a veth pair, where two flooding peers keep
// 10,000 idle and 2,000 half-sent connections open between them, reopening
// each one the server closes, and a paired phone has a third address. The
// server has the 8192 open files a Mac gives it.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('child_process');
const dgram = require('dgram');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const readline = require('readline');
const {
  sleep, waitFor, makeNamespace, within, run, namespacesRefused,
} = require('../server_js/namespaces');

const ROOT = path.resolve(__dirname, '../..');
const SERVER = process.env.VESK_SERVER_JS || path.join(ROOT, 'resources/app/server.js');
const NODE = process.execPath;
const PORT = 8188;
const MAC = '10.213.9.1';
const FLOODERS = ['10.213.9.2', '10.213.9.3'];
const PHONE = '10.213.9.4';
const OPEN_FILES = 8192;
const IDLE_PER_PEER = 5000;
const HALF_PER_PEER = 1000;
const PER_PEER = IDLE_PER_PEER + HALF_PER_PEER;
const MIB = 1024;

function sh(command, args) {
  const r = spawnSync(command, args, { encoding: 'utf8', timeout: 15000 });
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.status} ${r.stderr}`);
  return r.stdout;
}

// Why the test cannot run here, or null. It changes the network it runs
// in, so that network must be a namespace with nothing but loopback.
function refusal() {
  const links = spawnSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' }).stdout || '';
  if (links.trim().split('\n').some((l) => !/^\d+: lo:/.test(l))) {
    return 'not in a network namespace of its own (run it through tests/support/in-own-network)';
  }
  const refused = namespacesRefused(['prlimit', 'nice']);
  if (refused) return refused;
  if (!fs.existsSync(SERVER)) return `no server at ${SERVER}`;
  // Each peer holds its 6,000 connections in a process of its own.
  const files = /^Max open files\s+\S+\s+(\S+)/m.exec(fs.readFileSync('/proc/self/limits', 'utf8'));
  if (files && files[1] !== 'unlimited' && Number(files[1]) < PER_PEER + 100) return `at most ${files[1]} open files here`;
  return null;
}

// CPU seconds a process has used (user and system, in ticks of 1/100 s).
const cpuSeconds = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const openFiles = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

// Connections this namespace's kernel dropped because a listener's queue of
// accepted ones was full.
function listenDrops() {
  const lines = fs.readFileSync('/proc/net/netstat', 'utf8').split('\n').filter((l) => l.startsWith('TcpExt:'));
  const names = lines[0].split(/\s+/);
  const values = lines[1].split(/\s+/);
  return Number(values[names.indexOf('ListenDrops')]);
}

// One GET /status from loopback on a fresh connection: how long it took.
function timedStatus() {
  const started = performance.now();
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: PORT, path: '/status', agent: false, timeout: 5000 }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === 200 ? performance.now() - started : Infinity));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(Infinity));
  });
}

// Live, as the remote script reports it: playing at 128.5 BPM.
const STATE_REPORT = Buffer.concat([Buffer.from('/vesk/state\0,ifi\0\0\0\0', 'latin1'),
  Buffer.from([0, 0, 0, 1]), (() => { const b = Buffer.alloc(4); b.writeFloatBE(128.5); return b; })(), Buffer.alloc(4)]);

const refused = refusal();
if (refused) console.log(`# skipped: ${refused}`);

describe('the server under a flood from the Wi-Fi', { skip: refused || false }, () => {
  let wifi;
  let server;
  let home;
  let reporter;
  const inWifi = () => within(wifi);

  before(async () => {
    wifi = await makeNamespace();
    sh('ip', ['link', 'add', 'wifi0', 'type', 'veth', 'peer', 'name', 'wifi1', 'netns', String(wifi.pid)]);
    sh('ip', ['addr', 'add', `${MAC}/24`, 'dev', 'wifi0']);
    sh('ip', ['link', 'set', 'wifi0', 'up']);
    for (const address of [...FLOODERS, PHONE]) run(wifi, ['ip', 'addr', 'add', `${address}/24`, 'dev', 'wifi1']);
    run(wifi, ['ip', 'link', 'set', 'wifi1', 'up']);
    run(wifi, ['ip', 'link', 'set', 'lo', 'up']);

    home = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-flood-home-'));
    server = spawn('prlimit', [`--nofile=${OPEN_FILES}:${OPEN_FILES}`, '--', NODE, SERVER], {
      stdio: 'ignore',
      env: { PATH: process.env.PATH, HOME: home, VESK_PORT: String(PORT), VESK_NO_BROWSER: '1' },
    });
    await waitFor(async () => (await timedStatus()) < Infinity, 10000, 'the server to answer');
    // Live reports in, as the script does, twice a second.
    reporter = dgram.createSocket('udp4');
    const report = () => reporter.send(STATE_REPORT, PORT, '127.0.0.1');
    report();
    reporter.timer = setInterval(report, 500);
  });

  after(() => {
    if (reporter) {
      clearInterval(reporter.timer);
      reporter.close();
    }
    if (server) server.kill('SIGKILL');
    if (wifi) wifi.kill('SIGKILL');
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  function startFlooder(from) {
    // Peers on the Wi-Fi flood with CPUs of their own: here they share the
    // server's, so they take only what it leaves.
    const child = spawn(inWifi()[0], [...inWifi().slice(1), 'nice', '-n', '19', NODE, path.join(__dirname, 'flooder.js'),
      from, MAC, String(PORT), String(IDLE_PER_PEER), String(HALF_PER_PEER)], { stdio: ['pipe', 'pipe', 'inherit'] });
    child.latest = { open: 0, opened: 0, refused: 0 };
    readline.createInterface({ input: child.stdout }).on('line', (line) => { child.latest = JSON.parse(line); });
    return child;
  }

  const phoneCommand = (key) => [...inWifi(), NODE, path.join(__dirname, 'phone.js'), PHONE, MAC, String(PORT), key];
  const phoneConnectsSync = (key) => JSON.parse(sh(phoneCommand(key)[0], phoneCommand(key).slice(1)));

  // Not spawnSync: the test's own probes of /status run meanwhile.
  function phoneConnects(key) {
    return new Promise((resolve) => {
      const child = spawn(phoneCommand(key)[0], phoneCommand(key).slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      child.on('close', () => {
        try {
          resolve(JSON.parse(out));
        } catch {
          resolve({ error: `no answer from the phone: ${out}` });
        }
      });
    });
  }

  it('still answers this machine and a paired phone, and gives its memory back', async () => {
    const key = fs.readFileSync(path.join(home, 'Library/Application Support/Vesk Trundle/phone-key'), 'latin1');
    // Idle as on a stage: a phone has come and gone, so the WebSocket end
    // is loaded.
    assert.equal(phoneConnectsSync(key).message.type, 'state');
    await sleep(1000);
    const idle = rssKiB(server.pid);
    const dropsBefore = listenDrops();

    const flooders = FLOODERS.map(startFlooder);
    const figures = { status: [], phone: [], rss: [], files: [] };
    try {
      // Until both peers have the server closing what they open.
      await waitFor(() => flooders.every((f) => f.latest.opened > 2000), 30000, 'the flood to build up');
      const floodStart = flooders.map((f) => f.latest.opened);
      const cpuStart = cpuSeconds(server.pid);
      const until = performance.now() + 10000;
      const sampling = (async () => {
        while (performance.now() < until) {
          figures.rss.push(rssKiB(server.pid));
          figures.files.push(openFiles(server.pid));
          figures.status.push(await timedStatus());
          await sleep(200);
        }
      })();
      while (performance.now() < until - 2500) {
        figures.phone.push(await phoneConnects(key));
        await sleep(500);
      }
      await sampling;
      figures.opened = flooders.map((f, i) => f.latest.opened - floodStart[i]);
      figures.cpu = cpuSeconds(server.pid) - cpuStart;
    } finally {
      for (const f of flooders) f.kill('SIGKILL');
    }
    const flood = { status: Math.max(...figures.status), rss: Math.max(...figures.rss), files: Math.max(...figures.files) };
    const after = await (async () => {
      const started = performance.now();
      for (;;) {
        const rss = rssKiB(server.pid);
        const seconds = (performance.now() - started) / 1000;
        if (rss <= idle + 16 * MIB || seconds > 30) return { rss, seconds };
        await sleep(1000);
      }
    })();
    const phoneMs = figures.phone.map((p) => p.messageMs ?? Infinity);
    console.log(`# idle RSS ${(idle / MIB).toFixed(1)} MiB; in the flood: RSS up to ${(flood.rss / MIB).toFixed(1)} MiB, ` +
      `${flood.files} open files, /status up to ${flood.status.toFixed(0)} ms (${figures.status.length} asked), ` +
      `phone connected in up to ${Math.max(...phoneMs).toFixed(0)} ms (${phoneMs.map((m) => m.toFixed(0)).join(', ')}); ` +
      `connections the server took and closed in 10 s: ${figures.opened.join(' + ')}, ` +
      `using ${figures.cpu.toFixed(1)} s of CPU; ` +
      `after: ${(after.rss / MIB).toFixed(1)} MiB within ${after.seconds.toFixed(0)} s; ` +
      `${listenDrops() - dropsBefore} connections dropped by a full accept queue`);

    // The flood was one: both peers kept the server busy throughout.
    for (const n of figures.opened) assert.ok(n > 1000, `a peer opened only ${n} connections in 10 s`);
    assert.ok(flood.files < 1024, `${flood.files} open files in the server`);
    assert.ok(flood.status < 1000, `/status took ${flood.status} ms`);
    for (const p of figures.phone) {
      assert.equal(p.error, undefined, `the phone: ${p.error}`);
      assert.ok(p.messageMs < 2000, `the phone took ${p.messageMs} ms`);
      assert.deepEqual(p.message, { type: 'state', live: true, playing: true, tempo: 128.5, metronome: false });
    }
    assert.ok(flood.rss - idle < 64 * MIB, `RSS went from ${idle} to ${flood.rss} KiB in the flood`);
    assert.ok(after.rss - idle < 16 * MIB, `RSS was ${after.rss} KiB 30 s after the flood, ${idle} idle`);
  });
});

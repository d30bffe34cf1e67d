'use strict';

// Network namespaces for the tests that need a Wi-Fi: a Mac and a phone, each
// with an interface of its own, joined through a third namespace that stands
// for the air between them. Everything lives in namespaces the test makes,
// so nothing reaches this machine's own network.

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(50);
  }
}

// A process sitting in a network namespace of its own, for the others to join.
async function makeNamespace() {
  const holder = spawn('unshare', ['-n', '--', 'sleep', '3600'], { stdio: 'ignore' });
  const ours = fs.readlinkSync('/proc/self/ns/net');
  await waitFor(() => {
    try {
      return fs.readlinkSync(`/proc/${holder.pid}/ns/net`) !== ours;
    } catch {
      return false;
    }
  }, 5000, 'a new network namespace');
  return holder;
}

// The command prefix that runs a program inside the namespace.
const within = (ns) => ['nsenter', '-t', String(ns.pid), '-n', '--'];

function run(ns, command) {
  const r = spawnSync(within(ns)[0], [...within(ns).slice(1), ...command], { encoding: 'utf8', timeout: 15000 });
  if (r.status !== 0) throw new Error(`${command.join(' ')}: ${r.status} ${r.stderr}`);
  return r.stdout;
}

// A GET from inside the namespace: its status and body.
function curl(ns, url, extra = []) {
  const out = run(ns, ['curl', '-s', '--max-time', '5', '-o', '-', '-w', '\n%{http_code}', ...extra, url]);
  const cut = out.lastIndexOf('\n');
  return { body: out.slice(0, cut), status: Number(out.slice(cut + 1)) };
}

// Why this machine cannot make the namespaces, or null when it can.
function namespacesRefused() {
  for (const tool of ['unshare', 'nsenter', 'ip', 'curl']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is not installed`;
  }
  const r = spawnSync('unshare', ['-n', '--', 'ip', 'link', 'add', 'probe0', 'type', 'veth', 'peer', 'name', 'probe1'], { encoding: 'utf8' });
  if (r.status !== 0) return `network namespaces with veth pairs are refused here: ${r.stderr.trim()}`;
  return null;
}

// The Mac at macAddress and the phone at phoneAddress on one /24, each on a
// veth pair whose other end is a port of a bridge in the air namespace. The
// air going down drops every frame in silence: neither end sees its link go,
// as when a Wi-Fi stops carrying. The phone's own link going down is the
// other kind of outage, the one its system notices.
async function makeWifi(macAddress, phoneAddress) {
  const wifi = { mac: await makeNamespace(), phone: await makeNamespace(), air: await makeNamespace() };
  const { mac, phone, air } = wifi;
  for (const ns of [mac, phone, air]) run(ns, ['ip', 'link', 'set', 'lo', 'up']);
  run(air, ['ip', 'link', 'add', 'air0', 'type', 'bridge']);
  run(air, ['ip', 'link', 'add', 'mac0', 'type', 'veth', 'peer', 'name', 'wifi0', 'netns', String(mac.pid)]);
  run(air, ['ip', 'link', 'add', 'phone0', 'type', 'veth', 'peer', 'name', 'wifi0', 'netns', String(phone.pid)]);
  for (const port of ['mac0', 'phone0']) {
    run(air, ['ip', 'link', 'set', port, 'master', 'air0']);
    run(air, ['ip', 'link', 'set', port, 'up']);
  }
  run(air, ['ip', 'link', 'set', 'air0', 'up']);
  for (const [ns, address] of [[mac, macAddress], [phone, phoneAddress]]) {
    run(ns, ['ip', 'addr', 'add', `${address}/24`, 'dev', 'wifi0']);
    run(ns, ['ip', 'link', 'set', 'wifi0', 'up']);
  }
  wifi.air.setCarrying = (on) => run(air, ['ip', 'link', 'set', 'air0', on ? 'up' : 'down']);
  wifi.phone.setLink = (on) => run(phone, ['ip', 'link', 'set', 'wifi0', on ? 'up' : 'down']);
  wifi.close = () => {
    for (const ns of [mac, phone, air]) ns.kill('SIGKILL');
  };
  return wifi;
}

module.exports = {
  makeNamespace, makeWifi, within, run, curl, namespacesRefused, waitFor, sleep,
};

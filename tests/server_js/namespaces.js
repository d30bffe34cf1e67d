'use strict';

// Network namespaces for tests that need a Wi-Fi between a Mac and a phone:
// each namespace is held by a sleeping process for the others to join, and
// two are joined by a veth pair standing for the Wi-Fi.

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(100);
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

const within = (ns) => ['nsenter', '-t', String(ns.pid), '-n', '--'];

function run(ns, command) {
  const r = spawnSync(within(ns)[0], [...within(ns).slice(1), ...command], { encoding: 'utf8', timeout: 15000 });
  if (r.status !== 0) throw new Error(`${command.join(' ')}: ${r.status} ${r.stderr}`);
  return r.stdout;
}

// Why this machine cannot make the namespaces, or null when it can.
function namespacesRefused(tools = []) {
  for (const tool of ['unshare', 'nsenter', 'ip', ...tools]) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is not installed`;
  }
  const r = spawnSync('unshare', ['-n', '--', 'ip', 'link', 'add', 'probe0', 'type', 'veth', 'peer', 'name', 'probe1'], { encoding: 'utf8' });
  if (r.status !== 0) return `network namespaces with veth pairs are refused here: ${r.stderr.trim()}`;
  return null;
}

// The Mac and the phone, each with its address on the two ends of the Wi-Fi
// (wifi0 on the Mac, wifi1 on the phone).
async function makeWifi(macAddress, phoneAddress) {
  const mac = await makeNamespace();
  const phone = await makeNamespace();
  run(mac, ['ip', 'link', 'set', 'lo', 'up']);
  run(phone, ['ip', 'link', 'set', 'lo', 'up']);
  run(mac, ['ip', 'link', 'add', 'wifi0', 'type', 'veth', 'peer', 'name', 'wifi1', 'netns', String(phone.pid)]);
  run(mac, ['ip', 'addr', 'add', `${macAddress}/24`, 'dev', 'wifi0']);
  run(mac, ['ip', 'link', 'set', 'wifi0', 'up']);
  run(phone, ['ip', 'addr', 'add', `${phoneAddress}/24`, 'dev', 'wifi1']);
  run(phone, ['ip', 'link', 'set', 'wifi1', 'up']);
  return { mac, phone };
}

module.exports = { sleep, waitFor, makeNamespace, within, run, namespacesRefused, makeWifi };

'use strict';

// Network namespaces for tests that need a Wi-Fi between a Mac and a phone:
// each namespace is held by a sleeping process for the others to join, and
// two are joined by a veth pair standing for the Wi-Fi, or through a bridge in
// a third namespace standing for the air between them.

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

// A GET from inside the namespace: its status and body.
function curl(ns, url, extra = []) {
  const out = run(ns, ['curl', '-s', '--max-time', '5', '-o', '-', '-w', '\n%{http_code}', ...extra, url]);
  const cut = out.lastIndexOf('\n');
  return { body: out.slice(0, cut), status: Number(out.slice(cut + 1)) };
}

// The Mac and the phone, each with its address on the two ends of the Wi-Fi
// (wifi0 on the Mac, wifi1 on the phone). With air, each end is a veth pair
// of its own whose other end is a port of a bridge in a third namespace:
// stopping the air drops every frame in silence, with neither end's link
// going down, as when a Wi-Fi stops carrying; the phone's own link going
// down is the other kind of outage, the one its system notices.
async function makeWifi(macAddress, phoneAddress, { air: withAir = false } = {}) {
  const mac = await makeNamespace();
  const phone = await makeNamespace();
  const air = withAir ? await makeNamespace() : null;
  const wifi = { mac, phone, air };
  for (const ns of [mac, phone]) run(ns, ['ip', 'link', 'set', 'lo', 'up']);
  if (air) {
    run(air, ['ip', 'link', 'add', 'air0', 'type', 'bridge']);
    run(air, ['ip', 'link', 'add', 'mac0', 'type', 'veth', 'peer', 'name', 'wifi0', 'netns', String(mac.pid)]);
    run(air, ['ip', 'link', 'add', 'phone0', 'type', 'veth', 'peer', 'name', 'wifi1', 'netns', String(phone.pid)]);
    for (const port of ['mac0', 'phone0']) {
      run(air, ['ip', 'link', 'set', port, 'master', 'air0']);
      run(air, ['ip', 'link', 'set', port, 'up']);
    }
    run(air, ['ip', 'link', 'set', 'air0', 'up']);
    wifi.setCarrying = (on) => run(air, ['ip', 'link', 'set', 'air0', on ? 'up' : 'down']);
  } else {
    run(mac, ['ip', 'link', 'add', 'wifi0', 'type', 'veth', 'peer', 'name', 'wifi1', 'netns', String(phone.pid)]);
  }
  run(mac, ['ip', 'addr', 'add', `${macAddress}/24`, 'dev', 'wifi0']);
  run(mac, ['ip', 'link', 'set', 'wifi0', 'up']);
  run(phone, ['ip', 'addr', 'add', `${phoneAddress}/24`, 'dev', 'wifi1']);
  run(phone, ['ip', 'link', 'set', 'wifi1', 'up']);
  wifi.setPhoneLink = (on) => run(phone, ['ip', 'link', 'set', 'wifi1', on ? 'up' : 'down']);
  wifi.close = () => {
    for (const ns of [mac, phone, air]) if (ns) ns.kill('SIGKILL');
  };
  return wifi;
}

module.exports = {
  sleep, waitFor, makeNamespace, within, run, curl, namespacesRefused, makeWifi,
};

'use strict';

// Network namespaces for tests that need a Wi-Fi of their own: a Mac and a
// phone, each a namespace held by a sleeping process, joined by veth pairs.

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A process sitting in a network namespace of its own, for the others to join.
async function makeNamespace() {
  const holder = spawn('unshare', ['-n', '--', 'sleep', '3600'], { stdio: 'ignore' });
  const ours = fs.readlinkSync('/proc/self/ns/net');
  for (let waited = 0; ; waited += 20) {
    try {
      if (fs.readlinkSync(`/proc/${holder.pid}/ns/net`) !== ours) return holder;
    } catch {
      // not there yet
    }
    if (waited > 5000) throw new Error('timed out waiting for a new network namespace');
    await sleep(20);
  }
}

const within = (ns) => ['nsenter', '-t', String(ns.pid), '-n', '--'];

function run(ns, command) {
  const r = spawnSync(within(ns)[0], [...within(ns).slice(1), ...command], { encoding: 'utf8', timeout: 15000 });
  if (r.status !== 0) throw new Error(`${command.join(' ')}: ${r.status} ${r.stderr}`);
  return r.stdout;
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

module.exports = { makeNamespace, within, run, namespacesRefused };

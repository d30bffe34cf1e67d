'use strict';

// Network namespaces for the Node suites that play the Wi-Fi: a process
// holding a namespace of its own for others to join, and the command
// prefix that runs something inside it.

const { spawn } = require('child_process');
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

module.exports = { sleep, waitFor, makeNamespace, within };

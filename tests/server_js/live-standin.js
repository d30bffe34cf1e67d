'use strict';

// The Live stand-in hosting the shipped remote script, as a child process:
// its Song's changes as they come, and a user's hand on it.

const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');

const STANDIN = path.resolve(__dirname, '../live_standin/live_standin.py');

// resources: the folder holding VeskTrundle/. prefix: a command to run it
// under, such as nsenter into the Mac's namespace. session: the set it hosts
// (see live_song.build_song), none by default.
function startStandin(resources, prefix = [], session = null) {
  const command = [...prefix, 'python3', STANDIN, resources, ...(session ? [JSON.stringify(session)] : [])];
  const child = spawn(command[0], command.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
  child.song = null;
  child.songs = [];
  // The session's changes, in the order the stand-in printed them.
  child.changes = [];
  child.ready = false;
  child.log = '';
  child.stderr.on('data', (d) => { child.log += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const m = JSON.parse(line);
    if (m.ready) {
      child.ready = true;
    } else if (m.change) {
      child.changes.push(m);
    } else {
      child.song = m;
      child.songs.push(m);
    }
  });
  child.set = (what, value) => child.stdin.write(`${JSON.stringify({ set: what, value })}\n`);
  // The end of its input ends the stand-in; one that has not ended after
  // 3 s is killed.
  child.stop = async () => {
    child.stdin.end();
    await Promise.race([new Promise((r) => child.once('exit', r)), new Promise((r) => setTimeout(r, 3000))]);
    child.kill('SIGKILL');
  };
  return child;
}

module.exports = { startStandin };

'use strict';

const { describe, it, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const s = require('./support');

const KEY = /^[0-9a-f]{64}$/;
const SOMEONE_ELSE = 65534;
const asRoot = process.getuid() === 0;

// The key as the connection page gives it: what the QR code carries.
async function pageKey() {
  const res = await s.get('/connect', { Host: `localhost:${s.PORT}` });
  assert.equal(res.status, 200);
  const match = new RegExp(`:${s.PORT}/#key=([0-9a-f]+)`).exec(res.body);
  assert.ok(match, 'the page shows an address with the key');
  return match[1];
}

const folderOf = (home) => path.dirname(s.keyFile(home));
const mode = (file) => fs.lstatSync(file).mode & 0o777;
const otherKey = 'ab'.repeat(32);

function writeKey(home, text, fileMode = 0o600) {
  fs.mkdirSync(folderOf(home), { recursive: true, mode: 0o700 });
  fs.writeFileSync(s.keyFile(home), text, { mode: fileMode });
  fs.chmodSync(s.keyFile(home), fileMode);
}

// Each case prepares HOME before the first start, says whether the key the
// server uses must be the one on file afterwards (kept across restarts) and
// checks what was left around it.
const cases = [
  {
    name: 'nothing there yet',
    prepare() {},
  },
  {
    name: 'a key of ours',
    prepare(home) { writeKey(home, otherKey); },
    expectKey: otherKey,
  },
  {
    name: 'a key of ours ending in a newline',
    prepare(home) { writeKey(home, `${otherKey}\n`); },
    expectKey: otherKey,
  },
  {
    name: 'a key others may read',
    prepare(home) { writeKey(home, otherKey, 0o644); },
    notKey: otherKey,
  },
  ...Object.entries({
    'an empty file': '',
    'a short key': otherKey.slice(1),
    'an upper-case key': otherKey.toUpperCase(),
    'text around the key': ` ${otherKey}`,
    'a large file': `${otherKey}\n`.repeat(20000),
  }).map(([name, text]) => ({ name, prepare(home) { writeKey(home, text); }, notKey: otherKey })),
  {
    name: 'a link to a key elsewhere',
    prepare(home) {
      const target = path.join(home, 'elsewhere');
      fs.writeFileSync(target, otherKey, { mode: 0o600 });
      fs.mkdirSync(folderOf(home), { recursive: true, mode: 0o700 });
      fs.symlinkSync(target, s.keyFile(home));
    },
    notKey: otherKey,
    after(home) { assert.equal(fs.readFileSync(path.join(home, 'elsewhere'), 'latin1'), otherKey, 'the link target is untouched'); },
  },
  {
    name: 'a link to nowhere',
    prepare(home) {
      fs.mkdirSync(folderOf(home), { recursive: true, mode: 0o700 });
      fs.symlinkSync(path.join(home, 'planted'), s.keyFile(home));
    },
    after(home) { assert.equal(fs.existsSync(path.join(home, 'planted')), false, 'nothing written through the link'); },
  },
  {
    name: 'a named pipe',
    prepare(home) {
      fs.mkdirSync(folderOf(home), { recursive: true, mode: 0o700 });
      require('child_process').execFileSync('mkfifo', [s.keyFile(home)]);
    },
  },
  {
    name: "someone else's key",
    root: true,
    prepare(home) {
      writeKey(home, otherKey);
      fs.chownSync(s.keyFile(home), SOMEONE_ELSE, SOMEONE_ELSE);
    },
    notKey: otherKey,
  },
  // Where the folder cannot be trusted, nothing is written and the key lasts
  // for this run only.
  {
    name: 'the folder a link to another',
    prepare(home) {
      fs.mkdirSync(path.join(home, 'Library', 'Application Support'), { recursive: true });
      fs.mkdirSync(path.join(home, 'other'), { mode: 0o700 });
      fs.symlinkSync(path.join(home, 'other'), folderOf(home));
    },
    memoryOnly: true,
    after(home) { assert.deepEqual(fs.readdirSync(path.join(home, 'other')), []); },
  },
  {
    name: "the folder someone else's",
    root: true,
    prepare(home) {
      fs.mkdirSync(folderOf(home), { recursive: true, mode: 0o700 });
      fs.chownSync(folderOf(home), SOMEONE_ELSE, SOMEONE_ELSE);
    },
    memoryOnly: true,
    after(home) { assert.deepEqual(fs.readdirSync(folderOf(home)), []); },
  },
  {
    name: 'a folder where the key file should be',
    prepare(home) { fs.mkdirSync(s.keyFile(home), { recursive: true }); },
    memoryOnly: true,
    after(home) { assert.ok(fs.lstatSync(s.keyFile(home)).isDirectory()); },
  },
];

describe('pairing key', () => {
  let server;
  afterEach(async () => { await s.stopServer(server); server = null; });

  for (const c of cases) {
    it(`starts with ${c.name}`, { skip: c.root && !asRoot && 'needs root to hand files to another user' }, async () => {
      const home = s.tempHome();
      c.prepare(home);
      server = await s.startServer({ env: { HOME: home } });
      const key = await pageKey();
      assert.match(key, KEY);
      if (c.expectKey) assert.equal(key, c.expectKey);
      if (c.notKey) assert.notEqual(key, c.notKey);
      // The key the page shows is the one that pairs.
      (await s.connectPhone({ key })).terminate();
      await assert.rejects(s.connectPhone({ key: otherKey === key ? 'cd'.repeat(32) : otherKey }), { code: 4401 });

      if (!c.memoryOnly) {
        const file = s.keyFile(home);
        assert.ok(fs.lstatSync(file).isFile(), 'a plain file, no link');
        assert.equal(fs.readFileSync(file, 'latin1').trim(), key);
        assert.equal(mode(file), 0o600);
        assert.equal(fs.lstatSync(file).uid, process.getuid());
        assert.deepEqual(fs.readdirSync(folderOf(home)), ['phone-key'], 'no temporary file left');
      }
      if (c.name === 'nothing there yet') assert.equal(mode(folderOf(home)), 0o700);
      if (c.after) c.after(home);

      // A restart keeps a stored key, so paired phones stay paired.
      await s.stopServer(server);
      server = await s.startServer({ env: { HOME: home } });
      const again = await pageKey();
      if (c.memoryOnly) assert.notEqual(again, key);
      else assert.equal(again, key);
      assert.equal(server.output, '');
    });
  }
});

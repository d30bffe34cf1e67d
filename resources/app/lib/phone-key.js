'use strict';

// The pairing key a phone must prove it holds before it may drive Live: 32
// random bytes as 64 lowercase hex characters, kept in the user's Library so
// that a phone paired once stays paired across restarts and updates.
//
// The file is trusted only when it is a plain file of ours, readable by us
// alone, in a folder of ours that no one else can write to. A link or someone
// else's file is never read or written through; it is replaced by a fresh key.
// When the folder itself cannot be trusted or written, the key lives in memory
// for this run only, so phones pair again next time but nothing leaks.

const fs = require('fs');
const path = require('path');

const KEY_PATTERN = /^[0-9a-f]{64}$/;
const FILE_NAME = 'phone-key';
// Anything larger is not a key file; never read more than this.
const MAX_FILE = 128;

function keyFolder(home) {
  return path.join(home, 'Library', 'Application Support', 'Vesk Trundle');
}

function ours(stat) {
  return typeof process.getuid !== 'function' || stat.uid === process.getuid();
}

function newKey() {
  return require('crypto').randomBytes(32).toString('hex');
}

// The folder, made 0700 when missing; false when it is a link, not a folder,
// someone else's, or writable by others.
function trustedFolder(folder) {
  try {
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    const stat = fs.lstatSync(folder);
    return stat.isDirectory() && ours(stat) && (stat.mode & 0o022) === 0;
  } catch {
    return false;
  }
}

// The key in the file, or null when there is none or it cannot be trusted.
function readKey(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | (fs.constants.O_NONBLOCK || 0));
  } catch {
    return null;
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile() || !ours(stat) || (stat.mode & 0o077) !== 0 || stat.size > MAX_FILE) return null;
    const buffer = Buffer.alloc(MAX_FILE);
    const length = fs.readSync(fd, buffer, 0, MAX_FILE, 0);
    const text = buffer.toString('latin1', 0, length).replace(/\n$/, '');
    return KEY_PATTERN.test(text) ? text : null;
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

// Writes the key beside its final name and moves it into place, so that a
// reader sees either no file or the whole key. When no file is there, a hard
// link places it without replacing one that another starting server made in
// the meantime; that one's key is then used instead. Answers the key now in
// the file, or null when it could not be written.
function storeKey(folder, key, replace) {
  const file = path.join(folder, FILE_NAME);
  const temp = path.join(folder, `.${FILE_NAME}.${process.pid}.${newKey().slice(0, 12)}`);
  const flags = fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW;
  let fd;
  try {
    fd = fs.openSync(temp, flags, 0o600);
    fs.writeSync(fd, key);
    fs.fsyncSync(fd);
  } catch {
    if (fd !== undefined) fs.closeSync(fd);
    try { fs.unlinkSync(temp); } catch { /* never made */ }
    return null;
  }
  fs.closeSync(fd);
  try {
    if (replace) {
      fs.renameSync(temp, file);
      return key;
    }
    try {
      fs.linkSync(temp, file);
      return key;
    } catch (err) {
      if (err.code === 'EEXIST') return readKey(file);
      // A file system without hard links: the rename still never leaves half a key.
      fs.renameSync(temp, file);
      return key;
    }
  } catch {
    return null;
  } finally {
    try { fs.unlinkSync(temp); } catch { /* renamed into place */ }
  }
}

function loadPhoneKey(home) {
  const folder = keyFolder(home);
  if (!trustedFolder(folder)) return newKey();
  const file = path.join(folder, FILE_NAME);
  const existing = readKey(file);
  if (existing) return existing;
  let present = true;
  try {
    fs.lstatSync(file);
  } catch {
    present = false;
  }
  const key = newKey();
  return storeKey(folder, key, present) || key;
}

// A fresh key in place of the old one, for when the user asks for a new code:
// whoever saw the old one (a photo of the code, a shared screenshot) loses it.
// The old file is replaced in one step, so a reader sees one key or the other.
// Null when the new key could not be stored: the old one would come back at
// the next start, so it stays in use now too.
function renewPhoneKey(home) {
  const folder = keyFolder(home);
  if (!trustedFolder(folder)) return null;
  return storeKey(folder, newKey(), true);
}

module.exports = { loadPhoneKey, renewPhoneKey, keyFolder, KEY_PATTERN };

// Checks a downloaded update against its release manifest, for update.sh.
//
//   node verify-release.js manifest PUBLIC_KEY   < IMAGE.sig
//       Reads the signature file (at most 4 KiB), checks the Ed25519
//       signature of the manifest in it against PUBLIC_KEY and prints the
//       image's size and SHA-512 digest as "SIZE DIGEST".
//   node verify-release.js image SIZE DIGEST OUT < the image as it downloads
//       Copies the first SIZE bytes of its input into OUT (a new file) and
//       reads not one byte more, whatever the sender says or keeps sending;
//       succeeds only when those bytes have the SHA-512 DIGEST.
//
// Exit status: 0 verified; 3 the input ended before SIZE bytes (image only,
// a download that broke off, say); anything else refused.
//
// The signature file is four lines of text:
//
//   vesk-trundle-image 1
//   size <bytes, decimal>
//   sha512 <digest, 128 lowercase hex digits>
//   ed25519 <signature, base64>
//
// The signature covers the first three lines exactly as they stand, line
// ends included. Signing this small manifest instead of the image lets the
// signature be checked before the download starts, and lets the download
// be cut at the size the publisher signed.
//
// Node's own crypto is used because it verifies Ed25519 alike on every
// system, and streams, so memory stays the same for any image size.

'use strict';

const crypto = require('crypto');
const fs = require('fs');

const MAX_MANIFEST = 4096;
const MAX_IMAGE = 2 ** 31;
const CHUNK = 64 * 1024;
const SHORT = 3;

const MANIFEST = new RegExp(
  '^(vesk-trundle-image 1\\n' +
    'size (0|[1-9][0-9]{0,9})\\n' +
    'sha512 ([0-9a-f]{128})\\n)' +
    'ed25519 ([A-Za-z0-9+/]{86}==)\\n$',
);

// A blocking read that also copes with an input left non-blocking by
// whoever opened it.
function readSome(fd, buffer, length) {
  for (;;) {
    try {
      return fs.readSync(fd, buffer, 0, length, null);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10);
    }
  }
}

function refuse() {
  process.exit(1);
}

function checkManifest(keyPath) {
  const key = crypto.createPublicKey(fs.readFileSync(keyPath));
  if (key.asymmetricKeyType !== 'ed25519') refuse();

  const buffer = Buffer.alloc(MAX_MANIFEST + 1);
  let length = 0;
  for (;;) {
    const n = readSome(0, buffer.subarray(length), buffer.length - length);
    if (n === 0) break;
    length += n;
    if (length > MAX_MANIFEST) refuse();
  }
  const text = buffer.subarray(0, length).toString('latin1');
  const match = MANIFEST.exec(text);
  if (!match) refuse();
  const [, signed, size, digest, signature] = match;
  // One spelling only: base64 that decodes alike but reads otherwise is
  // not the file that was signed and published.
  const signatureBytes = Buffer.from(signature, 'base64');
  if (signatureBytes.length !== 64 || signatureBytes.toString('base64') !== signature) refuse();
  if (!crypto.verify(null, Buffer.from(signed, 'latin1'), key, signatureBytes)) refuse();
  if (Number(size) < 1 || Number(size) > MAX_IMAGE) refuse();
  fs.writeSync(1, `${size} ${digest}\n`);
}

function checkImage(sizeText, digest, outPath) {
  if (!/^[1-9][0-9]{0,9}$/.test(sizeText) || Number(sizeText) > MAX_IMAGE) refuse();
  if (!/^[0-9a-f]{128}$/.test(digest)) refuse();
  const out = fs.openSync(outPath, 'wx', 0o600);
  const hash = crypto.createHash('sha512');
  const buffer = Buffer.alloc(CHUNK);
  let left = Number(sizeText);
  while (left > 0) {
    const n = readSome(0, buffer, Math.min(buffer.length, left));
    if (n === 0) process.exit(SHORT);
    const piece = buffer.subarray(0, n);
    hash.update(piece);
    for (let written = 0; written < n; ) written += fs.writeSync(out, piece, written, n - written);
    left -= n;
  }
  fs.closeSync(out);
  const actual = hash.digest();
  if (!crypto.timingSafeEqual(actual, Buffer.from(digest, 'hex'))) refuse();
}

function main(args) {
  if (args[0] === 'manifest' && args.length === 2) return checkManifest(args[1]);
  if (args[0] === 'image' && args.length === 4) return checkImage(args[1], args[2], args[3]);
  return refuse();
}

try {
  main(process.argv.slice(2));
} catch {
  refuse();
}

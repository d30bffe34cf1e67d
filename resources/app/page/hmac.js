// SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104) over byte arrays. The
// browser's own Web Crypto is only there for pages from https or localhost;
// a page on the Wi-Fi's plain http must prove it holds the key with this.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.hmac = (function () {
  'use strict';
  var K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ];
  var BLOCK = 64;

  function rotr(x, n) { return (x >>> n) | (x << (32 - n)); }

  function compress(h, w, block, at) {
    var i, t1, t2;
    for (i = 0; i < 16; i++) {
      w[i] = (block[at + 4 * i] << 24) | (block[at + 4 * i + 1] << 16) | (block[at + 4 * i + 2] << 8) | block[at + 4 * i + 3];
    }
    for (i = 16; i < 64; i++) {
      var s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
      var s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
    }
    var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (i = 0; i < 64; i++) {
      t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
      t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      k = g; g = f; f = e; e = (d + t1) | 0;
      d = c; c = b; b = a; a = (t1 + t2) | 0;
    }
    h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
    h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + k) | 0;
  }

  // bytes: a Uint8Array (or an array of numbers 0-255); the digest as 32 bytes.
  function sha256(bytes) {
    var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    var w = new Array(64);
    var length = bytes.length;
    var whole = length - (length % BLOCK);
    for (var at = 0; at < whole; at += BLOCK) compress(h, w, bytes, at);
    // The tail, the 0x80 marker and the length in bits, in one or two blocks.
    var tail = new Uint8Array(length % BLOCK < 56 ? BLOCK : 2 * BLOCK);
    for (var i = whole; i < length; i++) tail[i - whole] = bytes[i];
    tail[length - whole] = 0x80;
    var bits = length * 8;
    var high = Math.floor(bits / 0x100000000);
    for (var j = 0; j < 4; j++) {
      tail[tail.length - 1 - j] = (bits >>> (8 * j)) & 0xff;
      tail[tail.length - 5 - j] = (high >>> (8 * j)) & 0xff;
    }
    for (var t = 0; t < tail.length; t += BLOCK) compress(h, w, tail, t);
    var out = new Uint8Array(32);
    for (var n = 0; n < 8; n++) {
      out[4 * n] = h[n] >>> 24; out[4 * n + 1] = (h[n] >>> 16) & 0xff;
      out[4 * n + 2] = (h[n] >>> 8) & 0xff; out[4 * n + 3] = h[n] & 0xff;
    }
    return out;
  }

  function concat(a, b) {
    var out = new Uint8Array(a.length + b.length);
    out.set(a, 0);
    out.set(b, a.length);
    return out;
  }

  function hmacSha256(key, message) {
    var k = key.length > BLOCK ? sha256(key) : key;
    var inner = new Uint8Array(BLOCK);
    var outer = new Uint8Array(BLOCK);
    for (var i = 0; i < BLOCK; i++) {
      var b = i < k.length ? k[i] : 0;
      inner[i] = b ^ 0x36;
      outer[i] = b ^ 0x5c;
    }
    return sha256(concat(outer, sha256(concat(inner, message))));
  }

  function toHex(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return text;
  }

  // Even-length hex, either case; null for anything else.
  function fromHex(text) {
    if (typeof text !== 'string' || !/^(?:[0-9a-fA-F]{2})*$/.test(text)) return null;
    var out = new Uint8Array(text.length / 2);
    for (var i = 0; i < out.length; i++) out[i] = parseInt(text.substr(2 * i, 2), 16);
    return out;
  }

  // Text of code points below 128 only (the handshake's are), one byte each.
  function ascii(text) {
    var out = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0x7f;
    return out;
  }

  // Takes as long whatever the first difference: a page that compared the
  // server's proof byte by byte would tell a stand-in how much it got right.
  function equal(a, b) {
    if (a.length !== b.length) return false;
    var diff = 0;
    for (var i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
    return diff === 0;
  }

  return { sha256: sha256, hmacSha256: hmacSha256, toHex: toHex, fromHex: fromHex, ascii: ascii, equal: equal };
})();

'use strict';

// The remote script's reports of Live's Session View, read by exact shape
// (docs/phone-protocol.md): an OSC address, its type tags, and every argument
// in range. Anything else is not a report and is dropped.

// Names are UTF-8 of at most NAME_BYTES bytes (the script cuts longer ones);
// a track's slots come at most CLIPS_PER_DATAGRAM to a report.
const { nameBytes: NAME_BYTES, clipsPerDatagram: CLIPS_PER_DATAGRAM } = require('./limits.json').session;
// A set larger than this is not followed: it would cost the server memory
// out of all proportion to what a phone can show.
const MAX_TRACKS = 256;
const MAX_SCENES = 1024;
const MAX_SLOTS = 16 * 1024;
const INT32_MAX = 0x7fffffff;

// Slot state and track flag bits.
const HAS_CLIP = 1, PLAYING = 2, TRIGGERED = 4, RECORDING = 8;
const MUTE = 1, SOLO = 2, ARM = 4, ARMABLE = 8, GROUP = 16;

const utf8 = new TextDecoder('utf-8', { fatal: true });

// The OSC string at `at`: its bytes up to the first NUL, and where the next
// field starts; null unless NUL-padded to a multiple of 4.
function readString(buf, at) {
  const end = buf.indexOf(0, at);
  if (end < 0) return null;
  const next = (Math.floor(end / 4) + 1) * 4;
  if (next > buf.length) return null;
  for (let i = end; i < next; i++) if (buf[i] !== 0) return null;
  return { bytes: buf.subarray(at, end), next };
}

// { address, args } of an OSC message of i and s arguments, or null.
function readMessage(buf) {
  if (!Buffer.isBuffer(buf) || buf.length < 8 || buf[0] !== 0x2f) return null;
  const address = readString(buf, 0);
  if (!address) return null;
  const tags = readString(buf, address.next);
  if (!tags || tags.bytes[0] !== 0x2c) return null;
  let at = tags.next;
  const args = [];
  for (const tag of tags.bytes.subarray(1)) {
    if (tag === 0x69) {
      if (at + 4 > buf.length) return null;
      args.push(buf.readInt32BE(at));
      at += 4;
    } else if (tag === 0x73) {
      const text = readString(buf, at);
      if (!text || text.bytes.length > NAME_BYTES) return null;
      try {
        args.push(utf8.decode(text.bytes));
      } catch {
        return null;
      }
      at = text.next;
    } else {
      return null;
    }
  }
  if (at !== buf.length) return null;
  return { address: address.bytes.toString('latin1'), tags: tags.bytes.toString('latin1').slice(1), args };
}

const within = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
const color = (value) => within(value, 0, 0xffffff);
const slotIndex = (value) => within(value, -2, INT32_MAX);

// Each report's tags and the check of its arguments after the sequence number.
const SHAPES = {
  '/vesk/begin': ['iii', ([tracks, scenes]) => within(tracks, 0, MAX_TRACKS) && within(scenes, 0, MAX_SCENES)
    && tracks * scenes <= MAX_SLOTS],
  '/vesk/end': ['i', () => true],
  '/vesk/song': ['iiiiii', ([record, undo, numerator, denominator, arrangement]) => within(record, 0, 1)
    && within(undo, 0, 1) && within(numerator, 1, 99) && within(denominator, 1, 16) && within(arrangement, 0, 1)],
  '/vesk/track': ['iisiiii', ([index, , rgb, flags, playing, fired]) => within(index, 0, MAX_TRACKS - 1) && color(rgb)
    && within(flags, 0, 31) && slotIndex(playing) && slotIndex(fired)],
  '/vesk/scene': ['iisi', ([index, , rgb]) => within(index, 0, MAX_SCENES - 1) && color(rgb)],
};

function clipsShape(tags, args) {
  const count = (tags.length - 3) / 3;
  if (!tags.startsWith('iii') || !Number.isInteger(count) || count < 1 || count > CLIPS_PER_DATAGRAM
    || tags.slice(3) !== 'iis'.repeat(count)) return false;
  const [, track, first] = args;
  if (!within(track, 0, MAX_TRACKS - 1) || !within(first, 0, MAX_SCENES - 1)) return false;
  for (let i = 3; i < args.length; i += 3) {
    if (!within(args[i], 0, 15) || !color(args[i + 1])) return false;
  }
  return true;
}

// { kind, seq, args } of one of the script's session reports (kind: begin,
// end, song, track, scene, clips; args after the sequence number), or null.
function sessionReport(datagram) {
  const message = readMessage(datagram);
  if (!message || !message.address.startsWith('/vesk/')) return null;
  const { address, tags, args } = message;
  const kind = address.slice(6);
  const shape = SHAPES[address];
  const fits = shape ? tags === shape[0] && shape[1](args.slice(1)) : address === '/vesk/clips' && clipsShape(tags, args);
  if (!fits || !within(args[0], 0, INT32_MAX)) return null;
  return { kind, seq: args[0], args: args.slice(1) };
}

module.exports = {
  sessionReport,
  HAS_CLIP,
  PLAYING,
  TRIGGERED,
  RECORDING,
  MUTE,
  SOLO,
  ARM,
  ARMABLE,
  GROUP,
};

'use strict';

// What a phone may say, what it is told, and the OSC datagrams that carry the
// same between this server and the remote script in Live. Everything a peer
// sends is checked against the exact shapes here; whatever does not fit is
// dropped, so nothing malformed or out of range ever reaches Live.

// Shared with the page and checked against the remote script's own copy.
const limits = require('./limits.json');

const TEMPO_MIN = limits.tempo.min;
const TEMPO_MAX = limits.tempo.max;

// An OSC string: the text, then one to four NULs up to a multiple of 4.
function oscString(text) {
  const bytes = Buffer.from(text, 'latin1');
  return Buffer.concat([bytes, Buffer.alloc(4 - (bytes.length % 4))]);
}

function oscMessage(address, tags, args) {
  const parts = [oscString(address), oscString(',' + tags)];
  tags.split('').forEach((tag, i) => {
    const arg = Buffer.alloc(4);
    if (tag === 'i') arg.writeInt32BE(args[i]);
    else arg.writeFloatBE(args[i]);
    parts.push(arg);
  });
  return Buffer.concat(parts);
}

const PLAY = oscMessage('/vesk/play', '', []);
const STOP = oscMessage('/vesk/stop', '', []);
// To the script: send the whole session again.
const SYNC = oscMessage('/vesk/sync', '', []);

// A track or scene index as a phone sends it: whether that track or scene is
// there is the script's to check, against the set as it is then.
const INDEX_MAX = 0x7fffffff;
const isIndex = (value) => Number.isInteger(value) && value >= 0 && value <= INDEX_MAX;

// The session's commands: the members each takes besides `type`, checked in
// that order, and the OSC address they go to, each member an int32.
const SESSION_COMMANDS = {
  fireScene: [['scene'], '/vesk/scene/fire'],
  fireClip: [['track', 'scene'], '/vesk/clip/fire'],
  stopClip: [['track', 'scene'], '/vesk/clip/stop'],
  stopTrack: [['track'], '/vesk/track/stop'],
  stopAll: [[], '/vesk/stopall'],
  mute: [['track', 'on'], '/vesk/mute'],
  solo: [['track', 'on'], '/vesk/solo'],
  arm: [['track', 'on'], '/vesk/arm'],
  record: [['on'], '/vesk/record'],
  undo: [[], '/vesk/undo'],
};

// has(keys): whether the message has exactly those members (and its time).
function sessionCommand(message, has) {
  const [members, address] = SESSION_COMMANDS[message.type];
  if (!has(['type', ...members])) return null;
  const args = [];
  for (const name of members) {
    const value = message[name];
    if (name === 'on' ? typeof value !== 'boolean' : !isIndex(value)) return null;
    args.push(name === 'on' ? Number(value) : value);
  }
  return oscMessage(address, 'i'.repeat(args.length), args);
}

function hasExactly(object, keys) {
  const own = Object.keys(object);
  return own.length === keys.length && keys.every((k) => Object.prototype.hasOwnProperty.call(object, k));
}

function validTempo(bpm) {
  return typeof bpm === 'number' && Number.isFinite(bpm) && bpm >= TEMPO_MIN && bpm <= TEMPO_MAX;
}

// When the phone made a message, on its own clock in milliseconds; any
// finite number, since only differences between a phone's times count.
function validTime(t) {
  return typeof t === 'number' && Number.isFinite(t);
}

// The OSC datagram for a command of the right shape (its members other than
// `t`), undefined for an unknown type, null for a known one that is wrong.
function datagramFor(message, has) {
  switch (message.type) {
    case 'play':
      return has(['type']) ? PLAY : null;
    case 'stop':
      return has(['type']) ? STOP : null;
    case 'tempo':
      return has(['type', 'bpm']) && validTempo(message.bpm)
        ? oscMessage('/vesk/tempo', 'f', [message.bpm]) : null;
    case 'metronome':
      return has(['type', 'on']) && typeof message.on === 'boolean'
        ? oscMessage('/vesk/metronome', 'i', [message.on ? 1 : 0]) : null;
    default:
      return Object.prototype.hasOwnProperty.call(SESSION_COMMANDS, message.type) ? sessionCommand(message, has) : undefined;
  }
}

// A phone's text frame as { type, t, datagram }, or null to drop it. `t` is
// null when the phone did not say when it made the message; `datagram` is
// the OSC for the script, null for a heartbeat.
function phoneMessage(text) {
  if (typeof text !== 'string') return null;
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return null;
  const timed = Object.prototype.hasOwnProperty.call(message, 't');
  if (timed && !validTime(message.t)) return null;
  const has = (keys) => hasExactly(message, timed ? [...keys, 't'] : keys);
  const t = timed ? message.t : null;
  if (message.type === 'heartbeat') return has(['type']) ? { type: 'heartbeat', t, datagram: null } : null;
  const datagram = datagramFor(message, has);
  return datagram ? { type: message.type, t, datagram } : null;
}

// The answer to a heartbeat: the phone's own time back, so it can tell which
// of its messages the server has had.
function heartbeatMessage(t) {
  return JSON.stringify(t === null ? { type: 'heartbeat' } : { type: 'heartbeat', t });
}

// A command that never went on to Live: its type, its time, and why.
function droppedMessage(command, t, reason) {
  return JSON.stringify({ type: 'dropped', command, t, reason });
}

const LIVE_REPORT = Buffer.from(limits.liveReport, 'latin1');
const STATE_HEAD = Buffer.concat([oscString('/vesk/state'), oscString(',ifi')]);
const STATE_LENGTH = STATE_HEAD.length + 12;

// Live's state from the script's /vesk/state datagram, or null when it is not
// exactly one. The tempo travels as a float32; two decimals give back what
// Live shows (128.5, not 128.5000030517578).
function stateFrom(datagram) {
  if (datagram.length !== STATE_LENGTH || !datagram.subarray(0, STATE_HEAD.length).equals(STATE_HEAD)) return null;
  const playing = datagram.readInt32BE(STATE_HEAD.length);
  const tempo = datagram.readFloatBE(STATE_HEAD.length + 4);
  const metronome = datagram.readInt32BE(STATE_HEAD.length + 8);
  if ((playing !== 0 && playing !== 1) || (metronome !== 0 && metronome !== 1) || !validTempo(tempo)) return null;
  return { playing: playing === 1, tempo: Math.round(tempo * 100) / 100, metronome: metronome === 1 };
}

function stateMessage(live, song) {
  return JSON.stringify({
    type: 'state',
    live,
    playing: song ? song.playing : null,
    tempo: song ? song.tempo : null,
    metronome: song ? song.metronome : null,
  });
}

module.exports = {
  phoneMessage, heartbeatMessage, droppedMessage, stateFrom, stateMessage, oscMessage, LIVE_REPORT, SYNC, TEMPO_MIN, TEMPO_MAX,
};

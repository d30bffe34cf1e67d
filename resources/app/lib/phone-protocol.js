'use strict';

// What a phone may say, what it is told, and the OSC datagrams that carry the
// same between this server and the remote script in Live. Everything a peer
// sends is checked against the exact shapes here; whatever does not fit is
// dropped, so nothing malformed or out of range ever reaches Live.

const TEMPO_MIN = 20;
const TEMPO_MAX = 999;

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

function sessionCommand(message) {
  const [members, address] = SESSION_COMMANDS[message.type];
  if (!hasExactly(message, ['type', ...members])) return null;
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

// A phone's text frame to the OSC datagram for the script, or null to drop it.
function commandFor(text) {
  if (typeof text !== 'string') return null;
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return null;
  switch (message.type) {
    case 'play':
      return hasExactly(message, ['type']) ? PLAY : null;
    case 'stop':
      return hasExactly(message, ['type']) ? STOP : null;
    case 'tempo':
      return hasExactly(message, ['type', 'bpm']) && validTempo(message.bpm)
        ? oscMessage('/vesk/tempo', 'f', [message.bpm]) : null;
    case 'metronome':
      return hasExactly(message, ['type', 'on']) && typeof message.on === 'boolean'
        ? oscMessage('/vesk/metronome', 'i', [message.on ? 1 : 0]) : null;
    default:
      return Object.prototype.hasOwnProperty.call(SESSION_COMMANDS, message.type) ? sessionCommand(message) : null;
  }
}

const LIVE_REPORT = oscMessage('/vesk/live', '', []);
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

module.exports = { commandFor, stateFrom, stateMessage, oscMessage, LIVE_REPORT, SYNC, TEMPO_MIN, TEMPO_MAX };

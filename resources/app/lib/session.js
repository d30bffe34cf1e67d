'use strict';

// Live's Session View as the script reports it, and what phones are told of
// it: one whole `session` message when they connect (or when the set takes
// a new shape), then one message per change.
//
// The script numbers its reports. A gap means one was lost (a full socket
// buffer, a server started after the script), so the copy here can no longer
// be trusted: the server asks for the whole session again, and until it has
// come the phones keep what they were last told.

const osc = require('./session-osc');

const SEQUENCE_END = 2 ** 31;

const hex = (rgb) => `#${rgb.toString(16).padStart(6, '0')}`;

function clipState(bits) {
  if (bits & osc.RECORDING) return 'recording';
  if (bits & osc.TRIGGERED) return 'triggered';
  if (bits & osc.PLAYING) return 'playing';
  return 'stopped';
}

function trackFrom([, name, rgb, flags, playing, fired]) {
  return {
    name,
    color: hex(rgb),
    mute: (flags & osc.MUTE) !== 0,
    solo: (flags & osc.SOLO) !== 0,
    arm: (flags & osc.ARM) !== 0,
    armable: (flags & osc.ARMABLE) !== 0,
    group: (flags & osc.GROUP) !== 0,
    playing,
    fired,
  };
}

const sceneFrom = ([, name, rgb]) => ({ name, color: hex(rgb) });

// A slot's clip, or null for an empty slot. A group track's slot has no clip
// of its own but shows whether the clips in its group play.
function clipFrom(bits, rgb, name) {
  if (!(bits & osc.HAS_CLIP) && !(bits & (osc.PLAYING | osc.TRIGGERED))) return null;
  return { name, color: hex(rgb), state: clipState(bits) };
}

const blankTrack = () => trackFrom([0, '', 0, 0, -1, -1]);
const blankScene = () => sceneFrom([0, '', 0]);

const UNKNOWN = JSON.stringify({ type: 'session', tracks: null, scenes: null, clips: null, record: null, canUndo: null, arrangementRecord: null });

function createSession() {
  // The set as last known whole; null until the first /vesk/end.
  let set = null;
  // The set being received between /vesk/begin and /vesk/end.
  let incoming = null;
  let expected = null;
  let snapshot = null;
  // A report went missing since the set was last received whole.
  let stale = true;

  // The whole-session message every phone gets on connecting.
  function text() {
    if (!set) return UNKNOWN;
    if (!snapshot) snapshot = JSON.stringify({ type: 'session', ...set });
    return snapshot;
  }

  // Applies one report to `target`; answers the change messages for phones.
  function apply(target, { kind, args }) {
    if (kind === 'song') {
      // The script reports the song after every command it applies, most
      // often unchanged.
      const record = args[0] === 1, canUndo = args[1] === 1, arrangementRecord = args[4] === 1;
      if (target.record === record && target.canUndo === canUndo && target.arrangementRecord === arrangementRecord) return [];
      Object.assign(target, { record, canUndo, arrangementRecord });
      return [{ type: 'song', record, canUndo, arrangementRecord }];
    }
    if (kind === 'track') {
      const index = args[0];
      if (index >= target.tracks.length) return [];
      target.tracks[index] = trackFrom(args);
      return [{ type: 'track', index, track: target.tracks[index] }];
    }
    if (kind === 'scene') {
      const index = args[0];
      if (index >= target.scenes.length) return [];
      target.scenes[index] = sceneFrom(args);
      return [{ type: 'scene', index, scene: target.scenes[index] }];
    }
    // clips
    const [track, first] = args;
    const changes = [];
    if (track >= target.tracks.length) return changes;
    for (let i = 2, scene = first; i < args.length && scene < target.scenes.length; i += 3, scene++) {
      const clip = clipFrom(args[i], args[i + 1], args[i + 2]);
      target.clips[track][scene] = clip;
      changes.push({ type: 'clip', track, scene, clip });
    }
    return changes;
  }

  // One report from the script. Answers the messages for every phone;
  // needsSync() tells whether the whole session must be asked for.
  function report(message) {
    const inSequence = expected !== null && message.seq === expected;
    expected = (message.seq + 1) % SEQUENCE_END;
    if (message.kind === 'begin') {
      const [tracks, scenes] = message.args;
      incoming = {
        tracks: Array.from({ length: tracks }, blankTrack),
        scenes: Array.from({ length: scenes }, blankScene),
        clips: Array.from({ length: tracks }, () => new Array(scenes).fill(null)),
        record: false,
        canUndo: false,
        arrangementRecord: false,
      };
      return [];
    }
    if (!inSequence) {
      // Whatever was being received is incomplete now.
      incoming = null;
      stale = true;
      return [];
    }
    if (incoming) {
      if (message.kind === 'end') {
        set = incoming;
        incoming = null;
        snapshot = null;
        stale = false;
        return [text()];
      }
      apply(incoming, message);
      return [];
    }
    if (!set || message.kind === 'end') return [];
    const changes = apply(set, message);
    if (changes.length) snapshot = null;
    return changes.map((change) => JSON.stringify(change));
  }

  // Live has gone: nothing of its set is known any more.
  function forget() {
    const known = set !== null;
    set = null;
    incoming = null;
    expected = null;
    snapshot = null;
    stale = true;
    return known;
  }

  return { report, text, forget, known: () => set !== null, needsSync: () => stale };
}

module.exports = { createSession };

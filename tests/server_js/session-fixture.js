'use strict';

// A small set as the remote script reports it, and what phones are told of
// it, for the session's tests.

// An OSC message of int32 (number) and string (string) arguments, as the
// script sends them.
function report(address, ...args) {
  const pad = (bytes) => Buffer.concat([bytes, Buffer.alloc(4 - (bytes.length % 4))]);
  const tags = args.map((a) => (typeof a === 'string' ? 's' : 'i')).join('');
  return Buffer.concat([pad(Buffer.from(address)), pad(Buffer.from(`,${tags}`)), ...args.map((a) => {
    if (typeof a === 'string') return pad(Buffer.from(a, 'utf8'));
    const b = Buffer.alloc(4);
    b.writeInt32BE(a);
    return b;
  })]);
}

const RED = 0xff0000;
// Markup in a name is only ever text.
const MARKUP = '<img src=x onerror="window.__pwned=1">';

// 2 tracks (the second a group), 2 scenes; Beat plays, Drums is muted.
function wholeSet(seq = 0) {
  return [
    report('/vesk/begin', seq, 2, 2),
    report('/vesk/song', seq + 1, 0, 1, 4, 4, 0),
    report('/vesk/scene', seq + 2, 0, 'Intro', 0),
    report('/vesk/scene', seq + 3, 1, 'Drop', RED),
    report('/vesk/track', seq + 4, 0, 'Drums', RED, 8 | 1, 0, -1),
    report('/vesk/clips', seq + 5, 0, 0, 1 | 2, RED, 'Beat', 1, 0, MARKUP),
    report('/vesk/track', seq + 6, 1, 'Bus', 0, 16, -1, -1),
    report('/vesk/clips', seq + 7, 1, 0, 0, 0, '', 0, 0, ''),
    report('/vesk/end', seq + 8),
  ];
}

const WHOLE = {
  type: 'session',
  tracks: [
    { name: 'Drums', color: '#ff0000', mute: true, solo: false, arm: false, armable: true, group: false, playing: 0, fired: -1 },
    { name: 'Bus', color: '#000000', mute: false, solo: false, arm: false, armable: false, group: true, playing: -1, fired: -1 },
  ],
  scenes: [{ name: 'Intro', color: '#000000' }, { name: 'Drop', color: '#ff0000' }],
  clips: [
    [{ name: 'Beat', color: '#ff0000', state: 'playing' }, { name: MARKUP, color: '#000000', state: 'stopped' }],
    [null, null],
  ],
  record: false,
  canUndo: true,
  arrangementRecord: false,
};

module.exports = { report, wholeSet, WHOLE, RED, MARKUP };

'use strict';

// The web remote's decisions, loaded from the page's own files: tap tempo,
// the pace of a held −/+, the tempo field's text, and the words for each
// state of the link and of Live.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const s = require('./support');

const page = (name) => require(path.join(path.dirname(s.SERVER), 'page', name));
const tempo = page('tempo.js');
const words = page('words.js');

// Taps at these times, one after another; the tempo after the last.
function tapped(times) {
  let taps = [];
  let bpm = null;
  for (const at of times) ({ taps, bpm } = tempo.tap(taps, at));
  return bpm;
}

describe('tap tempo', () => {
  it('answers the median of the last intervals, from the second interval on', () => {
    const cases = [
      [[0], null, 'one tap'],
      [[0, 500], null, 'a stray double tap moves nothing'],
      [[0, 500, 1000], 120, 'two intervals'],
      [[0, 500, 1000, 1500], 120, 'four taps 500 ms apart'],
      [[1000, 1500, 2000, 2480, 3000], 120, 'one early tap is outvoted'],
      [[0, 500, 1000, 1500, 2100, 2500], 120, 'one late tap is outvoted'],
      [[0, 600, 1200, 1700, 2200, 2700, 3200, 3700], 120, 'only the last intervals count: the tempo follows a change'],
      [[0, 400, 800, 1300, 1800], 133.33, 'even count: the mean of the middle two (450 ms)'],
      [[0, 333, 666, 999], 180.18, 'two decimals'],
      [[0, 500, 1000, 3001, 3501, 4001], 120, 'a pause over 2 s starts a new count'],
      [[0, 500, 1000, 3001], null, 'and the new count starts from nothing'],
      [[0, 2000, 4000, 6000], 30, 'a pause of exactly 2 s still counts'],
      [[0, 10, 20, 30], null, 'faster than Live goes: nothing'],
      [[0, 500, 1000, 900], null, 'a clock that went back starts again'],
    ];
    for (const [times, bpm, what] of cases) assert.equal(tapped(times), bpm, what);
  });
});

describe('a held −/+', () => {
  it('waits for a single tap to lift, then steps faster and faster to a floor', () => {
    const delays = Array.from({ length: 40 }, (_, i) => tempo.repeatDelay(i + 1));
    assert.equal(delays[0], 400, 'long enough for one tap');
    for (let i = 2; i < delays.length; i++) assert.ok(delays[i] <= delays[i - 1], `never slower: ${delays}`);
    // Not so fast that a held key's steps outrun the page's pace.
    assert.ok(delays[1] < delays[0] / 2 && delays[39] === 70, `speeds up to 70 ms: ${delays}`);
    // From 120 to 140: the press, then 19 repeats.
    const took = delays.slice(0, 19).reduce((a, b) => a + b, 0);
    assert.ok(took < 2000, `20 steps in ${took} ms`);
  });

  it('steps from the tempo shown, two decimals, within range', () => {
    const cases = [
      [120, 1, 121], [120, -1, 119], [120.5, 0.1, 120.6], [97.3, 0.1, 97.4], [0.1 + 0.2 + 120, 0.1, 120.4],
      [999, 1, 999], [20, -1, 20], [998.95, 0.1, 999], [20.05, -0.1, 20], [null, 1, null],
    ];
    for (const [shown, by, want] of cases) assert.equal(tempo.step(shown, by), want, `${shown} + ${by}`);
  });
});

describe('the tempo field', () => {
  it('shows one decimal always and two where the tempo has them', () => {
    const cases = [
      [120, '120.0'], [128.5, '128.5'], [97.25, '97.25'], [97.3, '97.3'], [97.30000305, '97.3'],
      [96.251, '96.25'], [20, '20.0'], [999, '999.0'], [null, ''], [NaN, ''],
    ];
    for (const [bpm, text] of cases) assert.equal(tempo.format(bpm), text, String(bpm));
  });

  it('takes a typed tempo in range, with a point or a comma, and nothing else', () => {
    const cases = [
      ['97.25', 97.25], [' 120 ', 120], ['97,5', 97.5], ['120.', 120], ['.5', null], ['20', 20], ['999', 999],
      ['19.99', null], ['999.01', null], ['5000', null], ['', null], ['1e2', null], ['0x50', null],
      ['-120', null], ['12 0', null], ['Infinity', null], ['97.255', 97.26],
    ];
    for (const [text, bpm] of cases) assert.equal(tempo.parse(text), bpm, JSON.stringify(text));
  });
});

describe('the words for what stands in the way', () => {
  it('names the cause and the next step', () => {
    const reach = 'Is Vesk Trundle running, with the remote on?';
    const cases = [
      // status, live, ever open → head, next step, header chip
      ['open', true, true, null, null, 'Live connected'],
      ['open', false, true, 'Live is not connected', 'Open Live and choose VeskTrundle as a Control Surface.', 'Live not connected'],
      ['connecting', false, false, 'Connecting to the Mac\u2026', '', 'Mac not connected'],
      ['connecting', true, true, 'Cannot reach the Mac', reach, 'Mac not connected'],
      ['unreachable', true, true, 'Cannot reach the Mac', reach, 'Mac not connected'],
      ['unreachable', false, false, 'Cannot reach the Mac', reach, 'Mac not connected'],
      ['full', false, false, 'Eight phones are connected already', 'Close the remote on one of them; this phone joins by itself.', 'Mac not connected'],
      ['unpaired', false, false, 'This phone is not paired', 'On the Mac, choose \u201cShow Phone Connection\u2026\u201d and scan the code.', 'Mac not connected'],
      ['unverified', false, true, 'The Mac at this address could not prove it is yours', 'Check that Vesk Trundle runs on your Mac, then scan its code again.', 'Mac not connected'],
      ['something new', false, true, 'Cannot reach the Mac', reach, 'Mac not connected'],
    ];
    // A tap that did not go through: said first, with the cause after it.
    cases.push(
      ['open', true, true, 'Not sent', 'Tap again.', 'Live connected', true],
      ['unreachable', false, true, 'Not sent', `Cannot reach the Mac. ${reach}`, 'Mac not connected', true],
      ['connecting', false, false, 'Not sent', 'Connecting to the Mac.', 'Mac not connected', true],
      ['open', false, true, 'Not sent', 'Live is not connected. Open Live and choose VeskTrundle as a Control Surface.', 'Live not connected', true],
    );
    for (const [status, live, everOpen, head, next, chip, notSent] of cases) {
      const said = words.say(status, live, everOpen, notSent);
      assert.deepEqual(said.words && [said.words.head, said.words.next], head && [head, next], `${status} ${live}`);
      assert.equal(said.chip, chip, `${status} ${live}`);
    }
  });
});

describe('bar and beat', () => {
  const beat = page('beat.js');

  it('counts bars and beats from 1 in the signature', () => {
    const cases = [
      [0, 4, 4, '1.1'], [0.99, 4, 4, '1.1'], [1, 4, 4, '1.2'], [3.5, 4, 4, '1.4'], [4, 4, 4, '2.1'], [17, 4, 4, '5.2'],
      [3, 3, 4, '2.1'], [1.5, 6, 8, '1.4'], [3, 6, 8, '2.1'], [2, 2, 2, '1.2'], [4, 2, 2, '2.1'],
      [-1, 4, 4, '1.1'], [2.9999999999, 4, 4, '1.4'], [5, 0, 0, '2.2'],
    ];
    for (const [beats, num, den, text] of cases) assert.equal(beat.barBeat(beats, num, den).text, text, `${beats} in ${num}/${den}`);
  });

  it('counts on from the reported position at the tempo, and knows nothing before a report', () => {
    const at = (a, t) => (a === null ? null : Math.round(beat.position(a, t) * 1000) / 1000);
    // [what Live said, in order (playing, tempo, reported beats or null, at ms)], [time asked] → quarter notes
    const cases = [
      [[[true, 120, null, 0]], 1000, null, 'playing, but no position reported yet'],
      [[[true, 120, 13.5, 0]], 0, 13.5, 'a report mid-bar stands at once'],
      [[[true, 120, 16, 0]], 500, 17, 'and counts on at the tempo'],
      [[[true, 120, 16, 0], [true, 60, null, 1000]], 2000, 19, 'a change of tempo keeps what was counted'],
      [[[true, 120, 16, 0], [false, 120, null, 1500]], 9000, 19, 'stopped: the count stands still'],
      [[[true, 120, 16, 0], [true, 120, 4, 100]], 100, 4, 'a report replaces the count (a loop)'],
      [[[false, 120, 7.25, 0]], 5000, 7.25, 'a position reported while stopped stands'],
      [[[false, 120, 7.25, 0], [true, 120, null, 1000]], 1500, 8.25, 'played again: on from where it stood'],
      [[[true, 120, 2, 1000]], 500, 2, 'a clock before the anchor: no count back'],
      [[[true, null, 2, 0]], 1000, 2, 'no tempo: no count'],
    ];
    for (const [said, t, beats, what] of cases) {
      let a = null;
      for (const [playing, tempo, reported, when] of said) a = beat.anchor(a, { playing, tempo, beats: reported, at: when });
      assert.equal(at(a, t), beats, what);
    }
  });

  it('flashes on each new beat, not on a report a hair behind the count', () => {
    // [beat last counted, beat now] → flash
    const cases = [
      [null, 0, false], [0, 0, false], [0, 1, true], [3, 7, true],
      [5, 4, false], // a report just behind the boundary the count crossed
      [8, 0, true], // a loop back to the top
    ];
    for (const [last, counted, flash] of cases) assert.equal(beat.flashes(last, counted), flash, `${last} → ${counted}`);
  });
});

describe('following the Mac to another address', () => {
  const follow = page('follow.js');

  it('tries the addresses the server gave but the one the page is on, in its order', () => {
    const cases = [
      [{ type: 'addresses', port: 8080, addresses: ['10.0.0.2', '192.168.1.20'] }, '192.168.1.20:8080', ['10.0.0.2']],
      [{ type: 'addresses', port: 8080, addresses: ['10.0.0.2', '192.168.1.20'] }, '127.0.0.1:8080', ['10.0.0.2', '192.168.1.20']],
      [{ type: 'addresses', port: 8080, addresses: ['192.168.1.20'] }, '192.168.1.20:8080', []],
      [{ type: 'addresses', port: 9000, addresses: ['192.168.1.20'] }, '192.168.1.20:8080', ['192.168.1.20']],
      [{ type: 'addresses', port: 8080, addresses: ['evil.example', '10.0.0.2/8', 5, '10.0.0.3'] }, 'x', ['10.0.0.3']],
      [{ type: 'addresses', port: 0, addresses: ['10.0.0.2'] }, 'x', []],
      [{ type: 'addresses', port: 8080, addresses: 'no' }, 'x', []],
      [null, 'x', []],
    ];
    for (const [message, here, want] of cases) assert.deepEqual(follow.elsewhere(message, here), want, JSON.stringify(message));
  });

  it('moves with the pairing key in the fragment, as a code carries it', () => {
    const at = { protocol: 'http:', pathname: '/', search: '', hash: '' };
    const key = 'ab'.repeat(32);
    assert.equal(follow.movedTo('10.0.0.2', 8080, at, key), `http://10.0.0.2:8080/#key=${key}`);
    assert.equal(follow.movedTo('10.0.0.2', 8080, { ...at, search: '?x' }, null), 'http://10.0.0.2:8080/?x');
  });
});

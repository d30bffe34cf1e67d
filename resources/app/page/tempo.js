// The tempo decisions of the page, as pure functions of what the user did
// and when: tap tempo, the pace of a held −/+, the field's text. The same
// file loads in node for the tests (see the end).
var Vesk = typeof window === 'object' ? (window.Vesk || (window.Vesk = {})) : {};

Vesk.tempo = (function () {
  'use strict';
  // Live's own range, as the server holds it (lib/limits.json, which the
  // page gets as Vesk.limits).
  var range = Vesk.limits ? Vesk.limits.tempo : require('../lib/limits.json').tempo;
  var MIN = range.min, MAX = range.max;
  // A pause this long starts a new count, as a drummer counting in again.
  var TAP_RESET_MS = 2000;
  // Enough intervals for one late tap to be outvoted, few enough that a
  // change of tempo shows within a bar.
  var TAP_INTERVALS = 5;
  // Two intervals before the first answer: a stray double tap alone never
  // moves the song's tempo.
  var TAP_FIRST_ANSWER = 2;

  function round2(x) { return Math.round(x * 100) / 100; }

  function inRange(bpm) { return typeof bpm === 'number' && bpm >= MIN && bpm <= MAX; }

  function median(values) {
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    var mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }

  // taps: the times (ms) of the taps so far, oldest first; at: this tap's.
  // Answers the taps to keep and the tempo they make, or null for none yet.
  function tap(taps, at) {
    var last = taps.length ? taps[taps.length - 1] : null;
    var kept = last === null || at - last > TAP_RESET_MS || at < last ? [] : taps.slice(-TAP_INTERVALS);
    kept.push(at);
    if (kept.length < TAP_FIRST_ANSWER + 1) return { taps: kept, bpm: null };
    var intervals = [];
    for (var i = 1; i < kept.length; i++) intervals.push(kept[i] - kept[i - 1]);
    var bpm = round2(60000 / median(intervals));
    return { taps: kept, bpm: inRange(bpm) ? bpm : null };
  }

  // At this pace a held key's steps, with the heartbeats that confirm
  // them, fit the page's own pace (pace.js) with room to spare: every step
  // goes. Two held at once are more than that, and only the newest goes.
  var REPEAT_FLOOR_MS = 70;

  // The wait (ms) before the next step of a held −/+, after `steps` steps
  // already made (the first comes at the press): a pause long enough for a
  // single tap, then faster and faster down to a floor that keeps well
  // inside the server's budget of messages.
  function repeatDelay(steps) {
    if (steps <= 1) return 400;
    return Math.max(REPEAT_FLOOR_MS, Math.round(180 * Math.pow(0.8, steps - 2)));
  }

  // One step from the tempo shown, kept in range; null when none is shown.
  function step(shown, by) {
    if (typeof shown !== 'number') return null;
    return Math.min(MAX, Math.max(MIN, round2(shown + by)));
  }

  // The field's text: one decimal always, two where the tempo has them, so
  // a typed 97.25 reads back as typed.
  function format(bpm) {
    if (typeof bpm !== 'number' || !isFinite(bpm)) return '';
    var r = round2(bpm);
    return Math.abs(r * 10 - Math.round(r * 10)) < 1e-6 ? r.toFixed(1) : r.toFixed(2);
  }

  // What the user typed as a tempo to send, or null when it is none.
  function parse(text) {
    var t = String(text).trim().replace(',', '.');
    if (!/^[0-9]+(\.[0-9]*)?$|^\.[0-9]+$/.test(t)) return null;
    var bpm = round2(Number(t));
    return inRange(bpm) ? bpm : null;
  }

  return { MIN: MIN, MAX: MAX, TAP_RESET_MS: TAP_RESET_MS, tap: tap, repeatDelay: repeatDelay, step: step, format: format, parse: parse };
})();

if (typeof module === 'object' && module.exports) module.exports = Vesk.tempo;

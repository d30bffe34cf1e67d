// How much the page may send, as pure functions of what it sent and when.
// The server closes a phone that sends more than its budget of frames
// (lib/phone-budget.js), and on a stage that cuts the performer off: so the
// page keeps to half of it, whatever the fingers do. The same file loads in
// node for the tests (see the end).
var Vesk = typeof window === 'object' ? (window.Vesk || (window.Vesk = {})) : {};

Vesk.pace = (function () {
  'use strict';
  // Frames a second, half the server's budget, and how many may go at once
  // after a quiet while: a held −/+ at its fastest with its heartbeats needs
  // about 23 a second.
  var limits = Vesk.limits || require('../lib/limits.json');
  var RATE = limits.budget.framesPerSecond / 2, BURST = 10;
  // A value a newer one replaces (the tempo) goes only while this many
  // frames are left over, so that a tap beside a held −/+ always has room.
  var RESERVE = 4;
  // Such a value may wait this long for room; past it, it is not sent.
  var MAX_WAIT_MS = 400;

  // What has been sent: the frames left, as of a time (ms).
  function start(at) {
    return { left: BURST, at: at };
  }

  function leftAt(spent, at) {
    return Math.min(BURST, spent.left + Math.max(0, at - spent.at) * RATE / 1000);
  }

  // After `frames` more go out at `at`. A heartbeat always goes, so `left`
  // may fall below nothing; what is sent next waits until it is made good.
  function spend(spent, at, frames) {
    return { left: leftAt(spent, at) - frames, at: Math.max(at, spent.at) };
  }

  // The wait (ms) before a frame of this kind may go: 'tap' for a command
  // of its own, 'latest' for a value a newer one replaces.
  function wait(spent, at, kind) {
    var need = kind === 'latest' ? RESERVE + 1 : 1;
    var short = need - leftAt(spent, at);
    return short <= 0 ? 0 : Math.ceil(short * 1000 / RATE);
  }

  return { RATE: RATE, BURST: BURST, RESERVE: RESERVE, MAX_WAIT_MS: MAX_WAIT_MS, start: start, spend: spend, wait: wait };
})();

if (typeof module === 'object' && module.exports) module.exports = Vesk.pace;

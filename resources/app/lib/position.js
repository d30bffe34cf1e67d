'use strict';

// The song's position as the script reports it (docs/phone-protocol.md), and
// the `position` message phones are sent. The script reports about ten times
// a second while Live plays; phones count on at the tempo in between, so the
// server never passes on more than one report per interval, whatever the
// script sends, and the last one always goes out.

const HEAD = Buffer.from('/vesk/position\0\0,if\0', 'latin1');
const LENGTH = HEAD.length + 8;
const INTERVAL_MS = 100;

// The position in beats of one datagram, or null when it is not exactly a
// position report: whole beats (int32 from 0) and a fraction (float32 in [0, 1)).
function positionFrom(datagram) {
  if (!Buffer.isBuffer(datagram) || datagram.length !== LENGTH || !datagram.subarray(0, HEAD.length).equals(HEAD)) {
    return null;
  }
  const whole = datagram.readInt32BE(HEAD.length);
  const fraction = datagram.readFloatBE(HEAD.length + 4);
  if (whole < 0 || !(fraction >= 0 && fraction < 1)) return null;
  return whole + fraction;
}

// A tenth of a millisecond at 999 bpm is below 1e-3 beats: four decimals lose
// nothing a phone can show.
function positionMessage(beats, signature) {
  return JSON.stringify({ type: 'position', beats: Math.round(beats * 1e4) / 1e4, signature });
}

// now: the clock in ms; send(text): to every phone.
function createPosition({ now, send, intervalMs = INTERVAL_MS, setTimer = setTimeout, clearTimer = clearTimeout }) {
  let last = null; // { beats, at }
  let signature = null;
  let sentAt = -Infinity;
  let sentText = null;
  let timer = null;

  function flush() {
    timer = null;
    if (!last) return;
    // Stopped, the script repeats its position with every heartbeat: phones
    // already have it.
    const text = positionMessage(last.beats, signature);
    if (text === sentText) return;
    sentAt = now();
    sentText = text;
    send(text);
  }

  function changed() {
    if (timer) return; // the report waiting goes out with the latest in it
    const wait = sentAt + intervalMs - now();
    if (wait <= 0) flush();
    else timer = setTimer(flush, wait);
  }

  function report(beats) {
    last = { beats, at: now() };
    changed();
  }

  // From the song report: a new signature changes what phones show even
  // while the song stands still.
  function setSignature(numerator, denominator) {
    if (signature && signature[0] === numerator && signature[1] === denominator) return;
    signature = [numerator, denominator];
    if (last) changed();
  }

  // The message for a phone that connects now, or null while no position is
  // known; while Live plays, counted on from the report to now.
  function text(song) {
    if (!last) return null;
    const ahead = song && song.playing ? Math.max(0, now() - last.at) / 60000 * song.tempo : 0;
    return positionMessage(last.beats + ahead, signature);
  }

  // Live went quiet: what it said no longer holds.
  function forget() {
    last = null;
    signature = null;
    sentText = null;
    stop();
  }

  function stop() {
    if (timer) clearTimer(timer);
    timer = null;
  }

  return { report, setSignature, text, forget, stop };
}

module.exports = { positionFrom, createPosition };

// Where the song is, as bar.beat, and a flash on every beat while Live
// plays. Live reports its position now and then (songTime, in quarter
// notes); between reports, and where a script reports none, the page counts
// on from the last known point at the tempo. The decisions are pure and load
// in node for the tests (see the end); the drawing is at the bottom.
var Vesk = typeof window === 'object' ? (window.Vesk || (window.Vesk = {})) : {};

Vesk.beat = (function () {
  'use strict';

  // The known point to count from, after a change of what Live says.
  // was: the previous anchor { playing, beats, at, tempo } or null; now:
  // { playing, tempo, songTime (null when unreported), at (ms) }.
  function anchor(was, now) {
    var reported = typeof now.songTime === 'number' && isFinite(now.songTime);
    if (reported) return { playing: now.playing, beats: now.songTime, at: now.at, tempo: now.tempo };
    // Unreported, Play after Stop starts from the top as far as the page
    // can know; otherwise the count goes on from where it got to.
    var starts = now.playing && (!was || !was.playing);
    var beats = was && !starts ? position(was, now.at) : 0;
    return { playing: now.playing, beats: beats, at: now.at, tempo: now.tempo };
  }

  // Quarter notes at time t (ms), counting on from the anchor while playing.
  function position(a, t) {
    if (!a.playing || typeof a.tempo !== 'number' || t < a.at) return a.beats;
    return a.beats + (t - a.at) / 60000 * a.tempo;
  }

  // Bar and beat, both from 1, in a signature of num/den; quarter notes in.
  function barBeat(beats, num, den) {
    num = num > 0 ? num : 4;
    den = den > 0 ? den : 4;
    var counted = Math.floor(Math.max(0, beats) * den / 4 + 1e-9);
    return { bar: Math.floor(counted / num) + 1, beat: (counted % num) + 1, text: (Math.floor(counted / num) + 1) + '.' + ((counted % num) + 1) };
  }

  return { anchor: anchor, position: position, barBeat: barBeat };
})();

if (typeof module === 'object' && module.exports) module.exports = Vesk.beat;

if (typeof document === 'object') (function () {
  'use strict';
  var FLASH_MS = 110;
  var link = Vesk.link, beat = Vesk.beat;
  var shown = document.getElementById('beat'), flash = document.getElementById('beat-flash');
  var a = null, last = null, frame = null, flashTimer = null;

  function signature() {
    var s = link.state().signature;
    return s && s.length === 2 ? s : [4, 4];
  }

  function draw() {
    frame = null;
    var sig = signature();
    var at = beat.barBeat(beat.position(a, Date.now()), sig[0], sig[1]);
    if (shown.textContent !== at.text) shown.textContent = at.text;
    var key = at.bar + '.' + at.beat;
    if (a.playing && last !== null && key !== last) {
      flash.classList.add('on');
      flash.classList.toggle('downbeat', at.beat === 1);
      clearTimeout(flashTimer);
      flashTimer = setTimeout(function () { flash.classList.remove('on'); }, FLASH_MS);
    }
    last = key;
    if (a.playing) frame = requestAnimationFrame(draw);
  }

  link.watch(function () {
    var state = link.state();
    if (!link.isOpen() || !state.live || state.playing === null) {
      a = null; last = null;
      shown.textContent = '';
      return;
    }
    var was = a;
    a = beat.anchor(was, { playing: state.playing === true, tempo: state.tempo, songTime: state.songTime, at: Date.now() });
    if (!a.playing) last = null;
    if (frame === null) frame = requestAnimationFrame(draw);
  });
})();

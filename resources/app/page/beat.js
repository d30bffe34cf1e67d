// Where the song is, as bar.beat, and a flash on every beat while Live
// plays. The server passes on Live's position (quarter notes) about ten
// times a second while it plays; between reports the page counts on at the
// tempo. Until Live has reported a position, and whenever Live or the link
// is gone, there is nothing to show. The decisions are pure and load in node
// for the tests (see the end); the drawing is at the bottom.
var Vesk = typeof window === 'object' ? (window.Vesk || (window.Vesk = {})) : {};

Vesk.beat = (function () {
  'use strict';

  // The known point to count from, after a change of what Live says, or null
  // while no position is known. was: the previous anchor { playing, beats,
  // at, tempo } or null; now: { playing, tempo, beats (a reported position,
  // or null for a change of state only), at (ms) }.
  function anchor(was, now) {
    var reported = typeof now.beats === 'number' && isFinite(now.beats);
    if (!reported && !was) return null;
    var beats = reported ? now.beats : position(was, now.at);
    return { playing: now.playing, beats: beats, at: now.at, tempo: now.tempo };
  }

  // Quarter notes at time t (ms), counting on from the anchor while playing.
  function position(a, t) {
    if (!a.playing || typeof a.tempo !== 'number' || t < a.at) return a.beats;
    return a.beats + (t - a.at) / 60000 * a.tempo;
  }

  // Bar and beat, both from 1, in a signature of num/den; quarter notes in.
  // counted: the beats (in the signature's unit) from the top.
  function barBeat(beats, num, den) {
    num = num > 0 ? num : 4;
    den = den > 0 ? den : 4;
    var counted = Math.floor(Math.max(0, beats) * den / 4 + 1e-9);
    var bar = Math.floor(counted / num) + 1, beat = (counted % num) + 1;
    return { bar: bar, beat: beat, counted: counted, text: bar + '.' + beat };
  }

  // Whether moving from beat `last` (counted, or null) to `counted` flashes.
  // A report a hair behind the count can take it back over a beat boundary
  // it just crossed: one beat back is that wobble, not a beat of its own, and
  // the flash waits until the count is past `last` again. A larger jump back
  // (a loop) is a new beat.
  function flashes(last, counted) {
    if (last === null) return false;
    return counted > last || counted < last - 1;
  }

  return { anchor: anchor, position: position, barBeat: barBeat, flashes: flashes };
})();

if (typeof module === 'object' && module.exports) module.exports = Vesk.beat;

if (typeof document === 'object') (function () {
  'use strict';
  var FLASH_MS = 110;
  var link = Vesk.link, beat = Vesk.beat;
  var line = document.querySelector('.beat');
  var shown = document.getElementById('beat'), flash = document.getElementById('beat-flash');
  // a: the anchor; last: the beat last counted (for the flash); sig: Live's signature.
  var a = null, last = null, sig = [4, 4], frame = null, flashTimer = null;

  function show() {
    line.hidden = a === null;
    if (a === null) {
      shown.textContent = '';
      last = null;
    } else if (frame === null) {
      // Drawn at once, so the line never shows without its bar and beat;
      // draw() asks for the frames that count on from there.
      draw();
    }
  }

  function draw() {
    frame = null;
    if (a === null) return;
    var at = beat.barBeat(beat.position(a, Date.now()), sig[0], sig[1]);
    if (a.playing && beat.flashes(last, at.counted)) {
      flash.classList.add('on');
      flash.classList.toggle('downbeat', at.beat === 1);
      clearTimeout(flashTimer);
      flashTimer = setTimeout(function () { flash.classList.remove('on'); }, FLASH_MS);
    }
    if (last === null || beat.flashes(last, at.counted) || !a.playing) {
      last = at.counted;
      if (shown.textContent !== at.text) shown.textContent = at.text;
    }
    if (a.playing) frame = requestAnimationFrame(draw);
  }

  function usable() {
    var state = link.state();
    return link.isOpen() && state.live && typeof state.playing === 'boolean';
  }

  link.watch(function () {
    if (!usable()) {
      a = null;
    } else {
      var state = link.state();
      a = beat.anchor(a, { playing: state.playing, tempo: state.tempo, beats: null, at: Date.now() });
    }
    show();
  });

  link.on('position', function (m) {
    if (typeof m.beats !== 'number' || !isFinite(m.beats) || m.beats < 0) return;
    var s = m.signature;
    sig = Array.isArray(s) && s.length === 2 && s[0] > 0 && s[1] > 0 ? s : [4, 4];
    if (!usable()) return;
    var state = link.state();
    a = beat.anchor(a, { playing: state.playing, tempo: state.tempo, beats: m.beats, at: Date.now() });
    show();
  });
})();

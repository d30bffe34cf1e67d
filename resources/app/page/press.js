// How a finger works a button on stage: a press held for a while before it
// counts (the guard on Stop), and a press that repeats faster the longer it
// is held (−/+). A click with no pointer behind it (a screen reader's double
// tap, a switch control) counts once: whoever uses one acts deliberately.
var Vesk = window.Vesk || (window.Vesk = {});

Vesk.press = (function () {
  'use strict';
  var KEYS = { ' ': true, Enter: true };

  // Calls begin(event) when a finger, mouse button or key goes down on the
  // button, end() when it lifts or leaves, and click() for an activation
  // without either.
  function watch(button, begin, end, click) {
    var down = false, keyedAt = -Infinity;
    function start(event) {
      if (button.disabled || down) return;
      down = true;
      begin(event);
    }
    function stop() {
      if (!down) return;
      down = false;
      end();
    }
    button.addEventListener('pointerdown', function (event) {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      start(event);
    });
    ['pointerup', 'pointercancel', 'pointerleave'].forEach(function (type) { button.addEventListener(type, stop); });
    button.addEventListener('keydown', function (event) {
      if (!KEYS[event.key]) return;
      event.preventDefault();
      keyedAt = event.timeStamp;
      if (!event.repeat) start(event);
    });
    button.addEventListener('keyup', function (event) {
      if (!KEYS[event.key]) return;
      event.preventDefault();
      keyedAt = event.timeStamp;
      stop();
    });
    button.addEventListener('blur', stop);
    button.addEventListener('click', function (event) {
      if (event.detail === 0 && !down && event.timeStamp - keyedAt > 500 && !button.disabled) click(event);
    });
    // A long press must not open the browser's own menu over the button.
    button.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  }

  // fire() after the button is held for ms while needed() says so, at once
  // otherwise. The button carries the class "holding" while the hold runs
  // (the style shows the progress) and "short" briefly after one let go
  // too early.
  function hold(button, ms, needed, fire) {
    var timer = null, shortTimer = null;
    watch(button, function () {
      if (!needed()) return fire();
      button.classList.remove('short');
      button.classList.add('holding');
      timer = setTimeout(function () {
        timer = null;
        button.classList.remove('holding');
        fire();
      }, ms);
    }, function () {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      button.classList.remove('holding');
      button.classList.add('short');
      clearTimeout(shortTimer);
      shortTimer = setTimeout(function () { button.classList.remove('short'); }, 1200);
    }, fire);
  }

  // step() at the press, then again and again while held, after the waits
  // delayFor(steps made) gives.
  function repeat(button, delayFor, step) {
    var timer = null, steps = 0;
    function tick() {
      if (button.disabled) return;
      step();
      steps += 1;
      timer = setTimeout(tick, delayFor(steps));
    }
    watch(button, function () {
      steps = 0;
      tick();
    }, function () {
      clearTimeout(timer);
      timer = null;
    }, step);
  }

  // begin(event) at the very press: for what needs the press's own time.
  function instant(button, begin) {
    watch(button, begin, function () {}, begin);
  }

  return { hold: hold, repeat: repeat, instant: instant };
})();

// Live's status, the transport, the tempo and the metronome: what they show
// follows Vesk.link's state; what they do goes out through Vesk.link.send.
(function () {
  'use strict';
  // Long enough that a brushing finger never stops the show, short enough
  // to feel like a firm press.
  var STOP_HOLD_MS = 400;
  // After the page moves the tempo itself, Live's echoes of the older
  // values are still on their way: the page keeps showing its own until
  // they have had time to catch up.
  var OWN_TEMPO_MS = 800;
  // A tap that did not reach Live is said in the banner for a while.
  var NOTICE_MS = 3000;
  var link = Vesk.link, tempo = Vesk.tempo, press = Vesk.press;
  var el = function (id) { return document.getElementById(id); };
  var shownTempo = null, ownUntil = 0, taps = [], fine = false;
  var notice = false, noticeTimer = null;

  function playing() {
    return link.isOpen() && link.state().playing === true;
  }

  // A short buzz for a tap the page acted on, where the phone has one.
  function buzz() {
    if (navigator.vibrate) navigator.vibrate(12);
  }

  function notSent() {
    notice = true;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { notice = false; render(); }, NOTICE_MS);
    render();
  }

  // A tap acted on buzzes; one that cannot go out now says so at once (the
  // link tells of one it had no room for). A tempo goes as the newest of
  // its kind: one a newer step replaced need not reach Live.
  function send(message, latest) {
    if (!link.isOpen()) return notSent();
    if (latest ? link.sendLatest(message) : link.send(message)) buzz();
  }

  function showTempo(bpm) {
    shownTempo = bpm;
    el('tempo').value = tempo.format(bpm);
    el('tempo').removeAttribute('aria-invalid');
  }

  function render() {
    var state = link.state();
    var now = link.status();
    var open = now === 'open';
    var usable = open && state.live;
    var said = Vesk.words.say(now, state.live, link.everOpen(), notice);
    el('live').textContent = said.chip;
    el('live').classList.toggle('on', usable);
    el('link').hidden = said.words === null;
    if (said.words) {
      el('link-head').textContent = said.words.head;
      el('link-next').textContent = said.words.next;
      el('link').className = 'link ' + now;
    }
    var isPlaying = usable && state.playing === true;
    el('transport').textContent = !usable || state.playing === null ? '' : (isPlaying ? 'Playing' : 'Stopped');
    el('transport').classList.toggle('playing', isPlaying);
    el('play').setAttribute('aria-pressed', String(isPlaying));
    el('stop').classList.toggle('guarded', isPlaying);
    ['play', 'stop', 'down', 'up', 'tempo', 'tap', 'fine', 'metronome'].forEach(function (id) { el(id).disabled = !usable; });
    if (document.activeElement !== el('tempo') && Date.now() >= ownUntil) showTempo(usable ? state.tempo : null);
    el('metronome').checked = state.metronome === true;
  }

  function setTempo(bpm) {
    if (bpm === null) return false;
    showTempo(bpm);
    ownUntil = Date.now() + OWN_TEMPO_MS;
    send({ type: 'tempo', bpm: bpm }, true);
    return true;
  }

  function step(sign) {
    setTempo(tempo.step(shownTempo, sign * (fine ? 0.1 : 1)));
  }

  press.instant(el('play'), function () { send({ type: 'play' }); });
  press.hold(el('stop'), STOP_HOLD_MS, playing, function () { send({ type: 'stop' }); });
  press.repeat(el('down'), tempo.repeatDelay, function () { step(-1); });
  press.repeat(el('up'), tempo.repeatDelay, function () { step(1); });
  // The tap's own time, not when the page got round to it: a busy phone
  // would otherwise bend the tempo.
  press.instant(el('tap'), function (event) {
    var counted = tempo.tap(taps, event.timeStamp);
    taps = counted.taps;
    if (counted.bpm !== null) setTempo(counted.bpm);
    else buzz();
  });
  el('fine').addEventListener('click', function () {
    fine = !fine;
    el('fine').setAttribute('aria-pressed', String(fine));
    el('down-by').textContent = el('up-by').textContent = fine ? '0.1' : '1';
  });
  el('tempo').addEventListener('change', function () {
    if (!setTempo(tempo.parse(el('tempo').value))) el('tempo').setAttribute('aria-invalid', 'true');
  });
  el('tempo').addEventListener('keydown', function (event) {
    if (event.key === 'Enter') el('tempo').blur();
  });
  el('tempo').addEventListener('blur', function () {
    if (el('tempo').getAttribute('aria-invalid') !== 'true') render();
  });
  el('metronome').addEventListener('change', function () {
    send({ type: 'metronome', on: el('metronome').checked });
  });

  link.on('dropped', notSent);
  link.watch(render);
  render();
})();

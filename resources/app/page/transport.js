// Live's status, the transport, the tempo and the metronome: what they show
// follows Vesk.link's state; what they do goes out through Vesk.link.send.
(function () {
  'use strict';
  var MIN = Vesk.limits.tempo.min, MAX = Vesk.limits.tempo.max;
  var link = Vesk.link;
  var el = function (id) { return document.getElementById(id); };
  var shownTempo = null;
  var LINK_WORDS = {
    unpaired: 'Not paired with the Mac. On the Mac, choose \u201cShow Phone Connection\u2026\u201d in the Vesk Trundle menu and scan the code with this phone.',
    unverified: 'The Mac at this address could not prove it is yours. Check that Vesk Trundle is running on the Mac.',
    unreachable: 'cannot reach the Mac',
  };
  // A tap that did not reach Live is said in the link's banner for a while.
  var NOTICE_MS = 3000;
  var notice = false, noticeTimer = null;

  function linkWords() {
    return LINK_WORDS[link.status()] || (link.everOpen() ? 'reconnecting\u2026' : 'connecting\u2026');
  }

  function render() {
    var state = link.state();
    var open = link.isOpen();
    var usable = open && state.live;
    el('live').textContent = state.live ? 'Live connected' : 'Live not connected';
    el('live').classList.toggle('on', state.live);
    el('link').hidden = open && !notice;
    // A tap cannot be made again while the link is down.
    if (notice) el('link').textContent = open ? 'not sent \u2014 tap again' : 'not sent \u2014 ' + linkWords();
    else el('link').textContent = linkWords();
    el('transport').textContent = state.playing === null ? '' : (state.playing ? 'Playing' : 'Stopped');
    ['play', 'stop', 'down', 'up', 'tempo', 'metronome'].forEach(function (id) { el(id).disabled = !usable; });
    if (document.activeElement !== el('tempo')) {
      shownTempo = state.tempo;
      el('tempo').value = state.tempo === null ? '' : state.tempo.toFixed(1);
      el('tempo').removeAttribute('aria-invalid');
    }
    el('metronome').checked = state.metronome === true;
  }

  function notSent() {
    notice = true;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () { notice = false; render(); }, NOTICE_MS);
    render();
  }

  function send(message) {
    if (!link.send(message)) notSent();
  }

  function setTempo(bpm) {
    bpm = Math.round(bpm * 100) / 100;
    if (!(bpm >= MIN && bpm <= MAX)) return false;
    shownTempo = bpm;
    el('tempo').value = bpm.toFixed(1);
    send({ type: 'tempo', bpm: bpm });
    return true;
  }

  function step(by) {
    if (shownTempo === null) return;
    setTempo(Math.min(MAX, Math.max(MIN, Math.round((shownTempo + by) * 10) / 10)));
  }

  el('play').addEventListener('click', function () { send({ type: 'play' }); });
  el('stop').addEventListener('click', function () { send({ type: 'stop' }); });
  el('down').addEventListener('click', function () { step(-1); });
  el('up').addEventListener('click', function () { step(1); });
  el('tempo').addEventListener('change', function () {
    var typed = Number(el('tempo').value.trim().replace(',', '.'));
    if (el('tempo').value.trim() !== '' && setTempo(typed)) el('tempo').removeAttribute('aria-invalid');
    else el('tempo').setAttribute('aria-invalid', 'true');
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

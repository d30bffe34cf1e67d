// Live's status, the transport, the tempo and the metronome: what they show
// follows Vesk.link's state; what they do goes out through Vesk.link.send.
(function () {
  'use strict';
  var MIN = 20, MAX = 999;
  var link = Vesk.link;
  var el = function (id) { return document.getElementById(id); };
  var shownTempo = null;
  var LINK_WORDS = {
    unpaired: 'Not paired with the Mac. On the Mac, choose \u201cShow Phone Connection\u2026\u201d in the Vesk Trundle menu and scan the code with this phone.',
    unverified: 'The Mac at this address could not prove it is yours. Check that Vesk Trundle is running on the Mac.',
  };

  function render() {
    var state = link.state();
    var open = link.isOpen();
    var usable = open && state.live;
    el('live').textContent = state.live ? 'Live connected' : 'Live not connected';
    el('live').classList.toggle('on', state.live);
    el('link').hidden = open;
    el('link').textContent = LINK_WORDS[link.status()] || (link.everOpen() ? 'reconnecting\u2026' : 'connecting\u2026');
    el('transport').textContent = state.playing === null ? '' : (state.playing ? 'Playing' : 'Stopped');
    ['play', 'stop', 'down', 'up', 'tempo', 'metronome'].forEach(function (id) { el(id).disabled = !usable; });
    if (document.activeElement !== el('tempo')) {
      shownTempo = state.tempo;
      el('tempo').value = state.tempo === null ? '' : state.tempo.toFixed(1);
      el('tempo').removeAttribute('aria-invalid');
    }
    el('metronome').checked = state.metronome === true;
  }

  function setTempo(bpm) {
    bpm = Math.round(bpm * 100) / 100;
    if (!(bpm >= MIN && bpm <= MAX)) return false;
    shownTempo = bpm;
    el('tempo').value = bpm.toFixed(1);
    link.send({ type: 'tempo', bpm: bpm });
    return true;
  }

  function step(by) {
    if (shownTempo === null) return;
    setTempo(Math.min(MAX, Math.max(MIN, Math.round((shownTempo + by) * 10) / 10)));
  }

  el('play').addEventListener('click', function () { link.send({ type: 'play' }); });
  el('stop').addEventListener('click', function () { link.send({ type: 'stop' }); });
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
    link.send({ type: 'metronome', on: el('metronome').checked });
  });

  link.watch(render);
  render();
})();

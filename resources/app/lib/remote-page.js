'use strict';

// The web remote: one page, everything inline, served to a phone that came
// with the pairing key. It speaks the same WebSocket protocol as the phone
// app, so any browser on the Wi-Fi can drive Live without installing a thing.
//
// Its style and script are allowed by their hashes alone; nothing else may
// load or run, and the only place it may connect to is this server.

const crypto = require('crypto');

const STYLE = `
:root { color-scheme: light dark; --fg: #1d1d1f; --bg: #f5f5f7; --card: #fff; --accent: #0a7d4f; --stop: #b3261e; --muted: #6e6e73; }
@media (prefers-color-scheme: dark) { :root { --fg: #f5f5f7; --bg: #000; --card: #1c1c1e; --muted: #a1a1a6; } }
[hidden] { display: none !important; }
* { box-sizing: border-box; }
html, body { height: 100%; }
body { margin: 0; font: 17px/1.4 -apple-system, BlinkMacSystemFont, "Helvetica Neue", Arial, sans-serif; color: var(--fg); background: var(--bg);
  display: flex; flex-direction: column; justify-content: flex-end; -webkit-tap-highlight-color: transparent; }
main { width: 100%; max-width: 30rem; margin: 0 auto; padding: 1rem 1rem calc(1rem + env(safe-area-inset-bottom)); display: grid; gap: .75rem; }
header { display: flex; justify-content: space-between; align-items: baseline; gap: .5rem; flex-wrap: wrap; }
h1 { margin: 0; font-size: 1.25rem; }
.live { color: var(--muted); }
.live.on { color: var(--accent); }
.link { margin: 0; padding: .5rem .75rem; border-radius: 10px; background: #fff4ce; color: #5c4400; text-align: center; font-weight: 600; }
.card { background: var(--card); border-radius: 16px; padding: 1rem; display: grid; gap: .75rem; }
.transport { grid-template-columns: 1fr 1fr; }
.transport p { grid-column: 1 / -1; margin: 0; text-align: center; color: var(--muted); }
button { font: inherit; font-weight: 600; border: 0; border-radius: 14px; min-height: 64px; color: #fff; touch-action: manipulation; cursor: pointer; }
button:disabled, input:disabled { opacity: .4; cursor: default; }
#play { background: var(--accent); }
#stop { background: var(--stop); }
.tempo { grid-template-columns: 64px 1fr 64px; align-items: center; }
.tempo label { grid-column: 1 / -1; color: var(--muted); }
.tempo button { background: #3a3a3c; font-size: 1.75rem; }
#tempo { font: 600 2rem/1 ui-monospace, Menlo, monospace; text-align: center; width: 100%; min-height: 64px; border: 2px solid transparent; border-radius: 14px; background: var(--bg); color: var(--fg); }
#tempo[aria-invalid="true"] { border-color: var(--stop); }
.switch { display: flex; justify-content: space-between; align-items: center; min-height: 56px; }
.switch input { width: 56px; height: 32px; accent-color: var(--accent); }
`;

const SCRIPT = `
(function () {
  'use strict';
  var MIN = 20, MAX = 999;
  var key = new URLSearchParams(location.search).get('key') || '';
  var address = 'ws://' + location.host + '/phone?key=' + encodeURIComponent(key);
  var el = function (id) { return document.getElementById(id); };
  var state = { live: false, playing: null, tempo: null, metronome: null };
  var socket = null, open = false, everOpen = false, delay = 500, retry = null, stuck = null;
  var shownTempo = null;

  function render() {
    var usable = open && state.live;
    el('live').textContent = state.live ? 'Live connected' : 'Live not connected';
    el('live').classList.toggle('on', state.live);
    el('link').hidden = open;
    el('link').textContent = everOpen ? 'reconnecting\\u2026' : 'connecting\\u2026';
    el('transport').textContent = state.playing === null ? '' : (state.playing ? 'Playing' : 'Stopped');
    ['play', 'stop', 'down', 'up', 'tempo', 'metronome'].forEach(function (id) { el(id).disabled = !usable; });
    if (document.activeElement !== el('tempo')) {
      shownTempo = state.tempo;
      el('tempo').value = state.tempo === null ? '' : state.tempo.toFixed(1);
      el('tempo').removeAttribute('aria-invalid');
    }
    el('metronome').checked = state.metronome === true;
  }

  function send(message) {
    if (open) socket.send(JSON.stringify(message));
  }

  function schedule() {
    clearTimeout(retry);
    retry = setTimeout(connect, delay);
    delay = Math.min(delay * 2, 4000);
  }

  function connect() {
    clearTimeout(retry);
    if (socket) return;
    var s = new WebSocket(address);
    socket = s;
    // A connection attempt into a dead Wi-Fi can hang for a minute; give up
    // early and try again.
    stuck = setTimeout(function () { s.close(); }, 5000);
    s.onopen = function () {
      clearTimeout(stuck);
      open = true; everOpen = true; delay = 500;
      render();
    };
    s.onmessage = function (event) {
      var m;
      try { m = JSON.parse(event.data); } catch (e) { return; }
      if (!m || m.type !== 'state') return;
      state = { live: m.live === true, playing: m.playing, tempo: typeof m.tempo === 'number' ? m.tempo : null, metronome: m.metronome };
      render();
    };
    s.onclose = function () {
      clearTimeout(stuck);
      if (socket !== s) return;
      socket = null; open = false;
      state = { live: false, playing: null, tempo: null, metronome: null };
      render();
      schedule();
    };
  }

  function retryNow() {
    if (!socket) { delay = 500; connect(); }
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
  window.addEventListener('online', retryNow);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') retryNow();
  });

  render();
  connect();
})();
`;

const BODY = `<main>
<header><h1>Vesk Trundle</h1><span id="live" class="live" role="status">Live not connected</span></header>
<p id="link" class="link" role="status">connecting\u2026</p>
<section class="card transport" aria-label="Transport">
<p id="transport" aria-live="polite"></p>
<button id="play" type="button">Play</button>
<button id="stop" type="button">Stop</button>
</section>
<section class="card tempo" aria-label="Tempo">
<label for="tempo">Tempo (BPM)</label>
<button id="down" type="button" aria-label="Tempo down">\u2212</button>
<input id="tempo" type="text" inputmode="decimal" autocomplete="off" enterkeyhint="done" spellcheck="false">
<button id="up" type="button" aria-label="Tempo up">+</button>
</section>
<section class="card">
<label class="switch" for="metronome">Metronome <input id="metronome" type="checkbox" role="switch"></label>
</section>
</main>`;

const HTML = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="referrer" content="no-referrer">
<title>Vesk Trundle</title>
<style>${STYLE}</style>
</head>
<body>
${BODY}
<script>${SCRIPT}</script>
</body>
</html>
`;

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const SCRIPT_HASH = hash(SCRIPT);
const STYLE_HASH = hash(STYLE);

// host: the request's Host, already checked to be an IP literal or localhost.
// 'self' alone does not cover ws: in older WebKit, so the socket's own
// address is named as well.
function remotePageHeaders(host) {
  return {
    'Content-Security-Policy': [
      "default-src 'none'",
      `script-src ${SCRIPT_HASH}`,
      `style-src ${STYLE_HASH}`,
      `connect-src 'self' ws://${host}`,
      "base-uri 'none'",
      "form-action 'none'",
      "frame-ancestors 'none'",
    ].join('; '),
    'Referrer-Policy': 'no-referrer',
  };
}

module.exports = { REMOTE_PAGE: HTML, remotePageHeaders };

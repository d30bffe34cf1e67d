// Live's Session View: track headers (mute, solo, arm, stop), the scenes with
// their launch buttons, the clip grid, session record, stop all and undo.
// It is drawn whole from each `session` message and then changed cell by cell
// as `track`, `scene`, `clip` and `song` messages come. Names from Live are
// only ever text: textContent, never markup.
(function () {
  'use strict';
  var link = Vesk.link;
  var el = function (id) { return document.getElementById(id); };
  var COLOUR = /^#[0-9a-f]{6}$/;
  var STATES = ['stopped', 'playing', 'triggered', 'recording'];
  var set = null;
  var heads = [];   // per track: { box, name, mute, solo, arm, stop }
  var rows = [];    // per scene: its launch button
  var cells = [];   // [track][scene]: the slot's button

  function make(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(className, text, label) {
    var b = make('button', className, text);
    b.type = 'button';
    if (label) b.setAttribute('aria-label', label);
    return b;
  }

  // Dark text on light colours, light on dark, for names read from afar.
  function paint(node, colour) {
    if (!COLOUR.test(colour)) colour = '#3a3a3c';
    var n = parseInt(colour.slice(1), 16);
    var light = 0.299 * (n >> 16) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255) > 150;
    node.style.backgroundColor = colour;
    node.style.color = light ? '#000' : '#fff';
  }

  function showTrack(t) {
    var track = set.tracks[t], head = heads[t];
    head.name.textContent = track.name;
    paint(head.name, track.color);
    head.mute.setAttribute('aria-pressed', String(!track.mute));
    head.solo.setAttribute('aria-pressed', String(track.solo));
    head.arm.setAttribute('aria-pressed', String(track.arm));
    head.arm.hidden = !track.armable;
    head.stop.classList.toggle('waiting', track.fired === -2);
    head.mute.setAttribute('aria-label', 'Track ' + (t + 1) + ' active');
    head.solo.setAttribute('aria-label', 'Solo track ' + (t + 1));
    head.arm.setAttribute('aria-label', 'Arm track ' + (t + 1));
    head.stop.setAttribute('aria-label', 'Stop track ' + (t + 1));
  }

  function showScene(s) {
    var scene = set.scenes[s], b = rows[s];
    b.textContent = scene.name || String(s + 1);
    b.setAttribute('aria-label', 'Launch scene ' + (s + 1) + (scene.name ? ' ' + scene.name : ''));
    b.style.borderLeftColor = COLOUR.test(scene.color) ? scene.color : 'transparent';
  }

  function showClip(t, s) {
    var clip = set.clips[t][s], b = cells[t][s];
    STATES.forEach(function (state) { b.classList.remove(state); });
    b.classList.toggle('empty', clip === null);
    if (clip === null) {
      b.textContent = '';
      b.removeAttribute('style');
      b.setAttribute('aria-label', 'Empty slot, track ' + (t + 1) + ', scene ' + (s + 1));
      return;
    }
    b.textContent = clip.name;
    paint(b, clip.color);
    if (STATES.indexOf(clip.state) >= 0) b.classList.add(clip.state);
    b.setAttribute('aria-label', (clip.name || 'Clip') + ', ' + clip.state + ', track ' + (t + 1) + ', scene ' + (s + 1));
  }

  function showSong() {
    el('session-record').setAttribute('aria-pressed', String(set.record === true));
    showUndo();
  }

  function usable() {
    return link.isOpen() && link.state().live && set !== null;
  }

  // The grid whole: one column per track, one row per scene, the scenes'
  // buttons and the track headers kept in sight while it scrolls.
  function draw() {
    var grid = el('session-grid');
    grid.textContent = '';
    heads = []; rows = []; cells = [];
    el('session').hidden = set === null;
    if (set === null) return;
    grid.style.gridTemplateColumns = 'var(--scene-width) repeat(' + set.tracks.length + ', var(--clip-width))';
    var frag = document.createDocumentFragment();
    frag.appendChild(make('div', 'corner'));
    set.tracks.forEach(function (track, t) {
      var head = { box: make('div', 'head') };
      head.name = make('div', 'track-name');
      head.mute = button('mute', String(t + 1));
      head.solo = button('solo', 'S');
      head.arm = button('arm', '\u25CF');
      head.stop = button('stop-track', '\u25A0');
      [head.name, head.mute, head.solo, head.arm, head.stop].forEach(function (n) { head.box.appendChild(n); });
      head.box.dataset.track = t;
      heads.push(head);
      cells.push([]);
      frag.appendChild(head.box);
    });
    set.scenes.forEach(function (scene, s) {
      var launch = button('scene');
      launch.dataset.scene = s;
      rows.push(launch);
      frag.appendChild(launch);
      set.tracks.forEach(function (track, t) {
        var b = button('clip');
        b.dataset.track = t;
        b.dataset.scene = s;
        cells[t].push(b);
        frag.appendChild(b);
      });
    });
    grid.appendChild(frag);
    set.tracks.forEach(function (track, t) {
      showTrack(t);
      set.scenes.forEach(function (scene, s) { showClip(t, s); });
    });
    set.scenes.forEach(function (scene, s) { showScene(s); });
    showSong();
    enable();
  }

  function enable() {
    el('session').classList.toggle('off', !usable());
    showSongButtons();
  }

  function showSongButtons() {
    var on = usable();
    ['session-record', 'session-stop-all'].forEach(function (id) { el(id).disabled = !on; });
    showUndo();
  }

  function showUndo() {
    el('session-undo').disabled = !usable() || (set !== null && set.canUndo === false);
  }

  link.on('session', function (m) {
    set = Array.isArray(m.tracks) && Array.isArray(m.scenes) && Array.isArray(m.clips) ? m : null;
    draw();
  });
  link.on('track', function (m) {
    if (set === null || !(m.index >= 0 && m.index < set.tracks.length)) return;
    set.tracks[m.index] = m.track;
    showTrack(m.index);
  });
  link.on('scene', function (m) {
    if (set === null || !(m.index >= 0 && m.index < set.scenes.length)) return;
    set.scenes[m.index] = m.scene;
    showScene(m.index);
  });
  link.on('clip', function (m) {
    if (set === null || !(m.track >= 0 && m.track < set.tracks.length && m.scene >= 0 && m.scene < set.scenes.length)) return;
    set.clips[m.track][m.scene] = m.clip;
    showClip(m.track, m.scene);
  });
  link.on('song', function (m) {
    if (set === null) return;
    set.record = m.record;
    set.canUndo = m.canUndo;
    showSong();
  });
  link.watch(function () {
    // The link dropped or Live went: the set comes again whole when it is back.
    if (!link.isOpen() && set !== null) {
      set = null;
      draw();
    }
    enable();
  });

  // One listener for the whole grid: thousands of buttons, no closures each.
  el('session-grid').addEventListener('click', function (event) {
    var b = event.target.closest('button');
    if (!b || !usable()) return;
    var t = Number(b.closest('[data-track]') ? b.closest('[data-track]').dataset.track : NaN);
    if (b.classList.contains('scene')) return link.send({ type: 'fireScene', scene: Number(b.dataset.scene) });
    if (b.classList.contains('clip')) return link.send({ type: 'fireClip', track: t, scene: Number(b.dataset.scene) });
    if (!(t >= 0)) return;
    var track = set.tracks[t];
    if (b.classList.contains('stop-track')) link.send({ type: 'stopTrack', track: t });
    else if (b.classList.contains('mute')) link.send({ type: 'mute', track: t, on: !track.mute });
    else if (b.classList.contains('solo')) link.send({ type: 'solo', track: t, on: !track.solo });
    else if (b.classList.contains('arm')) link.send({ type: 'arm', track: t, on: !track.arm });
  });
  el('session-record').addEventListener('click', function () {
    if (usable()) link.send({ type: 'record', on: !(set.record === true) });
  });
  el('session-stop-all').addEventListener('click', function () {
    if (usable()) link.send({ type: 'stopAll' });
  });
  el('session-undo').addEventListener('click', function () {
    if (usable()) link.send({ type: 'undo' });
  });
  draw();
})();

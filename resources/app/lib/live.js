'use strict';

// Live as the remote script last reported it, and whether that report is
// recent enough to count: the script reports at least once a second, so a
// silence longer than the window means Live (or the script) has gone.

const protocol = require('./phone-protocol');
const { sessionReport } = require('./session-osc');
const { createSession } = require('./session');
const { positionFrom, createPosition } = require('./position');

// The script sends the whole session at most once a second; asking more
// often would only cost Live.
const SYNC_INTERVAL_MS = 1000;

// windowMs: how long a report counts. now: the clock, in milliseconds.
// onChange: called after anything that may change what phones are told,
// including Live going quiet, which no datagram announces.
// onSession(text): a message about the session for every phone.
// toScript(datagram): sends the script a request.
// onPosition(text): the song's position for every phone, at a bounded rate.
function createLive({ windowMs, now, onChange, onSession = () => {}, toScript = () => {}, onPosition = () => {} }) {
  let lastReport = null;
  // Live's song as the script last reported it; null until it has, and again
  // once Live has gone quiet, since by then it may be anything.
  let song = null;
  let timer = null;
  let stopped = false;
  const session = createSession();
  let lastSync = -Infinity;
  const position = createPosition({ now, send: (text) => { if (!stopped) onPosition(text); } });

  function isLive() {
    return lastReport !== null && now() - lastReport < windowMs;
  }

  function watch() {
    timer = null;
    if (stopped) return;
    if (isLive()) {
      timer = setTimeout(watch, windowMs - (now() - lastReport) + 1);
      return;
    }
    song = null;
    position.forget();
    if (session.forget()) onSession(session.text());
    onChange();
  }

  // A server started after the script, or one that lost a report, learns
  // the session again from the script itself. Called once the server listens
  // too, so that a Live already running is asked at once rather than at its
  // next heartbeat.
  function askForSession() {
    const t = now();
    if (session.needsSync() && t - lastSync >= SYNC_INTERVAL_MS) {
      lastSync = t;
      toScript(protocol.SYNC);
    }
  }

  function heard() {
    lastReport = now();
    if (!timer) timer = setTimeout(watch, windowMs + 1);
    askForSession();
  }

  // One datagram from a loopback peer; anything but a report is dropped.
  function report(datagram) {
    if (datagram.equals(protocol.LIVE_REPORT)) {
      heard();
      onChange();
      return;
    }
    const beats = positionFrom(datagram);
    if (beats !== null) {
      // Phones must hear that Live is back before its position, or they
      // would have nothing to count it against.
      const was = isLive();
      heard();
      if (!was) onChange();
      position.report(beats);
      return;
    }
    const part = sessionReport(datagram);
    if (part) {
      if (part.kind === 'song') position.setSignature(part.args[2], part.args[3]);
      const texts = session.report(part);
      heard();
      for (const text of texts) onSession(text);
      return;
    }
    const reported = protocol.stateFrom(datagram);
    if (!reported) return;
    heard();
    song = reported;
    onChange();
  }

  // The state message every phone is sent.
  function stateText() {
    return protocol.stateMessage(isLive(), isLive() ? song : null);
  }

  function stop() {
    stopped = true;
    if (timer) clearTimeout(timer);
    position.stop();
  }

  // The whole session as a phone is told it on connecting, or null while it
  // is not known.
  function sessionText() {
    return session.known() ? session.text() : null;
  }

  // Where the song is, for a phone that connects now; null while unknown.
  function positionText() {
    return isLive() ? position.text(song) : null;
  }

  return { report, isLive, stateText, sessionText, positionText, askForSession, stop };
}

module.exports = { createLive };

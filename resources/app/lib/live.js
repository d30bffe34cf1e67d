'use strict';

// Live as the remote script last reported it, and whether that report is
// recent enough to count: the script reports at least once a second, so a
// silence longer than the window means Live (or the script) has gone.

const protocol = require('./phone-protocol');

// windowMs: how long a report counts. now: the clock, in milliseconds.
// onChange: called after anything that may change what phones are told,
// including Live going quiet, which no datagram announces.
function createLive({ windowMs, now, onChange }) {
  let lastReport = null;
  // Live's song as the script last reported it; null until it has, and again
  // once Live has gone quiet, since by then it may be anything.
  let song = null;
  let timer = null;
  let stopped = false;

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
    onChange();
  }

  function heard() {
    lastReport = now();
    if (!timer) timer = setTimeout(watch, windowMs + 1);
  }

  // One datagram from a loopback peer; anything but a report is dropped.
  function report(datagram) {
    if (datagram.equals(protocol.LIVE_REPORT)) {
      heard();
      onChange();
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
  }

  return { report, isLive, stateText, stop };
}

module.exports = { createLive };

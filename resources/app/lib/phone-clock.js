'use strict';

// How late a phone's command is, from the phone's own clock. The phone's
// clock and ours differ by an unknown offset, and every message also spends
// some time on the way; the smallest (arrival - made) a phone has shown is
// that offset plus the quickest trip, so a command's arrival - made beyond it
// is how much longer than the quickest trip the command took.
//
// Only recent messages count: a phone's clock may be set back, and an old
// minimum would then make every later command look late. The estimate keeps
// the smallest difference of the span under way and of the span before it,
// so it forgets a difference after one to two spans.

const SPAN_MS = 5000;

const NO_CLOCK = Object.freeze({ since: null, current: Infinity, previous: Infinity });

// clock: what was learnt so far; madeAt: the phone's time in the message;
// heardAt: our time when it arrived. A new clock, the old one untouched.
function observe(clock, madeAt, heardAt, spanMs = SPAN_MS) {
  const difference = heardAt - madeAt;
  if (clock.since !== null && heardAt - clock.since < spanMs) {
    return { since: clock.since, current: Math.min(clock.current, difference), previous: clock.previous };
  }
  const previous = clock.since !== null && heardAt - clock.since < 2 * spanMs ? clock.current : Infinity;
  return { since: heardAt, current: difference, previous };
}

// The phone's offset plus its quickest trip, or null before any message.
function offset(clock) {
  const smallest = Math.min(clock.current, clock.previous);
  return smallest === Infinity ? null : smallest;
}

// A timed command as it arrives: the clock with it counted, how long beyond
// the quickest trip it took, and whether that is too long to act on.
function judge(clock, madeAt, heardAt, lateMs, spanMs = SPAN_MS) {
  const next = observe(clock, madeAt, heardAt, spanMs);
  const delay = heardAt - madeAt - offset(next);
  return { clock: next, delay, late: delay > lateMs };
}

module.exports = { NO_CLOCK, observe, offset, judge };

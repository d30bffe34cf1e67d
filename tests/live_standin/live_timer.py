"""Live's `Live.Base.Timer` and the main-thread loop that runs it.

Live runs its timers from its own main loop, which turns near 97 times a
second: a timer asking for 10 ms sees gaps of about 10.3 ms (22 ms at worst
on a busy Live), and one asking for 1 ms still gets one call per pass. The
display update (`update_display`) comes on the pass every 100 ms. A callback
that raises stops its timer for good, as Live's does.
"""

import sys
import types

# One pass of Live's main loop.
PASS = 0.0103
DISPLAY_TICK = 0.1


class Timer(object):
    """Live.Base.Timer(callback=..., interval=<ms>, repeat=True), started
    with start() and stopped with stop()."""

    # Every timer running now, in the order they were started.
    running_timers = []

    def __init__(self, callback=None, interval=1, repeat=False, start=False):
        if not callable(callback):
            raise TypeError("Timer needs a callback")
        self._callback = callback
        self._interval = max(0, int(interval)) / 1000.0
        self._repeat = bool(repeat)
        self._due = None
        self.calls = 0
        if start:
            self.start()

    @property
    def running(self):
        return self in Timer.running_timers

    def start(self):
        if not self.running:
            Timer.running_timers.append(self)
        self._due = None

    def restart(self):
        self.start()

    def stop(self):
        if self.running:
            Timer.running_timers.remove(self)

    def _fire_if_due(self, now):
        # A timer just started fires on the next pass.
        if self._due is not None and now < self._due:
            return
        self._due = now + self._interval
        if not self._repeat:
            self.stop()
        self.calls += 1
        try:
            self._callback()
        except Exception as error:
            self.stop()
            sys.stderr.write("live_standin: a timer's callback raised %r; the timer is stopped\n" % error)


def run_timers(now):
    """One pass of Live's loop over its timers, at time `now` (seconds)."""
    for timer in list(Timer.running_timers):
        if timer.running:
            timer._fire_if_due(now)


def live_modules(timer=True):
    """What `import Live` finds: Live.Base.Timer, unless `timer` is False (a
    Live without one)."""
    live = types.ModuleType("Live")
    live.__path__ = []
    base = types.ModuleType("Live.Base")
    if timer:
        base.Timer = Timer
    live.Base = base
    return {"Live": live, "Live.Base": base}

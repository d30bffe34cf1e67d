#!/usr/bin/env python3
"""A small stand-in for Ableton Live that hosts the shipped VeskTrundle
Control Surface, for end-to-end tests and the bench.

    live_standin.py BUNDLE_RESOURCES_DIR

It loads <dir>/VeskTrundle the way Live does: `_Framework.ControlSurface`
importable, `create_instance(c_instance)`, then `update_display` every 100 ms
on the main thread, where the Song's listeners fire too. The Song starts
stopped at 120 bpm with the metronome off.

stdout, one JSON object a line: {"ready":true} once the surface runs, then
{"playing":bool,"tempo":number,"metronome":bool} after every change of the
Song, whoever made it.
stdin, one JSON object a line, a user working Live:
{"set":"playing"|"metronome","value":bool} or {"set":"tempo","value":number}.
A line that is not one of these is reported on stderr and skipped.
It ends, disconnecting the surface, on EOF of stdin or on SIGTERM.
"""

import json
import queue
import signal
import sys
import threading
import time
import types
from pathlib import Path

TICK = 0.1
MIN_TEMPO = 20.0
MAX_TEMPO = 999.0


def _tempo(value):
    value = float(value)
    if not MIN_TEMPO <= value <= MAX_TEMPO:
        raise ValueError("tempo out of range: %r" % value)
    return value


def _song_value(name, convert):
    """A property of the Song's that sets through `convert`, telling its
    listeners when the value changes."""
    return property(lambda song: song._values[name],
                    lambda song, value: song._set(name, convert(value)))


def _song_listeners(name):
    """add_<name>_listener and remove_<name>_listener."""
    def add(song, listener):
        song._listeners[name].append(listener)

    def remove(song, listener):
        song._listeners[name].remove(listener)
    return add, remove


class Song(object):
    """The part of Live's Song a transport remote uses. A listener fires only
    when its value really changes, on the thread that changed it, as in Live."""

    def __init__(self):
        self._values = {"is_playing": False, "tempo": 120.0, "metronome": False}
        self._listeners = {name: [] for name in self._values}

    is_playing = _song_value("is_playing", bool)
    tempo = _song_value("tempo", _tempo)
    metronome = _song_value("metronome", bool)

    add_is_playing_listener, remove_is_playing_listener = _song_listeners("is_playing")
    add_tempo_listener, remove_tempo_listener = _song_listeners("tempo")
    add_metronome_listener, remove_metronome_listener = _song_listeners("metronome")

    def start_playing(self):
        self._set("is_playing", True)

    def stop_playing(self):
        self._set("is_playing", False)

    def listener_counts(self):
        return {name: len(listeners) for name, listeners in self._listeners.items()}

    def state(self):
        return {"playing": self.is_playing, "tempo": self.tempo, "metronome": self.metronome}

    def _set(self, name, value):
        if self._values[name] == value:
            return
        self._values[name] = value
        for listener in list(self._listeners[name]):
            listener()


class ControlSurface(object):
    """Stands in for _Framework.ControlSurface.ControlSurface: the basics a
    surface gets from Live, with what it logs kept in `logged`."""

    def __init__(self, c_instance):
        self.c_instance = c_instance
        self.display_updates = 0
        self.disconnected = False
        self.logged = []
        self.shown = []
        self._scheduled = []

    def song(self):
        return self.c_instance.song()

    def update_display(self):
        self.display_updates += 1
        due = [entry for entry in self._scheduled if entry[0] <= self.display_updates]
        self._scheduled = [entry for entry in self._scheduled if entry[0] > self.display_updates]
        for _, callback, parameter in due:
            callback() if parameter is None else callback(parameter)

    def disconnect(self):
        self.disconnected = True

    def log_message(self, *message):
        self.logged.append(" ".join(str(part) for part in message))

    def show_message(self, message):
        self.shown.append(message)

    def schedule_message(self, delay_in_ticks, callback, parameter=None):
        """Runs callback on the display update delay_in_ticks from now."""
        self._scheduled.append((self.display_updates + max(1, delay_in_ticks), callback, parameter))


class CInstance(object):
    def __init__(self, song=None):
        self._song = song

    def song(self):
        return self._song


def framework_modules():
    """What `from _Framework.ControlSurface import ControlSurface` finds."""
    framework = types.ModuleType("_Framework")
    framework.__path__ = []
    control_surface = types.ModuleType("_Framework.ControlSurface")
    control_surface.ControlSurface = ControlSurface
    framework.ControlSurface = control_surface
    return {"_Framework": framework, "_Framework.ControlSurface": control_surface}


def user_change(line):
    """The Song change a stdin line asks for, as (property, value), or None."""
    try:
        request = json.loads(line)
    except ValueError:
        return None
    if not isinstance(request, dict) or set(request) != {"set", "value"}:
        return None
    name, value = request["set"], request["value"]
    if name in ("playing", "metronome") and isinstance(value, bool):
        return ("is_playing" if name == "playing" else name, value)
    if name == "tempo" and isinstance(value, (int, float)) and not isinstance(value, bool) \
            and MIN_TEMPO <= value <= MAX_TEMPO:
        return ("tempo", float(value))
    return None


def _print_line(message):
    sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def _read_stdin(requests):
    for line in sys.stdin:
        requests.put(line)
    requests.put(None)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: live_standin.py BUNDLE_RESOURCES_DIR\n")
        return 2
    # The hosted folder is often a built bundle: leave no bytecode in it.
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(Path(argv[1]).resolve()))
    sys.modules.update(framework_modules())
    import VeskTrundle

    song = Song()
    for name in ("is_playing", "tempo", "metronome"):
        getattr(song, "add_%s_listener" % name)(lambda: _print_line(song.state()))
    surface = VeskTrundle.create_instance(CInstance(song))

    requests = queue.Queue()
    # The handler only raises a flag: the loop looks at it at least every tick.
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda signum, frame: stopping.set())
    threading.Thread(target=_read_stdin, args=(requests,), daemon=True).start()
    _print_line({"ready": True})

    reported = 0
    next_tick = time.monotonic()
    while not stopping.is_set():
        try:
            line = requests.get(timeout=max(0.0, next_tick - time.monotonic()))
        except queue.Empty:
            surface.update_display()
            next_tick += TICK
            # A tick that ran late is not made up with a burst.
            next_tick = max(next_tick, time.monotonic())
            for message in surface.logged[reported:]:
                sys.stderr.write("surface: %s\n" % message)
            reported = len(surface.logged)
            continue
        if line is None:
            break
        change = user_change(line)
        if change is None:
            sys.stderr.write("live_standin: ignored %r\n" % line)
        else:
            setattr(song, change[0], change[1])
    surface.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""A small stand-in for Ableton Live that hosts the shipped VeskTrundle
Control Surface, for end-to-end tests and the bench.

    live_standin.py [--no-timer] BUNDLE_RESOURCES_DIR [SESSION]

It loads <dir>/VeskTrundle the way Live does: `_Framework.ControlSurface`
and `Live.Base.Timer` importable, `create_instance(c_instance)`, then on the
main thread Live's loop (live_timer.py): timers about every 10 ms and
`update_display` every 100 ms, where the Song's listeners fire too. The Song
(live_song.py says what it models and what not) starts stopped at 120 bpm
with the metronome off and, unless SESSION (a JSON session description, see
live_song.build_song) says otherwise, no tracks or scenes. --no-timer: a Live
without Live.Base.Timer, for comparing the script's display-tick fallback.

stdout, one JSON object a line: {"ready":true} once the surface runs, then
{"playing":bool,"tempo":number,"metronome":bool} after every change of the
transport, and {"change":"song"|"track"|"scene"|"slot"|"clip", "track":t,
"scene":s, <property>:value} after every other change of the session
(tracks and scenes as their counts; the song's position is not printed),
whoever made it.
stdin, one JSON object a line, a user working Live:
  {"set":"playing"|"metronome"|"session_record","value":bool}
  {"set":"tempo","value":number}
  {"set":"mute"|"solo"|"arm","track":t,"value":bool}
  {"set":"name","track":t,"value":text} (or "scene":s, or both for a clip)
  {"fire":{"track":t,"scene":s}} or {"fire":{"scene":s}}
  {"add":"track"|"scene","index":i} and {"delete":"track"|"scene","index":i}
  {"session":SESSION}, a new set opened
A line that is not one of these, or that Live would refuse, is reported on
stderr and skipped. It ends, disconnecting the surface, on EOF of stdin or on
SIGTERM.
"""

import json
import queue
import signal
import sys
import threading
import time
import types
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from live_song import MAX_TEMPO, MIN_TEMPO, Clip, ClipSlot, Scene, Song, Track, build_song  # noqa: E402
from live_timer import DISPLAY_TICK, PASS, live_modules, run_timers  # noqa: E402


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


def framework_modules(timer=True):
    """What `from _Framework.ControlSurface import ControlSurface` and
    `import Live` find."""
    framework = types.ModuleType("_Framework")
    framework.__path__ = []
    control_surface = types.ModuleType("_Framework.ControlSurface")
    control_surface.ControlSurface = ControlSurface
    framework.ControlSurface = control_surface
    modules = {"_Framework": framework, "_Framework.ControlSurface": control_surface}
    modules.update(live_modules(timer))
    return modules


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _index(request, key):
    value = request.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ValueError("%s must be an index" % key)
    return value


def user_action(line):
    """What a stdin line asks of the song, as a function of the song that
    raises when Live would refuse it; None when the line is not a request."""
    try:
        request = json.loads(line)
    except ValueError:
        return None
    if not isinstance(request, dict) or not request:
        return None
    keys = set(request)
    try:
        if "set" in keys:
            return _setting(request, keys)
        if keys == {"fire"} and isinstance(request["fire"], dict):
            where = request["fire"]
            if set(where) == {"scene"}:
                scene = _index(where, "scene")
                return lambda song: song.scenes[scene].fire()
            if set(where) == {"track", "scene"}:
                track, scene = _index(where, "track"), _index(where, "scene")
                return lambda song: song.tracks[track].clip_slots[scene].fire()
        if keys in ({"add"}, {"add", "index"}) and request["add"] in ("track", "scene"):
            index = _index(request, "index") if "index" in keys else -1
            if request["add"] == "track":
                return lambda song: song.create_audio_track(index, "New Track")
            return lambda song: song.create_scene(index, "New Scene")
        if keys == {"delete", "index"} and request["delete"] in ("track", "scene"):
            index = _index(request, "index")
            if request["delete"] == "track":
                return lambda song: song.delete_track(index)
            return lambda song: song.delete_scene(index)
        if keys == {"session"}:
            # build_song checks it in full before it touches the song.
            return lambda song: build_song(request["session"], song)
    except (ValueError, TypeError):
        return None
    return None


def _setting(request, keys):
    name, value = request["set"], request.get("value")
    if keys == {"set", "value"}:
        if name in ("playing", "metronome", "session_record") and isinstance(value, bool):
            attribute = "is_playing" if name == "playing" else name
            return lambda song: setattr(song, attribute, value)
        if name == "tempo" and _is_number(value) and MIN_TEMPO <= value <= MAX_TEMPO:
            return lambda song: setattr(song, "tempo", float(value))
        return None
    if name in ("mute", "solo", "arm") and keys == {"set", "track", "value"} and isinstance(value, bool):
        track = _index(request, "track")
        return lambda song: setattr(song.tracks[track], name, value)
    if name == "name" and isinstance(value, str) and keys - {"track", "scene"} == {"set", "value"}:
        if keys == {"set", "value", "track"}:
            track = _index(request, "track")
            return lambda song: setattr(song.tracks[track], "name", value)
        if keys == {"set", "value", "scene"}:
            scene = _index(request, "scene")
            return lambda song: setattr(song.scenes[scene], "name", value)
        track, scene = _index(request, "track"), _index(request, "scene")
        return lambda song: setattr(song.tracks[track].clip_slots[scene].clip, "name", value)
    return None


def change_line(song, obj, name, value):
    """The line printed for a change of obj's property, or None for one not
    printed. The object is looked up as it is now, so an index is current."""
    if name == "current_song_time":
        return None
    if isinstance(obj, Song):
        if name in ("is_playing", "tempo", "metronome"):
            return song.state()
        if name in ("tracks", "scenes"):
            return {"change": "song", name: len(value)}
        return {"change": "song", name: value}
    if name == "clip_slots":
        return None
    where = _place(song, obj)
    if where is None:
        return None  # an object already gone from the set
    line = {"change": where[0]}
    line.update(where[1])
    line[name] = value
    return line


def _place(song, obj):
    if isinstance(obj, Track):
        return ("track", {"track": song.tracks.index(obj)}) if obj in song.tracks else None
    if isinstance(obj, Scene):
        return ("scene", {"scene": song.scenes.index(obj)}) if obj in song.scenes else None
    slot = obj.slot if isinstance(obj, Clip) else obj
    if not isinstance(slot, ClipSlot) or slot._track not in song.tracks or slot not in slot._track.clip_slots:
        return None
    kind = "clip" if isinstance(obj, Clip) else "slot"
    return (kind, {"track": song.tracks.index(slot._track), "scene": slot.index()})


def _print_line(message):
    sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def _read_stdin(requests):
    for line in sys.stdin:
        requests.put(line)
    requests.put(None)


def main(argv):
    timer = "--no-timer" not in argv[1:2]
    argv = [argv[0]] + argv[1 if timer else 2:]
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: live_standin.py [--no-timer] BUNDLE_RESOURCES_DIR [SESSION]\n")
        return 2
    try:
        song = build_song(json.loads(argv[2])) if len(argv) == 3 else Song()
    except ValueError as error:
        sys.stderr.write("live_standin: not a session: %s\n" % error)
        return 2
    # The hosted folder is often a built bundle: leave no bytecode in it.
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(Path(argv[1]).resolve()))
    sys.modules.update(framework_modules(timer))
    import VeskTrundle

    def observe(obj, name, value):
        line = change_line(song, obj, name, value)
        if line is not None:
            _print_line(line)
    song._ledger.observer = observe
    surface = VeskTrundle.create_instance(CInstance(song))

    requests = queue.Queue()
    # The handler only raises a flag: the loop looks at it at least every pass.
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda signum, frame: stopping.set())
    threading.Thread(target=_read_stdin, args=(requests,), daemon=True).start()
    _print_line({"ready": True})

    reported = 0
    last_pass = time.monotonic()
    next_pass = last_pass
    next_tick = last_pass + DISPLAY_TICK
    while not stopping.is_set():
        try:
            line = requests.get(timeout=max(0.0, next_pass - time.monotonic()))
        except queue.Empty:
            now = time.monotonic()
            song.advance(now - last_pass)
            last_pass = now
            run_timers(now)
            if now >= next_tick:
                surface.update_display()
                # A tick that ran late is not made up with a burst.
                next_tick = max(next_tick + DISPLAY_TICK, now)
                for message in surface.logged[reported:]:
                    sys.stderr.write("surface: %s\n" % message)
                reported = len(surface.logged)
            next_pass = max(next_pass + PASS, time.monotonic())
            continue
        if line is None:
            break
        action = user_action(line)
        try:
            if action is None:
                raise ValueError("not a request")
            action(song)
        except (ValueError, TypeError, IndexError, AttributeError, RuntimeError) as error:
            sys.stderr.write("live_standin: ignored %r: %s\n" % (line, error))
    surface.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

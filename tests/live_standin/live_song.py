"""Live's Song as far as the remote script relies on it: the transport, the
Session View's tracks, scenes, clip slots and clips, with Live's listener
semantics and clip launches quantised to the next bar.

Modelled: every listenable property the script uses fires its listeners only
on a real change, on the thread that made it; adding a listener twice or
removing one that is not there raises, as in Live. A launched clip slot is
triggered (`is_triggered`, the track's `fired_slot_index`) until the next bar
at the current tempo and 4/4-style `signature_numerator`, then plays
(`playing_status` 1, `playing_slot_index`) and the track's previous clip
stops; firing an empty slot records on an armed track and stops the track's
clips otherwise; stopping is quantised the same way; stopping the transport
stops every clip at once. Group tracks have slots but never clips and cannot
be armed. `undo()` takes back the last mute, solo, arm or session record
change.

Not modelled: return and master tracks, devices, arrangement, follow actions,
launch modes and per-clip quantisation, legato, overdub, clip length (a clip
plays until stopped), tempo automation, and Live's objects going stale after
deletion (a deleted object here keeps answering).
"""

MIN_TEMPO = 20.0
MAX_TEMPO = 999.0

# ClipSlot.playing_status
STOPPED, PLAYING, RECORDING = 0, 1, 2
# Track.fired_slot_index for a triggered stop, and "nothing" for both indices.
NONE = -1
STOP_FIRED = -2


def _tempo(value):
    value = float(value)
    if not MIN_TEMPO <= value <= MAX_TEMPO:
        raise ValueError("tempo out of range: %r" % value)
    return value


class Ledger(list):
    """Every object a song made, and who hears of every change (not a
    listener of Live's: the stand-in's own printing)."""

    observer = None


class Listenable(object):
    """Properties with Live's add_/remove_/_has_listener trio. Every object
    registers with its song's ledger, so that the listeners left on objects
    already deleted from the song still count."""

    LISTENABLE = {}  # name -> convert, per class

    def __init__(self, ledger, values):
        self._values = dict(values)
        self._listeners = {name: [] for name in self.LISTENABLE}
        self._ledger = ledger
        ledger.append(self)

    def _set(self, name, value):
        if self._values[name] == value:
            return
        self._values[name] = value
        if self._ledger.observer is not None:
            self._ledger.observer(self, name, value)
        for listener in list(self._listeners[name]):
            listener()

    def listener_counts(self):
        return {name: len(listeners) for name, listeners in self._listeners.items()}


def _listenable(cls):
    """Adds the property and its three listener methods for every name in
    cls.LISTENABLE; a convert of None makes the property read-only."""
    for name, convert in cls.LISTENABLE.items():
        def getter(obj, name=name):
            return obj._values[name]
        if convert is None:
            setattr(cls, name, property(getter))
        else:
            def setter(obj, value, name=name, convert=convert):
                obj._assign(name, convert(value))
            setattr(cls, name, property(getter, setter))

        def add(obj, listener, name=name):
            if listener in obj._listeners[name]:
                raise RuntimeError("Listener already connected")
            obj._listeners[name].append(listener)

        def remove(obj, listener, name=name):
            if listener not in obj._listeners[name]:
                raise RuntimeError("Listener not connected")
            obj._listeners[name].remove(listener)

        def has(obj, listener, name=name):
            return listener in obj._listeners[name]
        setattr(cls, "add_%s_listener" % name, add)
        setattr(cls, "remove_%s_listener" % name, remove)
        setattr(cls, "%s_has_listener" % name, has)
    return cls


@_listenable
class Clip(Listenable):
    LISTENABLE = {"name": str, "color": int}

    def __init__(self, ledger, name="", color=0):
        super().__init__(ledger, {"name": name, "color": color})
        self.slot = None

    def _assign(self, name, value):
        self._set(name, value)


@_listenable
class ClipSlot(Listenable):
    LISTENABLE = {"has_clip": None, "is_triggered": None, "playing_status": None}

    def __init__(self, ledger, track, clip=None):
        super().__init__(ledger, {"has_clip": clip is not None, "is_triggered": False,
                                  "playing_status": STOPPED})
        self._track = track
        self.clip = clip
        if clip is not None:
            clip.slot = self

    @property
    def is_playing(self):
        return self.playing_status != STOPPED

    @property
    def is_recording(self):
        return self.playing_status == RECORDING

    @property
    def is_group_slot(self):
        return self._track.is_foldable

    def fire(self):
        self._track._fire(self)

    def stop(self):
        if self.is_playing:
            self._track._song._at_next_bar(self._track, STOP_FIRED)
            self._set("is_triggered", True)

    def set_clip(self, clip):
        """A user putting a clip into the slot, or taking it out (None)."""
        if clip is None and self.is_playing:
            self._track._stop_now()
        self.clip = clip
        if clip is not None:
            clip.slot = self
        self._set("has_clip", clip is not None)

    def index(self):
        return self._track.clip_slots.index(self)


@_listenable
class Track(Listenable):
    LISTENABLE = {"name": str, "color": int, "mute": bool, "solo": bool, "arm": bool,
                  "clip_slots": None, "playing_slot_index": None, "fired_slot_index": None}
    UNDOABLE = ("mute", "solo", "arm")

    def __init__(self, song, name="", color=0, can_be_armed=True, is_foldable=False):
        super().__init__(song._ledger, {"name": name, "color": color, "mute": False, "solo": False,
                                        "arm": False, "clip_slots": (), "playing_slot_index": NONE,
                                        "fired_slot_index": NONE})
        self._song = song
        self.can_be_armed = can_be_armed and not is_foldable
        self.is_foldable = is_foldable

    def _assign(self, name, value):
        if name == "arm" and not self.can_be_armed:
            raise RuntimeError("Track cannot be armed")
        if name in self.UNDOABLE:
            self._song._undoable(self, name, value)
        else:
            self._set(name, value)

    def stop_all_clips(self):
        if self.playing_slot_index >= 0:
            self._song._at_next_bar(self, STOP_FIRED)
        elif self.fired_slot_index >= 0:
            self._song._cancel(self)

    def _fire(self, slot):
        if slot.has_clip or (self.arm and not self.is_foldable):
            self._song._at_next_bar(self, slot)
        else:
            # An empty slot's button is the track's stop button.
            self.stop_all_clips()

    def _launch(self, slot):
        """The bar has come: slot (or STOP_FIRED) takes over the track."""
        if slot is STOP_FIRED:
            self._stop_now()
            return
        for other in self.clip_slots:
            if other is not slot:
                other._set("is_triggered", False)
                other._set("playing_status", STOPPED)
        if not slot.has_clip:
            slot.set_clip(Clip(self._ledger, "", self.color))
            slot._set("playing_status", RECORDING)
        else:
            slot._set("playing_status", PLAYING)
        slot._set("is_triggered", False)
        self._set("fired_slot_index", NONE)
        self._set("playing_slot_index", slot.index())

    def _stop_now(self):
        for slot in self.clip_slots:
            slot._set("is_triggered", False)
            slot._set("playing_status", STOPPED)
        self._set("fired_slot_index", NONE)
        self._set("playing_slot_index", NONE)


@_listenable
class Scene(Listenable):
    LISTENABLE = {"name": str, "color": int}

    def __init__(self, song, name="", color=0):
        super().__init__(song._ledger, {"name": name, "color": color})
        self._song = song

    def _assign(self, name, value):
        self._set(name, value)

    def fire(self):
        index = self._song.scenes.index(self)
        for track in self._song.tracks:
            track.clip_slots[index].fire()


@_listenable
class Song(Listenable):
    """A listener fires only when its value really changes, on the thread
    that changed it, as in Live."""

    LISTENABLE = {"is_playing": bool, "tempo": _tempo, "metronome": bool, "session_record": bool,
                  "record_mode": bool, "current_song_time": float, "signature_numerator": int,
                  "signature_denominator": int, "tracks": None, "scenes": None}
    UNDOABLE = ("session_record",)

    def __init__(self):
        super().__init__(Ledger(), {
            "is_playing": False, "tempo": 120.0, "metronome": False, "session_record": False,
            "record_mode": False, "current_song_time": 0.0, "signature_numerator": 4,
            "signature_denominator": 4, "tracks": (), "scenes": ()})
        # (track, slot or STOP_FIRED) launches waiting for the next bar, in order.
        self._pending = []
        # The transport was started by a launch: the first bar is the next pass.
        self._started = False
        self._undo = []

    # Live's Song API.

    def start_playing(self):
        self._set("is_playing", True)

    def stop_playing(self):
        self._set("is_playing", False)
        self._pending = []
        self._started = False
        for track in self.tracks:
            track._stop_now()

    def stop_all_clips(self):
        for track in self.tracks:
            track.stop_all_clips()

    @property
    def can_undo(self):
        return bool(self._undo)

    def undo(self):
        if self._undo:
            owner, name, value = self._undo.pop()
            owner._set(name, value)

    def create_audio_track(self, index=-1, name="", color=0, can_be_armed=True, is_foldable=False):
        track = Track(self, name, color, can_be_armed, is_foldable)
        track._set("clip_slots", tuple(ClipSlot(self._ledger, track) for _ in self.scenes))
        self._set("tracks", _insert(self.tracks, index, track))
        return track

    def delete_track(self, index):
        track = self.tracks[index]
        track._stop_now()
        self._pending = [entry for entry in self._pending if entry[0] is not track]
        self._set("tracks", self.tracks[:index] + self.tracks[index + 1:])

    def create_scene(self, index=-1, name="", color=0):
        scene = Scene(self, name, color)
        scenes = _insert(self.scenes, index, scene)
        at = scenes.index(scene)
        for track in self.tracks:
            slot = ClipSlot(self._ledger, track)
            track._set("clip_slots", track.clip_slots[:at] + (slot,) + track.clip_slots[at:])
        self._set("scenes", scenes)
        return scene

    def delete_scene(self, index):
        for track in self.tracks:
            if track.clip_slots[index].is_playing or track.fired_slot_index == index:
                track._stop_now()
            track._set("clip_slots", track.clip_slots[:index] + track.clip_slots[index + 1:])
        self._set("scenes", self.scenes[:index] + self.scenes[index + 1:])

    # The stand-in's own.

    def _assign(self, name, value):
        if name in self.UNDOABLE:
            self._undoable(self, name, value)
        else:
            self._set(name, value)

    def _undoable(self, owner, name, value):
        before = owner._values[name]
        if before != value:
            self._undo.append((owner, name, before))
            owner._set(name, value)

    def listener_total(self):
        """Every listener on every object this song ever made."""
        return sum(sum(obj.listener_counts().values()) for obj in self._ledger)

    def state(self):
        return {"playing": self.is_playing, "tempo": self.tempo, "metronome": self.metronome}

    def bar_beats(self):
        return self.signature_numerator * 4.0 / self.signature_denominator

    def advance(self, seconds):
        """The song's clock moving on by `seconds` of real time: launches
        whose bar has come happen now, in the order they were asked."""
        if not self.is_playing:
            return
        if self._started:
            self._started = False
            self._launch_pending()
        before = self.current_song_time
        self._set("current_song_time", before + seconds * self.tempo / 60.0)
        if self._pending and _bar_of(self.current_song_time, self.bar_beats()) > _bar_of(before, self.bar_beats()):
            self._launch_pending()

    def _at_next_bar(self, track, slot):
        self._pending = [entry for entry in self._pending if entry[0] is not track]
        self._pending.append((track, slot))
        if slot is STOP_FIRED:
            track._set("fired_slot_index", STOP_FIRED)
            if 0 <= track.playing_slot_index < len(track.clip_slots):
                track.clip_slots[track.playing_slot_index]._set("is_triggered", True)
        else:
            for other in track.clip_slots:
                if other is not slot and not other.is_playing:
                    other._set("is_triggered", False)
            slot._set("is_triggered", True)
            track._set("fired_slot_index", slot.index())
        if not self.is_playing:
            # Live starts the transport for a launch: every slot fired before
            # the song moves on starts with its first bar.
            self._set("current_song_time", 0.0)
            self._set("is_playing", True)
            self._started = True

    def _cancel(self, track):
        self._pending = [entry for entry in self._pending if entry[0] is not track]
        for slot in track.clip_slots:
            if not slot.is_playing:
                slot._set("is_triggered", False)
        track._set("fired_slot_index", NONE)

    def _launch_pending(self):
        pending, self._pending = self._pending, []
        for track, slot in pending:
            track._launch(slot)


def _bar_of(beats, bar):
    return int(beats // bar)


def _insert(items, index, item):
    if index < 0 or index > len(items):
        index = len(items)
    return items[:index] + (item,) + items[index:]


def build_song(description, song=None):
    """A song from its description (a dict, as JSON gives it):

        {"tempo": 120, "scenes": ["Intro", {"name": "Drop", "color": 255}],
         "tracks": [{"name": "Drums", "color": 16711680, "armable": true,
                     "group": false, "clips": ["Beat", null, {"name": "Fill", "color": 0}]}],
         "grid": [64, 64]}

    "grid": [tracks, scenes] adds that many tracks and scenes with a clip in
    every slot. Into `song`, emptied first, as Live opens a set; raises
    ValueError on anything else, with the song left as it was."""
    if not isinstance(description, dict) or not set(description) <= {"tempo", "scenes", "tracks", "grid"}:
        raise ValueError("a session is an object of tempo, scenes, tracks, grid")
    if song is not None:
        build_song(description)  # checked in full on a song of its own first
        song.stop_playing()
        while song.tracks:
            song.delete_track(len(song.tracks) - 1)
        while song.scenes:
            song.delete_scene(len(song.scenes) - 1)
    else:
        song = Song()
    if "tempo" in description:
        song.tempo = description["tempo"]
    scenes = list(description.get("scenes", []))
    tracks = list(description.get("tracks", []))
    if "grid" in description:
        grid = description["grid"]
        if not (isinstance(grid, list) and len(grid) == 2 and all(isinstance(n, int) and 0 <= n <= 1024 for n in grid)):
            raise ValueError("grid is [tracks, scenes]")
        start = len(scenes)
        scenes += ["Scene %d" % (start + i + 1) for i in range(grid[1])]
        tracks += [{"name": "Track %d" % (len(tracks) + t + 1), "color": _palette(t),
                    "clips": ["Clip %d.%d" % (t + 1, s + 1) for s in range(len(scenes))]}
                   for t in range(grid[0])]
    for scene in scenes:
        name, color = _named(scene)
        song.create_scene(-1, name, color)
    for described in tracks:
        if not isinstance(described, dict) or not set(described) <= {"name", "color", "armable", "group", "clips"}:
            raise ValueError("a track is an object of name, color, armable, group, clips")
        track = song.create_audio_track(-1, str(described.get("name", "")), int(described.get("color", 0)),
                                        bool(described.get("armable", True)), bool(described.get("group", False)))
        clips = described.get("clips", [])
        if len(clips) > len(song.scenes) or (clips and track.is_foldable and any(clips)):
            raise ValueError("more clips than scenes, or clips on a group track")
        for slot, clip in zip(track.clip_slots, clips):
            if clip is not None:
                name, color = _named(clip, track.color)
                slot.set_clip(Clip(song._ledger, name, color))
    return song


def _named(described, color=0):
    if isinstance(described, str):
        return described, color
    if isinstance(described, dict) and set(described) <= {"name", "color"}:
        return str(described.get("name", "")), int(described.get("color", color))
    raise ValueError("a scene or clip is a name or an object of name and color")


def _palette(i):
    colours = (0xFF3A34, 0xF7A400, 0xEFE600, 0x3DC300, 0x00BFAF, 0x1A8FFF, 0x8800FF, 0xFF39D4)
    return colours[i % len(colours)]


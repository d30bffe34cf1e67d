"""Live's Session View as the server sees it, kept current through Live's
listeners alone.

Every change is sent the moment Live reports it, one datagram each. When the
set's shape changes (tracks, scenes or a track's slots come or go), every
listener is taken off, the new set's are put on and the whole session goes
out again between /vesk/begin and /vesk/end: set-wide changes come in bursts
(opening a set, deleting a scene), so that is done once, on the next pass,
and nothing is reported in between from indices that may have moved.

The whole session goes out over several passes, DUMP_BYTES at a time, so
that a large set neither stalls Live nor overflows the server's receive
buffer; each part is read from Live only when it is sent, so it is never
older than the changes sent before it.

Runs on Live's main thread only. A call into Live that fails leaves out what
it would have read; a listener must never raise into Live.
"""

from collections import deque

from . import osc
from .listeners import add_listener

# Per pass of the timer (about 10 ms): some 3 MB a second at most, and a
# fraction of the smallest receive buffer a server may have (Linux's 208 kB).
DUMP_BYTES = 32 * 1024

SONG_PROPERTIES = ("session_record", "signature_numerator", "signature_denominator", "record_mode")
SHAPE_PROPERTIES = ("tracks", "scenes")
TRACK_PROPERTIES = ("name", "color", "mute", "solo", "playing_slot_index", "fired_slot_index")
SCENE_PROPERTIES = ("name", "color")
SLOT_PROPERTIES = ("has_clip", "is_triggered", "playing_status")
CLIP_PROPERTIES = ("name", "color")


class SessionWatch(object):
    def __init__(self, song, send):
        self._song = song
        self._send = send
        self._seq = 0
        # (remove function, listener) for everything but the clips, and the
        # clips' own per slot, since a clip comes and goes on its own.
        self._removers = []
        self._clip_removers = {}
        self._tracks = []
        self._scenes = []
        self._slots = []  # per track, its slots
        self._reshape = True
        # What is left to send of the whole session, each a function that
        # sends one part and answers its size.
        self._outbox = deque()

    def service(self):
        """On every pass: a new shape is taken up and sent whole."""
        if self._reshape and self._song is not None:
            self._reshape = False
            self._detach()
            self._attach()
            self.send_all()
        budget = DUMP_BYTES
        while self._outbox and budget > 0:
            budget -= self._outbox.popleft()() or 0

    def send_all(self):
        """Starts sending the whole session; service() sends the rest."""
        self._outbox.clear()
        if self._song is None or self._reshape:
            return
        self._emit(osc.begin_message, len(self._tracks), len(self._scenes))
        parts = [self._song_changed]
        parts += [_bound(self._scene_changed, index) for index in range(len(self._scenes))]
        for index, slots in enumerate(self._slots):
            parts.append(_bound(self._track_changed, index))
            parts += [_bound(self._clips_changed, index, first, osc.CLIPS_PER_DATAGRAM)
                      for first in range(0, len(slots), osc.CLIPS_PER_DATAGRAM)]
        parts.append(lambda: self._emit(osc.end_message))
        self._outbox.extend(parts)

    def song_changed(self):
        """After a command: can_undo has no listener of its own."""
        if not self._reshape:
            self._song_changed()

    def close(self):
        self._detach()
        self._song = None

    # Listening.

    def _attach(self):
        song = self._song
        for name in SONG_PROPERTIES:
            self._listen(song, name, self._song_changed)
        for name in SHAPE_PROPERTIES:
            self._listen(song, name, self._shape_changed)
        self._tracks = _read(lambda: list(song.tracks), [])
        self._scenes = _read(lambda: list(song.scenes), [])
        self._slots = []
        for t, track in enumerate(self._tracks):
            on_track = _bound(self._track_changed, t)
            for name in TRACK_PROPERTIES:
                self._listen(track, name, on_track)
            if _read(lambda: track.can_be_armed, False):
                self._listen(track, "arm", on_track)
            self._listen(track, "clip_slots", self._shape_changed)
            slots = _read(lambda: list(track.clip_slots), [])
            self._slots.append(slots)
            for s, slot in enumerate(slots):
                on_slot = _bound(self._slot_changed, t, s)
                for name in SLOT_PROPERTIES:
                    self._listen(slot, name, on_slot)
                self._listen_to_clip(t, s)
        for s, scene in enumerate(self._scenes):
            on_scene = _bound(self._scene_changed, s)
            for name in SCENE_PROPERTIES:
                self._listen(scene, name, on_scene)

    def _listen(self, owner, name, listener, removers=None):
        remove = add_listener(owner, name, listener)
        if remove is not None:
            (self._removers if removers is None else removers).append((remove, listener))

    def _listen_to_clip(self, t, s):
        _remove_all(self._clip_removers.pop((t, s), []))
        slot = self._slots[t][s]
        clip = _read(lambda: slot.clip if slot.has_clip else None, None)
        if clip is None:
            return
        removers = self._clip_removers[(t, s)] = []
        on_clip = _bound(self._slot_changed, t, s)
        for name in CLIP_PROPERTIES:
            self._listen(clip, name, on_clip, removers)

    def _detach(self):
        _remove_all(self._removers)
        self._removers = []
        for removers in self._clip_removers.values():
            _remove_all(removers)
        self._clip_removers = {}

    # Live's listeners: none of them may raise.

    def _shape_changed(self):
        self._reshape = True

    def _song_changed(self):
        if self._reshape:
            return 0
        song = self._song
        return self._emit(osc.song_message, _read(lambda: song.session_record, False),
                   _read(lambda: song.can_undo, False), _read(lambda: song.signature_numerator, 4),
                   _read(lambda: song.signature_denominator, 4), _read(lambda: song.record_mode, False))

    def _track_changed(self, t):
        if self._reshape:
            return 0
        track = self._tracks[t]
        flags = 0
        for bit, name in ((osc.MUTE, "mute"), (osc.SOLO, "solo"), (osc.GROUP, "is_foldable")):
            if _read(lambda: getattr(track, name), False):
                flags |= bit
        # Reading arm where there is none raises in Live.
        if _read(lambda: track.can_be_armed, False):
            flags |= osc.ARMABLE | (osc.ARM if _read(lambda: track.arm, False) else 0)
        return self._emit(osc.track_message, t, _read(lambda: track.name, ""), _read(lambda: track.color, 0), flags,
                   _read(lambda: track.playing_slot_index, -1), _read(lambda: track.fired_slot_index, -1))

    def _scene_changed(self, s):
        if self._reshape:
            return 0
        scene = self._scenes[s]
        return self._emit(osc.scene_message, s, _read(lambda: scene.name, ""), _read(lambda: scene.color, 0))

    def _slot_changed(self, t, s):
        if self._reshape:
            return
        self._listen_to_clip(t, s)
        self._clips_changed(t, s, 1)

    def _clips_changed(self, t, first, count):
        if self._reshape:
            return 0
        slots = [_slot_state(slot) for slot in self._slots[t][first:first + count]]
        return self._emit(osc.clips_message, t, first, slots)

    def _emit(self, build, *args):
        """Sends one message; answers its size."""
        try:
            message = build(self._seq, *args)
        except Exception:
            return 0
        self._seq = (self._seq + 1) % osc.SEQUENCE_END
        self._send(message)
        return len(message)


def _slot_state(slot):
    """(state bits, colour, name) of a clip slot."""
    clip = _read(lambda: slot.clip if slot.has_clip else None, None)
    state = osc.HAS_CLIP if clip is not None else 0
    status = _read(lambda: slot.playing_status, 0)
    if status:
        state |= osc.PLAYING
    if status == 2:
        state |= osc.RECORDING
    if _read(lambda: slot.is_triggered, False):
        state |= osc.TRIGGERED
    if clip is None:
        return state, 0, ""
    return state, _read(lambda: clip.color, 0), _read(lambda: clip.name, "")


def _read(get, fallback):
    try:
        return get()
    except Exception:
        return fallback


def _bound(listener, *where):
    def on_change():
        try:
            return listener(*where)
        except Exception:
            return 0
    return on_change


def _remove_all(removers):
    for remove, listener in removers:
        try:
            remove(listener)
        except Exception:
            pass

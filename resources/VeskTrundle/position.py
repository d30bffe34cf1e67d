"""Where Live's song is, sent to the server from Live's own listener on
`current_song_time`. The listener fires on nearly every audio block while
Live plays, far more often than a phone can use, so reports go out at most
every POSITION_INTERVAL; a jump (a loop, a click in the arrangement) and a
start or stop go out at once, since a phone counting on at the tempo would
otherwise show the wrong bar until the next report.
"""

from time import monotonic

from .listeners import add_listener
from .osc import position_message

# Phones count on at the tempo between reports, so ten a second keep them
# within a few milliseconds of Live at no cost worth mentioning.
POSITION_INTERVAL = 0.1
# A jump is a move this far from where counting on at the tempo would be;
# Live's own reports wobble by far less than a 16th.
JUMP_BEATS = 0.25
# Even jumps (dragging the cursor, a tiny loop) go out no more often than this.
MIN_JUMP_GAP = 0.02


def due(now, sent_at, sent_beats, beats, playing, tempo):
    """Whether a position of `beats` at `now` goes out at once, given the
    last one sent (`sent_beats` at `sent_at`, None before the first)."""
    if sent_at is None:
        return True
    gap = now - sent_at
    if gap >= POSITION_INTERVAL:
        return True
    expected = sent_beats + (gap * tempo / 60.0 if playing else 0.0)
    return abs(beats - expected) > JUMP_BEATS and gap >= MIN_JUMP_GAP


class PositionWatch(object):
    """Owns the one listener on the song's time; close() takes it back."""

    def __init__(self, song, send, clock=monotonic):
        self._song = song
        self._send = send
        self._clock = clock
        self._sent_at = None
        self._sent_beats = None
        self._pending = False
        self._playing = None
        self._remove = None
        # The one callable handed to Live, removed as the very object added.
        self._listener = self._on_time
        if song is None:
            return
        # Without it, the position goes out with the heartbeat only.
        self._remove = add_listener(song, "current_song_time", self._listener)

    def _on_time(self):
        """Live's listener: it must never raise into Live."""
        try:
            song = self._song
            if song is None:
                return
            now = self._clock()
            beats = song.current_song_time
            if due(now, self._sent_at, self._sent_beats, beats, bool(song.is_playing), float(song.tempo)):
                self._out(now, beats)
            else:
                self._pending = True
        except Exception:
            pass

    def service(self):
        """From Live's timer or display update: the report held back by the
        interval, once it is due."""
        if self._pending and self._sent_at is not None and self._clock() - self._sent_at >= POSITION_INTERVAL:
            self.send_now()

    def playing_changed(self, playing):
        """Called on every state report: a start or stop sends the position
        at once, so that phones stop (or start) counting where Live did."""
        playing = bool(playing)
        if playing != self._playing:
            self._playing = playing
            self.send_now()

    def send_now(self):
        song = self._song
        if song is None:
            return
        try:
            self._out(self._clock(), song.current_song_time)
        except Exception:
            pass

    def _out(self, now, beats):
        self._pending = False
        message = position_message(beats)
        if message is None:
            return
        self._sent_at = now
        self._sent_beats = beats
        self._send(message)

    def close(self):
        if self._remove is not None:
            try:
                self._remove(self._listener)
            except Exception:
                pass
        self._remove = None
        self._song = None

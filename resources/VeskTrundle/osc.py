"""The datagrams between the surface and the local server, OSC 1.0 messages:
an address and a type-tag string, each NUL-padded to a multiple of four bytes,
then big-endian arguments.

The surface accepts only the exact byte layouts below, so anything else (a
stray datagram, a truncated or padded one, a value out of range) is simply
not a command.
"""

import ipaddress
import math
import struct

# To the server: "Live is here", twice a second.
HEARTBEAT = b"/vesk/live\x00\x00,\x00\x00\x00"
# To the server: playing (int32 0|1), tempo (float32 bpm), metronome (int32 0|1).
STATE = b"/vesk/state\x00,ifi\x00\x00\x00\x00"
# To the server: the song's position in beats, as whole beats (int32) and the
# fraction of one (float32, 0 <= f < 1). A float32 alone would keep only a
# 64th of a beat by beat 100,000; the pair keeps a set's last beat as exact as
# its first.
POSITION = b"/vesk/position\x00\x00,if\x00"

# From the server, on behalf of a phone.
PLAY = b"/vesk/play\x00\x00,\x00\x00\x00"
STOP = b"/vesk/stop\x00\x00,\x00\x00\x00"
TEMPO = b"/vesk/tempo\x00,f\x00\x00"  # then the bpm as float32
METRONOME = b"/vesk/metronome\x00,i\x00\x00"  # then 0 or 1 as int32
# From the app, after it replaced the installed copy of this folder.
RELOAD = b"/vesk/dev/reload\x00\x00\x00\x00,\x00\x00\x00"

# Live's own tempo range.
MIN_TEMPO = 20.0
MAX_TEMPO = 999.0

# The largest index a command may carry: far beyond any set, and still an
# int32. Whether the track or scene is there is Live's to say when it applies.
MAX_INDEX = 0x7FFFFFFF


def osc_string(text):
    """An OSC string: the bytes, then one to four NULs up to a multiple of 4."""
    return text + b"\x00" * (4 - len(text) % 4)


def _head(address, tags):
    return osc_string(address) + osc_string(b"," + tags)


# From the server, on behalf of a phone: the session. Each is its head, then
# one int32 per tag.
_SESSION_COMMANDS = {
    _head(b"/vesk/sync", b""): ("sync", 0),
    _head(b"/vesk/stopall", b""): ("stop_all", 0),
    _head(b"/vesk/undo", b""): ("undo", 0),
    _head(b"/vesk/scene/fire", b"i"): ("fire_scene", 1),
    _head(b"/vesk/track/stop", b"i"): ("stop_track", 1),
    _head(b"/vesk/record", b"i"): ("session_record", 1),
    _head(b"/vesk/clip/fire", b"ii"): ("fire_clip", 2),
    _head(b"/vesk/clip/stop", b"ii"): ("stop_clip", 2),
    _head(b"/vesk/mute", b"ii"): ("mute", 2),
    _head(b"/vesk/solo", b"ii"): ("solo", 2),
    _head(b"/vesk/arm", b"ii"): ("arm", 2),
}
# The switches: their last argument is 0 or 1, made a bool.
_SWITCHES = ("session_record", "mute", "solo", "arm")

LONGEST_COMMAND = max([len(PLAY), len(STOP), len(TEMPO) + 4, len(METRONOME) + 4, len(RELOAD)]
                      + [len(head) + 4 * count for head, (_, count) in _SESSION_COMMANDS.items()])

_EXACT = {PLAY: ("play",), STOP: ("stop",), RELOAD: ("reload",)}


def command_from(data, sender):
    """What a datagram received from `sender` (a socket address) asks for:
    ("play",), ("stop",), ("tempo", bpm), ("metronome", on), ("reload",),
    a session command (see _SESSION_COMMANDS: its name, then its indices and
    switch as ints and a bool), or None when it is not a command or does not
    come from this machine."""
    if not _is_loopback(sender) or not isinstance(data, (bytes, bytearray, memoryview)):
        return None
    data = bytes(data)
    if data in _EXACT:
        return _EXACT[data]
    session = _session_command(data)
    if session is not None:
        return session
    if len(data) == len(TEMPO) + 4 and data.startswith(TEMPO):
        bpm = struct.unpack(">f", data[len(TEMPO):])[0]
        # NaN fails both comparisons.
        return ("tempo", bpm) if MIN_TEMPO <= bpm <= MAX_TEMPO else None
    if len(data) == len(METRONOME) + 4 and data.startswith(METRONOME):
        on = struct.unpack(">i", data[len(METRONOME):])[0]
        return ("metronome", on == 1) if on in (0, 1) else None
    return None


def _session_command(data):
    for head, (name, count) in _SESSION_COMMANDS.items():
        if len(data) == len(head) + 4 * count and data.startswith(head):
            break
    else:
        return None
    args = struct.unpack(">%di" % count, data[len(head):])
    indices = args[:-1] if name in _SWITCHES else args
    if any(not 0 <= index <= MAX_INDEX for index in indices):
        return None
    if name in _SWITCHES:
        if args[-1] not in (0, 1):
            return None
        args = indices + (args[-1] == 1,)
    return (name,) + args


def state_message(playing, tempo, metronome):
    """The state datagram, or None when the tempo is no finite number."""
    try:
        tempo = float(tempo)
        if not math.isfinite(tempo):
            return None
        return STATE + struct.pack(">ifi", 1 if playing else 0, tempo, 1 if metronome else 0)
    except (TypeError, ValueError, OverflowError, struct.error):
        return None


def position_message(beats):
    """The position datagram, or None for a position that is no finite
    number of beats from 0 within an int32."""
    if isinstance(beats, bool) or not isinstance(beats, (int, float)):
        return None
    try:
        beats = float(beats)
        if not math.isfinite(beats) or beats < 0:
            return None
        whole = int(beats)
        fraction = struct.unpack(">f", struct.pack(">f", beats - whole))[0]
        if fraction >= 1.0:  # rounded up to the next beat
            whole, fraction = whole + 1, 0.0
        if whole > MAX_INDEX:
            return None
        return POSITION + struct.pack(">if", whole, fraction)
    except (TypeError, ValueError, OverflowError, struct.error):
        return None


# The session, to the server. Every message's first argument is its place in
# one sequence (int32, from 0, wrapping to 0 after 2**31 - 1), so that the
# server can tell a lost datagram and ask for the whole session again.
# Names are UTF-8 cut to NAME_BYTES at a character boundary, NULs left out.
NAME_BYTES = 64
# Slots per /vesk/clips: at NAME_BYTES each, 64 of them come to about 5 kB,
# within the 8192 bytes a datagram may hold, itself within macOS's default
# cap on a UDP datagram (net.inet.udp.maxdgram, 9216).
CLIPS_PER_DATAGRAM = 64
SEQUENCE_END = 2 ** 31

# ClipSlot states, as bits.
HAS_CLIP, PLAYING, TRIGGERED, RECORDING = 1, 2, 4, 8
# Track flags, as bits.
MUTE, SOLO, ARM, ARMABLE, GROUP = 1, 2, 4, 8, 16


def name_bytes(text):
    """A name from Live as the bytes of an OSC string's text."""
    if not isinstance(text, str):
        return b""
    data = text.replace("\x00", "").encode("utf-8", "replace")
    if len(data) <= NAME_BYTES:
        return data
    return data[:NAME_BYTES].decode("utf-8", "ignore").encode("utf-8")


def session_message(address, *args):
    """An OSC message of int32 (int) and string (bytes) arguments."""
    tags = b"".join(b"s" if isinstance(arg, bytes) else b"i" for arg in args)
    parts = [_head(address, tags)]
    for arg in args:
        parts.append(osc_string(arg) if isinstance(arg, bytes) else struct.pack(">i", _int32(arg)))
    return b"".join(parts)


def begin_message(seq, tracks, scenes):
    return session_message(b"/vesk/begin", seq, tracks, scenes)


def end_message(seq):
    return session_message(b"/vesk/end", seq)


def song_message(seq, session_record, can_undo, numerator, denominator, arrangement_record):
    return session_message(b"/vesk/song", seq, 1 if session_record else 0, 1 if can_undo else 0,
                           numerator, denominator, 1 if arrangement_record else 0)


def track_message(seq, index, name, color, flags, playing, fired):
    return session_message(b"/vesk/track", seq, index, name_bytes(name), color & 0xFFFFFF, flags, playing, fired)


def scene_message(seq, index, name, color):
    return session_message(b"/vesk/scene", seq, index, name_bytes(name), color & 0xFFFFFF)


def clips_message(seq, track, first, slots):
    """slots: (state bits, colour, name) from scene `first` on, at most
    CLIPS_PER_DATAGRAM of them."""
    args = [seq, track, first]
    for state, color, name in slots:
        args += [state, color & 0xFFFFFF, name_bytes(name)]
    return session_message(b"/vesk/clips", *args)


def _int32(value):
    value = int(value)
    return value if -2 ** 31 <= value < 2 ** 31 else 0


def _is_loopback(sender):
    """Only programs on this machine may drive Live: 127.0.0.0/8 or ::1."""
    try:
        host = sender[0]
    except (TypeError, IndexError, KeyError):
        return False
    try:
        return isinstance(host, str) and ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False

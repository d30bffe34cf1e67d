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

LONGEST_COMMAND = max(len(PLAY), len(STOP), len(TEMPO) + 4, len(METRONOME) + 4, len(RELOAD))

_EXACT = {PLAY: ("play",), STOP: ("stop",), RELOAD: ("reload",)}


def command_from(data, sender):
    """What a datagram received from `sender` (a socket address) asks for:
    ("play",), ("stop",), ("tempo", bpm), ("metronome", on), ("reload",), or
    None when it is not a command or does not come from this machine."""
    if not _is_loopback(sender) or not isinstance(data, (bytes, bytearray, memoryview)):
        return None
    data = bytes(data)
    if data in _EXACT:
        return _EXACT[data]
    if len(data) == len(TEMPO) + 4 and data.startswith(TEMPO):
        bpm = struct.unpack(">f", data[len(TEMPO):])[0]
        # NaN fails both comparisons.
        return ("tempo", bpm) if MIN_TEMPO <= bpm <= MAX_TEMPO else None
    if len(data) == len(METRONOME) + 4 and data.startswith(METRONOME):
        on = struct.unpack(">i", data[len(METRONOME):])[0]
        return ("metronome", on == 1) if on in (0, 1) else None
    return None


def state_message(playing, tempo, metronome):
    """The state datagram, or None when the tempo is no finite number."""
    try:
        tempo = float(tempo)
        if not math.isfinite(tempo):
            return None
        return STATE + struct.pack(">ifi", 1 if playing else 0, tempo, 1 if metronome else 0)
    except (TypeError, ValueError, OverflowError, struct.error):
        return None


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

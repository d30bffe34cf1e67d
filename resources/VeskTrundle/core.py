"""The reloadable inside of the surface: the heartbeat and Live's transport
state sent to the local server, and the listener for the server's commands
and the app's reload request.

Everything here runs on Live's main thread, from its display timer or from
the Song's listeners, so every socket is non-blocking and every failure is
shrugged off: the surface must never stall or break Live because the app or
its server is not running, or because Live refused a call.
"""

import socket
from time import monotonic

from .commands import coalesce
from .osc import HEARTBEAT, LONGEST_COMMAND, command_from, state_message

SERVER = ("127.0.0.1", 8096)
# The server forgets Live 3 s after the last heartbeat. Live's display timer
# fires about every 100 ms but can lag, so beating twice a second keeps the gap
# under a second. The state goes along, so a restarted server learns it at once.
HEARTBEAT_INTERVAL = 0.5

LISTEN_PORT = ("127.0.0.1", 7600)
# One byte more than the longest command: a longer datagram then reads as too
# long instead of being cut down to something that looks like a command.
RECEIVE_SIZE = LONGEST_COMMAND + 1
# Bounds the work per display tick, so a flood of datagrams cannot stall Live.
# The server lets 8 phones send 50 messages a second each: 40 per tick.
MAX_DATAGRAMS_PER_TICK = 64

# The Song properties sent to the server, each with its add_/remove_ listener.
WATCHED = ("is_playing", "tempo", "metronome")


class Core(object):
    def __init__(self, surface=None):
        # A surface loaded before the phone bridge existed creates its core
        # without itself; that core can only beat until Live loads the new one.
        self._song = _song_of(surface)
        self._sender = _udp_socket()
        self._listener = _udp_socket()
        if self._listener is not None:
            try:
                self._listener.bind(LISTEN_PORT)
            except OSError:
                # Another copy of the surface (or anything else) has the port:
                # the surface still reports, it just cannot be driven or reloaded.
                self._listener.close()
                self._listener = None
        self._last_beat = monotonic()
        self._beat()
        # The one callable handed to Live, kept alive here and removed as the
        # very object that was added.
        self._on_change = self._send_state
        self._removers = []
        self._listen_to_song()

    def tick(self):
        """Called on every display update. Applies the commands that arrived
        and answers True when the app asks for the new code to be loaded."""
        now = monotonic()
        if now - self._last_beat >= HEARTBEAT_INTERVAL:
            self._last_beat = now
            self._beat()
        commands, reload = coalesce(self._received())
        for command in commands:
            self._apply(command)
        return reload

    def close(self):
        """Lets go of Live's listeners and the sockets: a reload or Live's
        disconnect, and nothing of this core may run afterwards."""
        for remove in self._removers:
            try:
                remove(self._on_change)
            except Exception:
                pass
        self._removers = []
        self._song = None
        for sock in (self._sender, self._listener):
            if sock is not None:
                sock.close()
        self._sender = None
        self._listener = None

    def _listen_to_song(self):
        if self._song is None:
            return
        for name in WATCHED:
            try:
                # The remover is looked up first: a listener added without one
                # could never be taken back.
                remove = getattr(self._song, "remove_%s_listener" % name)
                getattr(self._song, "add_%s_listener" % name)(self._on_change)
                self._removers.append(remove)
            except Exception:
                pass  # that property goes out with the heartbeat only

    def _beat(self):
        self._send(HEARTBEAT)
        self._send_state()

    def _send_state(self):
        """Also Live's listener: it must never raise into Live."""
        song = self._song
        if song is None:
            return
        try:
            message = state_message(song.is_playing, song.tempo, song.metronome)
        except Exception:
            return
        if message is not None:
            self._send(message)

    def _send(self, datagram):
        if self._sender is None:
            return
        try:
            self._sender.sendto(datagram, SERVER)
        except OSError:
            pass  # no server yet, or a full buffer: the next beat will do

    def _received(self):
        if self._listener is None:
            return []
        commands = []
        for _ in range(MAX_DATAGRAMS_PER_TICK):
            try:
                data, sender = self._listener.recvfrom(RECEIVE_SIZE)
            except OSError:
                break  # nothing waiting
            command = command_from(data, sender)
            if command is not None:
                commands.append(command)
        return commands

    def _apply(self, command):
        song = self._song
        if song is None:
            return
        try:
            if command[0] == "play":
                song.start_playing()
            elif command[0] == "stop":
                song.stop_playing()
            elif command[0] == "tempo":
                song.tempo = command[1]
            elif command[0] == "metronome":
                song.metronome = command[1]
        except Exception:
            pass  # Live said no; the state it reports stays the truth


def _song_of(surface):
    if surface is None:
        return None
    try:
        return surface.song()
    except Exception:
        return None


def _udp_socket():
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    except OSError:
        return None
    sock.setblocking(False)
    return sock

"""The reloadable inside of the surface: the heartbeat, Live's transport
state and its session sent to the local server, and the listener for the
server's commands and the app's reload request.

Everything here runs on Live's main thread, from its timer, its display
update or the Song's listeners, so every socket is non-blocking and every
failure is shrugged off: the surface must never stall or break Live because
the app or its server is not running, or because Live refused a call.
"""

import socket
from time import monotonic

from .actions import apply
from .commands import coalesce
from .listeners import add_listener
from .osc import HEARTBEAT, LONGEST_COMMAND, command_from, state_message
from .position import PositionWatch
from .session import SessionWatch

SERVER = ("127.0.0.1", 8096)
# The server forgets Live 3 s after the last heartbeat. Live's display timer
# fires about every 100 ms but can lag, so beating twice a second keeps the gap
# under a second. The state goes along, so a restarted server learns it at once.
HEARTBEAT_INTERVAL = 0.5

LISTEN_PORT = ("127.0.0.1", 7600)
# One byte more than the longest command: a longer datagram then reads as too
# long instead of being cut down to something that looks like a command.
RECEIVE_SIZE = LONGEST_COMMAND + 1
# Bounds the work per pass, so a flood of datagrams cannot stall Live. The
# server lets 8 phones send 50 messages a second each: 40 per display tick.
MAX_DATAGRAMS_PER_TICK = 64

# Commands are taken on a Live.Base.Timer, between display updates: Live runs
# it on its main loop about every 10 ms whatever is asked below that, where
# the display update comes only every 100 ms.
TIMER_INTERVAL_MS = 10
# Whoever keeps asking for the whole session gets it at most this often: a
# server asks once a second at most, and right after it starts.
RESEND_INTERVAL = 0.25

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
        self._position = None
        self._beat()
        # The one callable handed to Live, kept alive here and removed as the
        # very object that was added.
        self._on_change = self._send_state
        self._removers = []
        self._listen_to_song()
        self._position = PositionWatch(self._song, self._send)
        self._position.playing_changed(_playing(self._song))
        self._session = SessionWatch(self._song, self._send)
        self._session.service()
        self._last_resend = monotonic()
        self._resend = False
        self._reload = False
        self._timer = _start_timer(self._on_timer) if self._listener is not None else None

    def tick(self):
        """Called on every display update: the heartbeat, and the commands
        too where the timer does not run. Answers True when the app asks for
        the new code to be loaded."""
        now = monotonic()
        if now - self._last_beat >= HEARTBEAT_INTERVAL:
            self._last_beat = now
            self._beat()
        self._serve()
        reload, self._reload = self._reload, False
        return reload

    @property
    def timer_running(self):
        return self._timer is not None

    def _on_timer(self):
        # An exception escaping this would stop Live's timer for good.
        try:
            self._serve()
        except Exception:
            pass

    def _serve(self):
        commands, reload, resend = coalesce(self._received())
        self._reload = self._reload or reload
        self._resend = self._resend or resend
        for command in commands:
            self._apply(command)
        if self._position is not None:
            self._position.service()
        if commands and self._session is not None:
            self._session.song_changed()
        if self._session is not None:
            now = monotonic()
            if self._resend and now - self._last_resend >= RESEND_INTERVAL:
                self._resend = False
                self._last_resend = now
                self._session.send_all()
            self._session.service()

    def close(self):
        """Lets go of the timer, Live's listeners and the sockets: a reload or
        Live's disconnect, and nothing of this core may run afterwards."""
        if self._timer is not None:
            try:
                self._timer.stop()
            except Exception:
                pass
            self._timer = None
        for remove in self._removers:
            try:
                remove(self._on_change)
            except Exception:
                pass
        self._removers = []
        if self._position is not None:
            self._position.close()
            self._position = None
        if self._session is not None:
            self._session.close()
            self._session = None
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
            remove = add_listener(self._song, name, self._on_change)
            # Without one, that property goes out with the heartbeat only.
            if remove is not None:
                self._removers.append(remove)

    def _beat(self):
        self._send(HEARTBEAT)
        self._send_state()
        # A server started since learns where the song is within a beat.
        if self._position is not None:
            self._position.send_now()

    def _send_state(self):
        """Also Live's listener: it must never raise into Live."""
        song = self._song
        if song is None:
            return
        try:
            playing = bool(song.is_playing)
            message = state_message(playing, song.tempo, song.metronome)
        except Exception:
            return
        if message is not None:
            self._send(message)
        if self._position is not None:
            self._position.playing_changed(playing)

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
        if self._song is None:
            return
        try:
            apply(self._song, command)
        except Exception:
            pass  # Live said no; the state it reports stays the truth


def _song_of(surface):
    if surface is None:
        return None
    try:
        return surface.song()
    except Exception:
        return None


def _playing(song):
    try:
        return bool(song.is_playing)
    except Exception:
        return False


def _start_timer(callback):
    """A running repeating Live.Base.Timer, or None where Live has none or it
    does not start: the display update then serves alone."""
    timer = None
    try:
        import Live
        timer = Live.Base.Timer(callback=callback, interval=TIMER_INTERVAL_MS, repeat=True)
        timer.start()
        return timer
    except Exception:
        if timer is not None:
            try:
                timer.stop()
            except Exception:
                pass
        return None


def _udp_socket():
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    except OSError:
        return None
    sock.setblocking(False)
    return sock

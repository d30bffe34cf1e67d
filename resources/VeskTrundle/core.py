"""The reloadable inside of the surface: the heartbeat that tells the local
server Live is connected, and the listener for the app's reload request.

Everything here runs on Live's main thread from its display timer, so every
socket is non-blocking and every failure is shrugged off: the surface must
never stall or break Live because the app or its server is not running.
"""

import ipaddress
import socket
from time import monotonic

SERVER = ("127.0.0.1", 8096)
# OSC message "/vesk/live" with no arguments.
HEARTBEAT = b"/vesk/live\x00\x00,\x00\x00\x00"
# The server forgets Live 3 s after the last heartbeat. Live's display timer
# fires about every 100 ms but can lag, so beating twice a second keeps the gap
# under a second.
HEARTBEAT_INTERVAL = 0.5

RELOAD_PORT = ("127.0.0.1", 7600)
# OSC message "/vesk/dev/reload" with no arguments, sent by the app after it
# replaced the installed copy of this folder.
RELOAD = b"/vesk/dev/reload\x00\x00\x00\x00,\x00\x00\x00"
# One byte more than the request: a longer datagram then reads as too long
# instead of being cut down to something that looks like the request.
RECEIVE_SIZE = len(RELOAD) + 1
# Bounds the work per display tick, so a flood of datagrams cannot stall Live.
MAX_DATAGRAMS_PER_TICK = 8


def is_reload_request(data, sender):
    """Only the app on this machine may make the surface run new code."""
    return data == RELOAD and ipaddress.ip_address(sender[0]).is_loopback


class Core(object):
    def __init__(self):
        self._sender = _udp_socket()
        self._listener = _udp_socket()
        if self._listener is not None:
            try:
                self._listener.bind(RELOAD_PORT)
            except OSError:
                # Another copy of the surface (or anything else) has the port:
                # the surface still works, it just cannot be reloaded.
                self._listener.close()
                self._listener = None
        self._last_beat = monotonic()
        self._beat()

    def tick(self):
        """Called on every display update. Answers True when the app asks for
        the new code to be loaded."""
        now = monotonic()
        if now - self._last_beat >= HEARTBEAT_INTERVAL:
            self._last_beat = now
            self._beat()
        return self._reload_requested()

    def close(self):
        for sock in (self._sender, self._listener):
            if sock is not None:
                sock.close()
        self._sender = None
        self._listener = None

    def _beat(self):
        if self._sender is None:
            return
        try:
            self._sender.sendto(HEARTBEAT, SERVER)
        except OSError:
            pass  # no server yet, or a full buffer: the next beat will do

    def _reload_requested(self):
        if self._listener is None:
            return False
        for _ in range(MAX_DATAGRAMS_PER_TICK):
            try:
                data, sender = self._listener.recvfrom(RECEIVE_SIZE)
            except OSError:
                return False  # nothing waiting
            if is_reload_request(data, sender):
                return True
        return False


def _udp_socket():
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    except OSError:
        return None
    sock.setblocking(False)
    return sock


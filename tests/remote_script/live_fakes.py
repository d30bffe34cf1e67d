"""What Ableton Live hands a Control Surface, faked just enough to run the
surface outside Live (the Live stand-in's own fakes), and a test case that loads a private copy of the
shipped package, on ports of the test's own, so that a test may rewrite its files and reload them."""

import errno
import importlib
import socket
import struct
import sys
import tempfile
import time
import unittest
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS / "live_standin"))
from live_standin import CInstance, Song, framework_modules  # noqa: E402
from live_timer import Timer, run_timers  # noqa: E402
from script_copy import HEARTBEAT, LIMITS, NAME, PACKAGE, copy_on_ports, free_udp_port  # noqa: E402,F401
RELOAD = b"/vesk/dev/reload\x00\x00\x00\x00,\x00\x00\x00"
# The state of a Song as it starts: stopped, 120 bpm (float32 0x42f00000), no metronome.
FIRST_STATE = (b"/vesk/state\x00,ifi\x00\x00\x00\x00"
               b"\x00\x00\x00\x00" b"\x42\xf0\x00\x00" b"\x00\x00\x00\x00")
# What the script says of the session and the song's position; the transport's tests look past it.
SESSION_ADDRESSES = (b"/vesk/position\x00", b"/vesk/begin\x00", b"/vesk/end\x00", b"/vesk/song\x00", b"/vesk/track\x00",
                     b"/vesk/scene\x00", b"/vesk/clips\x00")


def is_session(datagram):
    return datagram.startswith(SESSION_ADDRESSES)


def state_datagram(playing, tempo, metronome):
    return FIRST_STATE[:20] + struct.pack(">ifi", playing, tempo, metronome)


def _forget_package():
    for name in [n for n in sys.modules if n == NAME or n.startswith(NAME + ".")]:
        del sys.modules[name]


class SurfaceTestCase(unittest.TestCase):
    """Each test gets its own copy of the package under a temporary folder,
    imported fresh, with the fake framework in place of Live's. The copy
    reports to `server_port` and takes commands on `reload_port`."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.server_port, self.reload_port = free_udp_port(), free_udp_port()
        self.package_dir = copy_on_ports(folder.name, self.server_port, self.reload_port)

        saved = {name: sys.modules.get(name) for name in ("_Framework", "_Framework.ControlSurface", "Live", "Live.Base")}
        sys.modules.update(framework_modules())
        self.addCleanup(self._restore_modules, saved)
        # Timers left running by a test that failed must not serve the next.
        self.addCleanup(Timer.running_timers.clear)

        # Rewritten files must never be shadowed by bytecode cached from the
        # old ones within the same second.
        writes_bytecode = sys.dont_write_bytecode
        sys.dont_write_bytecode = True
        self.addCleanup(setattr, sys, "dont_write_bytecode", writes_bytecode)

        sys.path.insert(0, folder.name)
        self.addCleanup(sys.path.remove, folder.name)
        _forget_package()
        self.addCleanup(_forget_package)
        self.package = importlib.import_module(NAME)

    @staticmethod
    def _restore_modules(saved):
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module

    def core_module(self):
        return self.package_module("core")

    def package_module(self, name):
        return sys.modules[NAME + "." + name]

    def make_surface(self, song=None):
        """What Live does when the user picks VeskTrundle as a Control Surface."""
        self.song = Song() if song is None else song
        surface = self.package.create_instance(CInstance(self.song))
        self.addCleanup(surface.disconnect)
        return surface

    def udp_socket(self, port=None, host="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        if port is not None:
            try:
                sock.bind((host, port))
            except OSError as error:
                if error.errno == errno.EADDRINUSE:
                    self.fail("UDP %s:%d is in use by something else; these tests need it free"
                              % (host, port))
                raise
        return sock

    def send(self, data, port=None, source="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((source, 0))
            sock.sendto(data, ("127.0.0.1", self.reload_port if port is None else port))
        finally:
            sock.close()

    def receive(self, sock, timeout=2.0, session=False):
        """The next datagram on sock, or None after timeout seconds; those of
        the session are passed over unless `session`."""
        deadline = time.monotonic() + timeout
        while True:
            sock.settimeout(max(0.0001, deadline - time.monotonic()))
            try:
                datagram = sock.recvfrom(65536)[0]
            except socket.timeout:
                return None
            if session or not is_session(datagram):
                return datagram

    def drain(self, sock, session=False):
        sock.setblocking(False)
        datagrams = []
        while True:
            try:
                datagram = sock.recvfrom(65536)[0]
            except BlockingIOError:
                return datagrams
            if session or not is_session(datagram):
                datagrams.append(datagram)

    def tick_until(self, surface, condition, timeout=2.0):
        """Drives the surface the way Live's display timer does, only faster,
        until condition() holds; answers whether it did in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            surface.update_display()
            if condition():
                return True
            time.sleep(0.01)
        return False

    def pass_until(self, condition, timeout=2.0):
        """Runs Live's timers alone, without a display update, until
        condition() holds; answers whether it did in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            run_timers(time.monotonic())
            if condition():
                return True
            time.sleep(0.002)
        return False

    def tick_for(self, surface, seconds):
        self.tick_until(surface, lambda: False, timeout=seconds)

    def rewrite(self, module, text=None, append=None):
        path = self.package_dir / (module + ".py")
        if text is None:
            text = path.read_text() + append
        path.write_text(text)

    def port_taken(self, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind(("127.0.0.1", port))
        except OSError as error:
            if error.errno == errno.EADDRINUSE:
                return True
            raise
        finally:
            sock.close()
        return False


def osc_string(text):
    """An OSC string: Latin-1, NUL-padded to a multiple of four bytes."""
    raw = text.encode("latin-1")
    return raw + b"\x00" * (4 - len(raw) % 4)


def osc(address, tags="", *args):
    """An OSC message from its address, type tags and packed arguments."""
    return osc_string(address) + osc_string("," + tags) + b"".join(args)


def parse_osc(datagram):
    """(address, [arguments]) of an OSC message of i, f and s arguments."""
    def string(at):
        end = datagram.index(b"\x00", at)
        return datagram[at:end], (end // 4 + 1) * 4
    address, at = string(0)
    tags, at = string(at)
    args = []
    for tag in tags[1:].decode():
        if tag == "s":
            text, at = string(at)
            args.append(text.decode("utf-8"))
        else:
            args.append(struct.unpack(">" + tag, datagram[at:at + 4])[0])
            at += 4
    assert at == len(datagram), "trailing bytes in %r" % datagram
    return address.decode(), args

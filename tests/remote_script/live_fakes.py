"""What Ableton Live hands a Control Surface, faked just enough to run the
surface outside Live (the Live stand-in's own fakes), and a test case that loads a private copy of the
shipped package so that a test may rewrite its files and reload them."""

import errno
import importlib
import json
import shutil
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

PACKAGE = TESTS.parent / "resources" / "VeskTrundle"
NAME = "VeskTrundle"

# What the server and the page share with the script: one definition.
with open(str(TESTS.parent / "resources" / "app" / "lib" / "limits.json"), "rb") as _f:
    LIMITS = json.loads(_f.read().decode("utf-8"))
HEARTBEAT = LIMITS["liveReport"].encode("latin-1")
RELOAD = b"/vesk/dev/reload\x00\x00\x00\x00,\x00\x00\x00"
# The state of a Song as it starts: stopped, 120 bpm (float32 0x42f00000), no metronome.
FIRST_STATE = (b"/vesk/state\x00,ifi\x00\x00\x00\x00"
               b"\x00\x00\x00\x00" b"\x42\xf0\x00\x00" b"\x00\x00\x00\x00")
SERVER_PORT = 8096
RELOAD_PORT = 7600


def state_datagram(playing, tempo, metronome):
    return FIRST_STATE[:20] + struct.pack(">ifi", playing, tempo, metronome)


def _forget_package():
    for name in [n for n in sys.modules if n == NAME or n.startswith(NAME + ".")]:
        del sys.modules[name]


class SurfaceTestCase(unittest.TestCase):
    """Each test gets its own copy of the package under a temporary folder,
    imported fresh, with the fake framework in place of Live's."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.package_dir = Path(folder.name) / NAME
        shutil.copytree(str(PACKAGE), str(self.package_dir),
                        ignore=shutil.ignore_patterns("__pycache__"))

        saved = {name: sys.modules.get(name) for name in ("_Framework", "_Framework.ControlSurface")}
        sys.modules.update(framework_modules())
        self.addCleanup(self._restore_modules, saved)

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

    def send(self, data, port=RELOAD_PORT, source="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((source, 0))
            sock.sendto(data, ("127.0.0.1", port))
        finally:
            sock.close()

    def receive(self, sock, timeout=2.0):
        """The next datagram on sock, or None after timeout seconds."""
        sock.settimeout(timeout)
        try:
            return sock.recvfrom(2048)[0]
        except socket.timeout:
            return None

    def drain(self, sock):
        sock.setblocking(False)
        datagrams = []
        while True:
            try:
                datagrams.append(sock.recvfrom(2048)[0])
            except BlockingIOError:
                return datagrams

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

"""What Ableton Live hands a Control Surface, faked just enough to run the
surface outside Live, and a test case that loads a private copy of the
shipped package so that a test may rewrite its files and reload them."""

import errno
import importlib
import shutil
import socket
import sys
import tempfile
import time
import types
import unittest
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[2] / "resources" / "VeskTrundle"
NAME = "VeskTrundle"

HEARTBEAT = b"/vesk/live\x00\x00,\x00\x00\x00"
RELOAD = b"/vesk/dev/reload\x00\x00\x00\x00,\x00\x00\x00"
SERVER_PORT = 8096
RELOAD_PORT = 7600


class FakeControlSurface(object):
    """Stands in for _Framework.ControlSurface.ControlSurface and records what
    the surface asks of it."""

    def __init__(self, c_instance):
        self.c_instance = c_instance
        self.display_updates = 0
        self.disconnected = False
        self.logged = []
        self.shown = []

    def update_display(self):
        self.display_updates += 1

    def disconnect(self):
        self.disconnected = True

    def log_message(self, *message):
        self.logged.append(" ".join(str(part) for part in message))

    def show_message(self, message):
        self.shown.append(message)


class FakeCInstance(object):
    def song(self):
        return None


def _fake_framework():
    framework = types.ModuleType("_Framework")
    framework.__path__ = []
    control_surface = types.ModuleType("_Framework.ControlSurface")
    control_surface.ControlSurface = FakeControlSurface
    framework.ControlSurface = control_surface
    return {"_Framework": framework, "_Framework.ControlSurface": control_surface}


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
        sys.modules.update(_fake_framework())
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
        return sys.modules[NAME + ".core"]

    def make_surface(self):
        """What Live does when the user picks VeskTrundle as a Control Surface."""
        surface = self.package.create_instance(FakeCInstance())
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

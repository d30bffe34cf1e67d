"""What the desktop tests run the real app in: a private X display, a private
session bus, and the built bundle started with a temporary HOME whose User
Library already holds the shipped remote script (so no welcome alert)."""

import asyncio
import json
import os
import plistlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from benchlib.desk import Desk, start_xvfb, stop  # noqa: E402,F401

BUNDLE = os.environ.get("VESK_APP_BUNDLE", os.path.join(ROOT, "build", "Vesk Trundle.app"))
EXECUTABLE = os.path.realpath(os.path.join(BUNDLE, "Contents", "MacOS", "VeskTrundle"))
TRAYHOST = os.environ.get("VESK_TRAYHOST", os.path.join(ROOT, "build", "bench", "vesk_bench_trayhost"))

# The menu while the server runs, nobody is connected, the shipped script is
# in place and there is no login agent: (label, enabled) or "separator"; the
# update item is there but hidden.
MENU_REMOTE_ON = [
    ("Remote is on", False),
    ("Ableton Live: waiting (choose VeskTrundle as a Control Surface)", False),
    ("0 phones connected", False),
    ("Ableton script: installed", False),
    "separator",
    ("Turn Remote Off", True),
    ("Show Phone Connection…", True),
    "separator",
    ("Reinstall Ableton Script", True),
    ("Open at Login", True),
    "separator",
    ("Check for Updates…", True),
    ("Quit Vesk Trundle", True),
]
# The same after Turn Remote Off.
MENU_REMOTE_OFF = [("Remote is off", False), ("Ableton Live: —", False), ("Phones: —", False),
                   ("Ableton script: installed", False), "separator", ("Turn Remote On", True)] + MENU_REMOTE_ON[6:]


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def main():
    """Runs the calling module's tests; exits SKIPPED when every one of them
    was skipped, so ctest reports a skip rather than a pass."""
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    result = program.result
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED)
    sys.exit(0 if result.wasSuccessful() else 1)


def skip_without(*tools):
    """Skips the test, saying why, when a tool or the built app is missing."""
    missing = [t for t in tools if not (os.access(t, os.X_OK) if os.sep in t else shutil.which(t))]
    if not os.access(EXECUTABLE, os.X_OK):
        missing.append(EXECUTABLE)
    if missing:
        raise unittest.SkipTest("needs " + ", ".join(missing))


def bundle_identifier():
    with open(os.path.join(BUNDLE, "Contents", "Info.plist"), "rb") as f:
        return plistlib.load(f)["CFBundleIdentifier"]


def free_port():
    """A TCP port on loopback that nothing held a moment ago."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


async def until(check, timeout=8.0):
    """The first true answer of the coroutine function check within timeout
    seconds, else its last; the event loop runs on meanwhile."""
    deadline = asyncio.get_running_loop().time() + timeout
    while True:
        value = await check()
        if value or asyncio.get_running_loop().time() >= deadline:
            return value
        await asyncio.sleep(0.05)


def work_folder():
    """A temporary folder for one test's logs and HOME, removed afterwards."""
    return tempfile.TemporaryDirectory(prefix="vesk-desktop-")


class SessionBus:
    """A private dbus-daemon; nothing else on this machine sees it."""

    def __init__(self):
        r, w = os.pipe()
        self._proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        with os.fdopen(r) as f:
            self.address = f.readline().strip()
        if not self.address:
            self.close()
            raise unittest.SkipTest("dbus-daemon did not start a session bus")

    def close(self):
        stop(self._proc)


class App:
    """The built app on a display, with a temporary HOME of its own and its
    server on `port`: by default a free one, as the shipped one may belong to
    an app running on this machine."""

    def __init__(self, display, bus_address, extra_env=None, port=None):
        self.port = free_port() if port is None else port
        self.home = tempfile.mkdtemp(prefix="vesk-desktop-")
        library = os.path.join(self.home, "User Library")
        shutil.copytree(os.path.join(BUNDLE, "Contents", "Resources", "VeskTrundle"),
                        os.path.join(library, "Remote Scripts", "VeskTrundle"), symlinks=True)
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
        env.update({
            "HOME": self.home,
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "DBUS_SESSION_BUS_ADDRESS": bus_address,
            "VESK_NO_MOVE": "1",
            "VESK_USER_LIBRARY": library,
            # A closed loopback port: update checks never leave the machine.
            "VESK_UPDATE_PAGE": "http://127.0.0.1:9/",
            "VESK_UPDATE_DMG": "http://127.0.0.1:9/image.tar.gz",
            "VESK_PORT": str(self.port),
        })
        env.update(extra_env or {})
        self.proc = subprocess.Popen([EXECUTABLE], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        shutil.rmtree(self.home, ignore_errors=True)

    def running(self):
        return self.proc.poll() is None

    def server_status(self):
        """Its server's /status answer, or None when nothing answers."""
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=2) as reply:
                return json.loads(reply.read())
        except OSError:
            return None

    async def server_up(self):
        return await asyncio.to_thread(self.server_status) is not None

    async def server_down(self):
        return await asyncio.to_thread(self.server_status) is None

    def login_agent(self):
        return os.path.join(self.home, "Library", "LaunchAgents", bundle_identifier() + ".plist")

    def autostart_entry(self):
        # XDG_CONFIG_HOME is not passed on to the app: the default folder.
        return os.path.join(self.home, ".config", "autostart", bundle_identifier() + ".desktop")

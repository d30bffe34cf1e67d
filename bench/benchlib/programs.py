"""The programs under measure and how each is started: the app from its
bundle, the reference tray app, the app's server and a bare Node server.
Every process started here is remembered so that `cleanup` can end it."""

import os
import shutil
import signal
import subprocess
import time

from . import procfs
from .contract import SERVER_PORT

# Every program here is told this port, the one a user's app takes and the
# shipped script reports to, so the app, its server, the reference and the
# bare server are compared on the same footing.
PORT = SERVER_PORT
BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each such process gets a network namespace of its own, with a loopback of
# its own: two programs that both take the same port can then run side by side
# without seeing each other.
ISOLATED = [os.path.join(os.path.dirname(BENCH_DIR), "tests", "support", "in-own-network"), "--net-only"]

_started = []


class Launched:
    def __init__(self, name, proc, started_ns, logs):
        self.name, self.proc, self.started_ns, self.logs = name, proc, started_ns, logs
        self.pid = proc.pid

    def running(self):
        return self.proc.poll() is None

    def signal_and_wait(self, sig, timeout):
        """Sends sig and waits for the exit; returns (sent_ns, exited_ns or None)."""
        if self.proc.returncode is not None:
            # Reaped already: its pid may be someone else's by now.
            return time.monotonic_ns(), time.monotonic_ns()
        sent = time.monotonic_ns()
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass
        exited = procfs.wait_exit(self.pid, timeout)
        if exited is not None:
            self.proc.wait()
        return sent, exited

    def stop(self, timeout=10):
        """Ends it the orderly way, then forcibly after timeout; returns
        whether it ended on its own. Its process group (the app's server
        included) is ended as well."""
        clean = True
        if self.running():
            clean = self.signal_and_wait(signal.SIGTERM, timeout)[1] is not None
        _kill_group(self.proc)
        return clean

    def output(self):
        """What the process wrote to standard output and error."""
        text = ""
        for path in self.logs:
            try:
                with open(path, errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text


def _kill_group(proc):
    # Called right after the leader's exit, or with the leader still unreaped:
    # the group id is then still ours and cannot name anyone else's processes.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        pass


def cleanup():
    """Ends whatever we started that is still running. Groups whose leader
    has long been reaped are left alone: their id may be someone else's."""
    for launched in _started:
        if launched.proc.poll() is None:
            _kill_group(launched.proc)


class Programs:
    def __init__(self, build_dir, workdir, display):
        self.workdir = workdir
        self.display = display
        self.bundle = os.path.join(build_dir, "Vesk Trundle.app")
        self.app = os.path.join(self.bundle, "Contents", "MacOS", "VeskTrundle")
        resources = os.path.join(self.bundle, "Contents", "Resources")
        self.node = os.path.join(resources, "node")
        self.server_js = os.path.join(resources, "app", "server.js")
        self.reference = os.path.join(build_dir, "bench", "vesk_bench_reference")
        self.bare_server = os.path.join(BENCH_DIR, "servers", "bare-server.js")
        self.has_server = os.path.isfile(self.server_js)
        if not self.has_server:
            # Until the bundle carries its server, the bare one stands in, so
            # that the reference has something to poll.
            self.server_js = self.bare_server
        self.home = self._folder("home")
        self.library = self._folder("library")
        self.runtime = self._folder("runtime", 0o700)
        self._install_script(resources)
        self.app_alone = self._bundle_without_server()
        self._count = 0

    def _folder(self, name, mode=0o755):
        path = os.path.join(self.workdir, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _install_script(self, resources):
        # A user's machine has the remote script installed already; without
        # it every start would be a first install with its welcome alert.
        shipped = os.path.join(resources, "VeskTrundle")
        installed = os.path.join(self.library, "Remote Scripts", "VeskTrundle")
        if os.path.isdir(shipped) and not os.path.exists(installed):
            shutil.copytree(shipped, installed)

    def _bundle_without_server(self):
        # The same app, where the server cannot be launched: the remote stays
        # off and nothing is polled.
        copy = os.path.join(self.workdir, "alone", "Vesk Trundle.app")
        if not os.path.exists(copy):
            # The runtime is left out as it is removed below: 150 MB not copied.
            shutil.copytree(self.bundle, copy, symlinks=True,
                            ignore=lambda folder, names: ["node"] if folder.endswith("/Contents/Resources") else [])
        node = os.path.join(copy, "Contents", "Resources", "node")
        if os.path.lexists(node):
            os.remove(node)
        return os.path.join(copy, "Contents", "MacOS", "VeskTrundle")

    def base_env(self):
        return {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "XDG_RUNTIME_DIR": self.runtime,
            # No session bus: Qt then docks its icon through XEmbed, in the
            # tray host we watch, and never tries to start a bus of its own.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.workdir, "no-bus"),
            "VESK_PORT": str(PORT),
        }

    def app_env(self):
        return dict(self.base_env(), VESK_NO_MOVE="1", VESK_USER_LIBRARY=self.library,
                    VESK_UPDATE_PAGE="http://127.0.0.1:9/")

    def server_env(self):
        return dict(self.base_env(), VESK_PARENT_PIPE="1", VESK_NO_BROWSER="1")

    def command(self, kind):
        """argv and environment of a program by its bench name."""
        if kind == "app":
            return [self.app], self.app_env()
        if kind == "app-alone":
            return [self.app_alone], self.app_env()
        if kind == "reference":
            return [self.reference], self.base_env()
        if kind == "server":
            return [self.node, self.server_js], self.server_env()
        if kind == "bare-server":
            return [self.node, self.bare_server], self.server_env()
        raise ValueError(kind)

    def launch(self, kind, prefix=(), isolated=False, stdin=None, discard_output=False):
        argv, env = self.command(kind)
        argv = (ISOLATED if isolated else []) + list(prefix) + argv
        self._count += 1
        base = os.path.join(self.workdir, "logs", f"{self._count:03d}-{kind}")
        os.makedirs(os.path.dirname(base), exist_ok=True)
        out, err = base + ".out", base + ".err"
        started = time.monotonic_ns()
        if discard_output:
            sinks, logs = (subprocess.DEVNULL, subprocess.DEVNULL), []
        else:
            sinks, logs = (open(out, "w"), open(err, "w")), [out, err]
        proc = subprocess.Popen(argv, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                stdout=sinks[0], stderr=sinks[1], start_new_session=True)
        for sink in sinks:
            if sink is not subprocess.DEVNULL:
                sink.close()
        launched = Launched(kind, proc, started, logs)
        _started.append(launched)
        return launched

    def launch_server(self, kind="server"):
        """A server started the way the app starts its own: its standard
        input a pipe whose write end only we hold, output discarded."""
        r, w = os.pipe()
        launched = self.launch(kind, stdin=r, discard_output=True)
        os.close(r)
        launched.leash = w
        return launched


def close_leash(launched):
    w = getattr(launched, "leash", None)
    if w is not None:
        os.close(w)
        launched.leash = None

"""A desktop to start tray apps on: a private Xvfb display with the bench's
own XEmbed tray host, whose report of docked, mapped and drawn icons is the
one clock both apps are timed by."""

import os
import subprocess
import threading
import time


class Desk:
    def __init__(self, trayhost, workdir):
        self._events = []  # (kind, pid, ns)
        self._owner = {}  # window -> pid, as of the latest dock
        self._cond = threading.Condition()
        self._xvfb = self._start_xvfb(workdir)
        self.display = self._display
        self._tray = subprocess.Popen(
            [trayhost], stdout=subprocess.PIPE, stderr=open(os.path.join(workdir, "trayhost.err"), "w"),
            env=dict(os.environ, DISPLAY=self.display), text=True, start_new_session=True)
        first = self._tray.stdout.readline().split()
        if not first or first[0] != "ready":
            self.close()
            raise RuntimeError("the tray host did not start (see trayhost.err)")
        threading.Thread(target=self._read, daemon=True).start()

    def _start_xvfb(self, workdir):
        # -displayfd lets the server pick a free display, so we never collide
        # with another X server on this machine.
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "xvfb.err"), "w"),
            start_new_session=True)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            xvfb.kill()
            raise RuntimeError("Xvfb did not start (see xvfb.err)")
        self._display = ":" + number.decode().strip()
        return xvfb

    def _read(self):
        for line in self._tray.stdout:
            parts = line.split()
            if len(parts) < 3:
                continue
            kind, window = parts[0], int(parts[1])
            with self._cond:
                if kind == "dock":
                    self._owner[window] = int(parts[2])
                pid = self._owner.get(window, 0)
                self._events.append((kind, pid, int(parts[-1])))
                self._cond.notify_all()

    def wait(self, pid, kind, timeout):
        """Monotonic ns of the first `kind` event of pid's icon, or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for k, p, ns in self._events:
                    if k == kind and p == pid:
                        return ns
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def close(self):
        for proc in (getattr(self, "_tray", None), self._xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)

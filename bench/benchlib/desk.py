"""A desktop to start tray apps on: a private Xvfb display with the bench's
own XEmbed tray host, whose report of docked, mapped and drawn icons is the
one clock both apps are timed by."""

import os
import select
import subprocess
import threading
import time


def _read_line(fd, timeout):
    """One line from a pipe, waiting at most timeout seconds for it."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 256)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def stop(proc):
    """Ends a child: SIGTERM, then SIGKILL after 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


def start_xvfb(workdir):
    """A private Xvfb: (process, display name). Its errors go to workdir."""
    # -displayfd lets the server pick a free display, so we never collide
    # with another X server on this machine.
    r, w = os.pipe()
    with open(os.path.join(workdir, "xvfb.err"), "w") as err:
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    os.close(w)
    number = _read_line(r, 15).strip()
    os.close(r)
    if not number.isdigit():
        xvfb.kill()
        xvfb.wait(5)
        raise RuntimeError("Xvfb did not start (see xvfb.err)")
    return xvfb, ":" + number


class Desk:
    def __init__(self, trayhost, workdir):
        self._events = []  # (kind, pid, ns)
        self._owner = {}  # window -> pid, as of the latest dock
        self._cond = threading.Condition()
        self._xvfb, self.display = start_xvfb(workdir)
        with open(os.path.join(workdir, "trayhost.err"), "w") as err:
            self._tray = subprocess.Popen([trayhost], stdout=subprocess.PIPE, stderr=err,
                                          env=dict(os.environ, DISPLAY=self.display), start_new_session=True)
        # Unbuffered reads: a buffered reader could swallow event lines that
        # arrive with the first one.
        first = _read_line(self._tray.stdout.fileno(), 15).split()
        if not first or first[0] != "ready":
            self.close()
            raise RuntimeError("the tray host did not start (see trayhost.err)")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._tray.stdout:
            parts = line.decode(errors="replace").split()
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

    def window(self, pid):
        """The tray window of pid's latest docked icon, or None."""
        with self._cond:
            found = [w for w, p in self._owner.items() if p == pid]
        return found[-1] if found else None

    def close(self):
        for proc in (getattr(self, "_tray", None), self._xvfb):
            if proc:
                stop(proc)
        tray, reader = getattr(self, "_tray", None), getattr(self, "_reader", None)
        if reader:
            reader.join(5)  # it ends at the tray host's end of output
        if tray:
            tray.stdout.close()

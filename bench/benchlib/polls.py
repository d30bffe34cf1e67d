"""Instructions per poll, under callgrind: the program runs against the
server until it polls steadily, then its counters are dumped every step
seconds for a window. Each dump holds the instructions since the previous
one and how many HTTP requests were made in it; the quiet dumps give the
idle rate, which is taken off before dividing by the number of requests.

The same run also counts the instructions from exec until Qt asks the tray
to dock the icon: callgrind dumps on its own as that call returns."""

import glob
import os
import signal
import statistics
import subprocess
import time

from . import callgrind, procfs
from .programs import PORT, close_leash

REQUEST = "QNetworkAccessManager::createRequest("
DOCKED = "QXcbWindow::requestSystemTrayWindowDock"
ICON_PAINT = "QIcon::paint("


def _dump(pid):
    """Asks callgrind to dump; returns when it has, or None if it did not."""
    try:
        done = subprocess.run(["callgrind_control", "-d", str(pid)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() if done.returncode == 0 else None


def _numbered(prefix):
    files = []
    for path in glob.glob(prefix + ".*"):
        suffix = path.rsplit(".", 1)[1]
        if suffix.isdigit():
            files.append((int(suffix), path))
    return [p for _, p in sorted(files)]


def profile(programs, desk, kind, window, step, note, polled=True):
    if not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before a callgrind run")
    outdir = os.path.join(programs.workdir, "callgrind", kind)
    os.makedirs(outdir, exist_ok=True)
    prefix = os.path.join(outdir, "cg.out")
    server = None
    if kind == "reference":
        server = programs.launch_server("server")
        procfs.wait_port(PORT, True, 20)
    run = programs.launch(kind, prefix=["valgrind", "--tool=callgrind", "--compress-strings=no",
                                        f"--dump-after={DOCKED}*", "--callgrind-out-file=" + prefix])
    try:
        if desk.wait(run.pid, "paint", 180) is None:
            note(f"polls: {kind} showed no icon under callgrind within 180 s")
            return None
        deadline = time.monotonic() + 60
        while polled and procfs.connected_to_port(run.pid, PORT) == 0 and time.monotonic() < deadline:
            time.sleep(0.2)
        if polled and procfs.connected_to_port(run.pid, PORT) == 0:
            note(f"polls: {kind} never connected to the server under callgrind")
        time.sleep(4)
        marks = [_dump(run.pid)]  # everything up to here is start-up
        while polled and marks[-1] is not None and marks[-1] - marks[0] < window:
            time.sleep(step)
            marks.append(_dump(run.pid))
        if marks[-1] is None:
            note(f"polls: callgrind_control could not dump {kind}; its window ends early")
            marks.pop()
    finally:
        run.signal_and_wait(signal.SIGTERM, 60)
        run.stop()
        if server:
            close_leash(server)
            server.stop()
        procfs.wait_port(PORT, False, 10)

    files = _numbered(prefix)
    docked = next((f for f in files if _trigger(f).startswith("--dump-after")), None)
    ours = [f for f in files if _trigger(f) == "dump"]
    if len(ours) != len(marks):
        note(f"polls: {kind} left {len(ours)} dumps for {len(marks)} requests; per-poll figures skipped")
        ours = []
    dumps = ours[1:]
    intervals = []
    combined = callgrind.Profile()
    for path, dt in zip(dumps, [b - a for a, b in zip(marks, marks[1:])]):
        p = callgrind.read(path, (REQUEST,))
        intervals.append((p.total, p.calls[REQUEST], dt))
        combined.total += p.total
        for k, v in p.by_object.items():
            combined.by_object[k] = combined.by_object.get(k, 0) + v
        for k, v in p.by_function.items():
            combined.by_function[k] = combined.by_function.get(k, 0) + v
        for k, v in p.inclusive.items():
            combined.inclusive[k] = combined.inclusive.get(k, 0) + v
    result = (_per_poll(intervals, combined, note, kind) if polled else None) or {}
    if ours:
        # The icon is first drawn between the dock request and our first dump.
        first = callgrind.read(ours[0], (ICON_PAINT,))
        paints = first.calls[ICON_PAINT]
        cost = sum(v for (_, fn), v in first.inclusive.items() if fn and fn.startswith(ICON_PAINT))
        if paints:
            result["icon_paint_instructions"] = cost / paints
    if docked:
        start = callgrind.read(docked, ())
        result["startup_instructions"] = start.total
        result["startup_objects"] = {os.path.basename(k or "?"): v for k, v in start.by_object.items()}
        result["startup_functions"] = {f"{os.path.basename(o or '?')}: {fn}": v
                                       for (o, fn), v in start.by_function.items()}
        result["startup_own_inclusive"] = _own(start.inclusive, 1)
    else:
        note(f"polls: {kind} never asked the tray to dock under callgrind")
    return result or None


def _trigger(path):
    with open(path, errors="replace") as f:
        for n, line in enumerate(f):
            if line.startswith("desc: Trigger:"):
                return line.split(":", 2)[2].strip()
            if n > 40:
                break
    return ""


def _per_poll(intervals, combined, note, kind):
    requests = sum(n for _, n, _ in intervals)
    if requests == 0:
        note(f"polls: {kind} made no HTTP request during the window")
        return None
    # Quiet intervals: no request in them nor in the one before, whose reply
    # may still have been arriving.
    quiet = [ir / dt for i, (ir, n, dt) in enumerate(intervals)
             if n == 0 and (i == 0 or intervals[i - 1][1] == 0) and dt > 0]
    idle_rate = statistics.median(quiet) if quiet else 0.0
    duration = sum(dt for _, _, dt in intervals)
    idle = idle_rate * duration
    scale = max(combined.total - idle, 0) / combined.total if combined.total else 0
    return {
        "instructions_per_poll": (combined.total - idle) / requests,
        "requests": requests,
        "window_s": duration,
        "idle_instructions_per_s": idle_rate,
        # Where a poll's instructions go, idle share taken off in proportion.
        "objects_per_poll": {os.path.basename(k or "?"): v * scale / requests
                             for k, v in combined.by_object.items()},
        "functions_per_poll": {f"{os.path.basename(o or '?')}: {fn}": v * scale / requests
                               for (o, fn), v in combined.by_function.items()},
        # The program's own functions only: these say which of its steps a
        # poll's instructions go through.
        "own_inclusive_per_poll": _own(combined.inclusive, requests),
    }


def _own(inclusive, requests):
    # Wrappers that only forward to a lambda would list every step twice.
    wrappers = ("std::_Function_handler", "QtPrivate::QFunctorSlotObject", "main", "(below main)",
                "platform::QtApplication::run")
    own = {}
    for (obj, fn), v in inclusive.items():
        if not obj or not fn or obj.startswith("/usr/") or "ld-linux" in obj:
            continue
        if fn.startswith(wrappers) or fn.startswith("0x"):
            continue
        own[fn] = own.get(fn, 0) + v / requests
    return own

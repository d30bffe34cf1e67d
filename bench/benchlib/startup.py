"""Exec → status item: from just before the process is started until the
tray host sees its icon ask to dock, get mapped and be drawn."""

import time

from . import procfs
from .programs import PORT

STAGES = ("dock", "map", "paint")


def measure_once(programs, desk, kind):
    if kind == "app" and not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before a start-up run")
    run = programs.launch(kind)
    times = {}
    for stage in STAGES:
        ns = desk.wait(run.pid, stage, 30)
        times[stage] = None if ns is None else (ns - run.started_ns) / 1e6
    clean = run.stop()
    if kind == "app":
        procfs.wait_port(PORT, False, 10)
    return times, clean, run.output()


def run(programs, desk, rounds, note):
    """Medians in ms per program and stage, over `rounds` starts each."""
    kinds = ("app", "reference")
    # One start of each first, untimed, so both meet a warm page cache.
    for kind in kinds:
        measure_once(programs, desk, kind)
    samples = {k: {s: [] for s in STAGES} for k in kinds}
    for i in range(rounds):
        # Alternate which goes first so neither always follows the other.
        for kind in (kinds if i % 2 == 0 else kinds[::-1]):
            times, clean, output = measure_once(programs, desk, kind)
            for stage, ms in times.items():
                if ms is None:
                    note(f"start-up: {kind} never reached '{stage}' within 30 s")
                else:
                    samples[kind][stage].append(ms)
            if kind == "app" and not clean:
                note("start-up: the app did not end on SIGTERM within 10 s")
            if kind == "app" and output:
                note("start-up: the app printed: " + output.strip()[:200])
            time.sleep(0.3)
    return samples

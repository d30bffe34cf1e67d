"""The server's own resident memory, idle after start-up, beside a bare
Node HTTP server: both started as the app starts its server, each asked for
its status once, then left alone for a few seconds before the reading."""

import signal
import time

from . import procfs
from .programs import PORT, close_leash


def once(programs, kind, settle, note):
    if not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before a server run")
    run = programs.launch_server(kind)
    try:
        if not procfs.wait_port(PORT, True, 20):
            note(f"server memory: {kind} never listened")
            return None
        if procfs.http_get(PORT, "/status") is None:
            note(f"server memory: {kind} gave no answer to /status")
        time.sleep(settle)
        return procfs.rss_kib(run.pid)
    finally:
        close_leash(run)
        run.signal_and_wait(signal.SIGTERM, 10)
        run.stop()
        procfs.wait_port(PORT, False, 10)


def run(programs, rounds, settle, note):
    samples = {"server": [], "bare-server": []}
    for i in range(rounds):
        for kind in (("server", "bare-server") if i % 2 == 0 else ("bare-server", "server")):
            kib = once(programs, kind, settle, note)
            if kib is not None:
                samples[kind].append(kib)
    return samples

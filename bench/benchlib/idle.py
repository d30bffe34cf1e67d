"""Idle footprint: resident memory, CPU time and wakeups (voluntary context
switches) over a quiet window, for the
app with its server running and polled, the reference polling that same
server, and each of them alone with no server at all.

The four run at once. The pair without a server each get a network
namespace of their own, so they find nothing on the server's port, while the
app in ours starts the server that the reference polls."""

import statistics
import time

from . import procfs
from .programs import PORT

CASES = (
    # name, program, isolated
    ("app", "app", False),
    ("reference", "reference", False),
    ("app alone", "app-alone", True),
    ("reference alone", "reference", True),
)


def _round(programs, desk, settle, window, note):
    if not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before an idle run")
    runs = {name: programs.launch(kind, isolated=iso) for name, kind, iso in CASES}
    try:
        for name, run in runs.items():
            if desk.wait(run.pid, "paint", 30) is None:
                note(f"idle: {name} showed no icon within 30 s")
        time.sleep(max(0.0, settle - (time.monotonic_ns() - runs["app"].started_ns) / 1e9))

        server = procfs.child_running(runs["app"].pid, "server.js") or procfs.child_running(runs["app"].pid, "node")
        cpu0 = {name: procfs.thread_cpu_ns(run.pid) for name, run in runs.items()}
        server_cpu0 = procfs.thread_cpu_ns(server) if server else None
        wake0 = {name: procfs.thread_wakeups(run.pid) for name, run in runs.items()}
        server_wake0 = procfs.thread_wakeups(server) if server else None
        rss = {name: [] for name in runs}
        server_rss = []
        polling = {name: 0 for name in runs}
        start = time.monotonic()
        while True:
            for name, run in runs.items():
                kib = procfs.rss_kib(run.pid)
                if kib is not None:
                    rss[name].append(kib)
                polling[name] = max(polling[name], procfs.connected_to_port(run.pid, PORT))
            if server:
                kib = procfs.rss_kib(server)
                if kib is not None:
                    server_rss.append(kib)
            left = window - (time.monotonic() - start)
            if left <= 0:
                break
            time.sleep(min(5.0, left))
        elapsed = time.monotonic() - start
        cpu1 = {name: procfs.thread_cpu_ns(run.pid) for name, run in runs.items()}
        server_cpu1 = procfs.thread_cpu_ns(server) if server else None
        wake1 = {name: procfs.thread_wakeups(run.pid) for name, run in runs.items()}
        server_wake1 = procfs.thread_wakeups(server) if server else None
        per_minute = 60.0 / elapsed

        result = {}
        for name, run in runs.items():
            if cpu0[name] is None or cpu1[name] is None or not rss[name]:
                note(f"idle: {name} ended during the window")
                continue
            result[name] = {
                "rss_kib": statistics.median(rss[name]),
                # Normalised to the nominal window so rounds compare.
                "cpu_ms": procfs.growth_between(cpu0[name], cpu1[name]) / 1e6 * window / elapsed,
                "wakeups_per_min": procfs.growth_between(wake0[name] or {}, wake1[name] or {}) * per_minute,
                "polling": polling[name] > 0,
                "mappings": procfs.rss_by_mapping(run.pid),
            }
        if server and server_rss and server_cpu0 is not None and server_cpu1 is not None:
            result["app's server"] = {
                "rss_kib": statistics.median(server_rss),
                "cpu_ms": procfs.growth_between(server_cpu0, server_cpu1) / 1e6 * window / elapsed,
                "wakeups_per_min": procfs.growth_between(server_wake0 or {}, server_wake1 or {}) * per_minute,
            }
        if programs.has_server and not server:
            note("idle: the app had no server running during the window")
        for name in ("app", "reference"):
            if programs.has_server and name in result and not result[name]["polling"]:
                note(f"idle: {name} held no connection to the server during the window")
        if procfs.child_running(runs["app alone"].pid, "node"):
            note("idle: the app without a server program still runs one")
        return result
    finally:
        for name, run in runs.items():
            if not run.stop() and name.startswith("app"):
                note(f"idle: {name} did not end on SIGTERM within 10 s")
            out = run.output()
            if name.startswith("app") and out:
                note(f"idle: {name} printed: " + out.strip()[:200])
        procfs.wait_port(PORT, False, 10)


def run(programs, desk, rounds, settle, window, note):
    """Per case, a list of per-round figures."""
    samples = {}
    for _ in range(rounds):
        for name, figures in _round(programs, desk, settle, window, note).items():
            samples.setdefault(name, []).append(figures)
    return samples

"""Quit with a running server: SIGTERM to exit, for the app (which must stop
its server and wait for it) and for the server alone, started the way the
app starts it. The app without a server is timed too: its own share.

The server alone is timed twice: idle, and with one keep-alive client that
has just had a status answer, which is how the app's own poller leaves it.
A server that lingers over open connections shows up in the second figure."""

import signal
import socket
import time

from . import procfs
from .programs import PORT, close_leash


def _wait_polled(run, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if procfs.connected_to_port(run.pid, PORT) > 0:
            return True
        time.sleep(0.1)
    return False


def app_once(programs, kind, has_server, note):
    if not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before a quit run")
    run = programs.launch(kind)
    try:
        if has_server:
            if not procfs.wait_port(PORT, True, 20):
                note("quit: the app's server never answered")
            elif not _wait_polled(run, 10):
                note("quit: the app never polled its server")
        else:
            time.sleep(2)
        time.sleep(1)
        server = procfs.child_running(run.pid, "node")
        sent, exited = run.signal_and_wait(signal.SIGTERM, 15)
        if exited is None:
            note("quit: the app did not end within 15 s of SIGTERM")
            return None
        if server and procfs.alive(server):
            note("quit: the app's server outlived the app")
        return (exited - sent) / 1e6
    finally:
        run.stop()
        procfs.wait_port(PORT, False, 10)


def server_once(programs, kind, with_client, note):
    if not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before a server run")
    run = programs.launch_server(kind)
    client = None
    try:
        if not procfs.wait_port(PORT, True, 20):
            note(f"quit: {kind} never listened")
            return None
        if with_client:
            client = socket.create_connection(("127.0.0.1", PORT), timeout=2)
            client.sendall(f"GET /status HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nConnection: keep-alive\r\n\r\n".encode())
            client.recv(4096)
        time.sleep(1)
        sent, exited = run.signal_and_wait(signal.SIGTERM, 15)
        if exited is None:
            note(f"quit: {kind} did not end within 15 s of SIGTERM")
            return None
        return (exited - sent) / 1e6
    finally:
        if client:
            client.close()
        close_leash(run)
        run.stop()
        procfs.wait_port(PORT, False, 10)


def run(programs, rounds, note):
    samples = {"app": [], "app alone": [], "server": [], "server with a client": []}
    for _ in range(rounds):
        for name, measure in (
            ("app", lambda: app_once(programs, "app", programs.has_server, note)),
            ("app alone", lambda: app_once(programs, "app-alone", False, note)),
            ("server", lambda: server_once(programs, "server", False, note)),
            ("server with a client", lambda: server_once(programs, "server", True, note)),
        ):
            ms = measure()
            if ms is not None:
                samples[name].append(ms)
    return samples

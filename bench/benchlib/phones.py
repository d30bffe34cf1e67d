"""Phones through the server: phone → Song and Song → phone through the real
server and the shipped script in the Live stand-in (its timer about every
10 ms, and again with the 100 ms display tick alone);
the server's own relay time with the test holding the script's port; and
the server's idle memory with 8 phones connected, beside a bare Node server."""

import base64
import json
import os
import queue
import random
import socket
import struct
import subprocess
import threading
import time

from . import contract, procfs
from .programs import BENCH_DIR, PORT, close_leash

SCRIPT_PORT = 7600
STANDIN = os.path.join(os.path.dirname(BENCH_DIR), "tests", "live_standin", "live_standin.py")


def _now_ms():
    return time.monotonic_ns() / 1e6


def _first(stamped, check, timeout):
    """When the first (time, message) from the queue that passes check
    arrived, or None when none does in time."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        try:
            at, message = stamped.get(timeout=left)
        except queue.Empty:
            return None
        if check(message):
            return at


class Phone:
    """A bare WebSocket client, as a phone app is one: text frames out, every
    frame read on its own thread and stamped on arrival."""

    def __init__(self, key):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        nonce = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /phone HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {nonce}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the server closed the phone's handshake")
            data += chunk
        head, self.buffer = data.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("phone refused: " + head.split(b"\r\n")[0].decode())
        self.lock = threading.Lock()
        # Paired by proof (docs/phone-protocol.md): the server's hello, the
        # phone's proof, the server's proof; Live's state comes after.
        hello = json.loads(self._next()[1])
        self.send(contract.proof_message(key, hello["nonce"]))
        if json.loads(self._next()[1]).get("type") != "proof":
            raise RuntimeError("the server did not prove it holds the key")
        self.sock.settimeout(None)
        self.states = queue.Queue()
        self.session = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        with self.lock:
            self.sock.sendall(head + mask + body)

    def send(self, message):
        self._frame(1, json.dumps(message, separators=(",", ":")).encode())

    def _need(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def _next(self):
        """The next frame from the server: (opcode, payload)."""
        self._need(2)
        opcode, n = self.buffer[0] & 0x0F, self.buffer[1] & 0x7F
        at = 2
        if n == 126:
            self._need(4)
            n, at = struct.unpack(">H", self.buffer[2:4])[0], 4
        elif n == 127:
            self._need(10)
            n, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
        self._need(at + n)
        payload, self.buffer = self.buffer[at:at + n], self.buffer[at + n:]
        return opcode, payload

    def _read(self):
        try:
            while True:
                opcode, payload = self._next()
                if opcode == 1:
                    message = json.loads(payload)
                    # The transport's state apart from the session's messages.
                    queue_ = self.states if message.get("type") == "state" else self.session
                    queue_.put((_now_ms(), message))
                elif opcode == 9:
                    self._frame(10, payload)
                elif opcode == 8:
                    return
        except (OSError, EOFError):
            return

    def wait_state(self, check, timeout=3.0):
        return _first(self.states, check, timeout)

    def wait_session(self, check, timeout=3.0):
        return _first(self.session, check, timeout)

    def drain(self):
        while not self.states.empty():
            self.states.get_nowait()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Standin:
    """The Live stand-in hosting the bundle's script; its Song's changes
    stamped as they are printed."""

    def __init__(self, resources, logs, session=None, timer=True):
        self.err = open(os.path.join(logs, "standin.err"), "a")
        command = ["python3", STANDIN] + ([] if timer else ["--no-timer"]) + [resources]
        if session is not None:
            command.append(json.dumps(session))
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True, bufsize=1)
        self.changes = queue.Queue()
        self.session = queue.Queue()
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(10):
            raise RuntimeError("the Live stand-in never got ready")

    def _read(self):
        for line in self.proc.stdout:
            at = _now_ms()
            m = json.loads(line)
            if m.get("ready"):
                self.ready.set()
            elif "change" in m:
                self.session.put((at, m))
            else:
                self.changes.put((at, m))

    def set(self, what, value):
        self.proc.stdin.write(json.dumps({"set": what, "value": value}) + "\n")
        self.proc.stdin.flush()

    def wait_change(self, check, timeout=3.0):
        return _first(self.changes, check, timeout)

    def wait_session(self, check, timeout=3.0):
        return _first(self.session, check, timeout)

    def say(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
        self.err.close()


def resources_of(programs):
    return os.path.dirname(os.path.dirname(programs.server_js))


def _key(programs):
    path = os.path.join(programs.home, "Library", "Application Support", "Vesk Trundle", "phone-key")
    with open(path) as f:
        return f.read().strip()


def _start_server(programs):
    if not procfs.wait_port(PORT, False, 10):
        raise RuntimeError(f"port {PORT} is still busy before a phone run")
    run = programs.launch_server("server")
    if not procfs.wait_port(PORT, True, 20):
        raise RuntimeError("the server never listened")
    return run


def _stop(run):
    close_leash(run)
    run.stop()
    procfs.wait_port(PORT, False, 10)


def _tempo(i):
    # Every command a change: never the tempo the Song has already.
    return 90.0 + (i % 2) * 40.0 + (i % 37) * 0.5


def through_live(programs, count, note, timer=True):
    """Phone → Song and Song → phone over the whole path; with `timer` False,
    in a Live without Live.Base.Timer, where the display tick serves alone."""
    run = _start_server(programs)
    standin = None
    phone = None
    suffix = "" if timer else " (display tick only)"
    out = {"phone → Song" + suffix: [], "Song → phone" + suffix: []}
    try:
        standin = Standin(resources_of(programs), programs.workdir, timer=timer)
        phone = Phone(_key(programs))
        if phone.wait_state(lambda s: s["live"] and s["tempo"] is not None, 5) is None:
            raise RuntimeError("the phone never heard Live's state")
        for i in range(count):
            bpm = _tempo(i)
            phone.drain()
            sent = _now_ms()
            phone.send({"type": "tempo", "bpm": bpm})
            at = standin.wait_change(lambda s, b=bpm: abs(s["tempo"] - b) < 0.01)
            if at is None:
                note(f"phones: command {i} never reached the Song")
            else:
                out["phone → Song" + suffix].append(at - sent)
            phone.wait_state(lambda s, b=bpm: s["tempo"] == b)
            # Commands land anywhere within the display tick, as a user's do.
            time.sleep(random.uniform(0.0, 0.1))
        for i in range(count):
            bpm = _tempo(i) + 0.25
            phone.drain()
            sent = _now_ms()
            standin.set("tempo", bpm)
            at = phone.wait_state(lambda s, b=bpm: s["tempo"] == b)
            if at is None:
                note(f"phones: Song change {i} never reached the phone")
            else:
                out["Song → phone" + suffix].append(at - sent)
            standin.wait_change(lambda s, b=bpm: abs(s["tempo"] - b) < 0.01, 0.5)
            time.sleep(random.uniform(0.0, 0.1))
    finally:
        if phone:
            phone.close()
        if standin:
            standin.close()
        _stop(run)
    return out


def relay(programs, count, note):
    """The server alone: frame in → datagram out, and datagram in → frame out."""
    run = _start_server(programs)
    script = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    phone = None
    out = {"relay phone → UDP": [], "relay UDP → phone": []}
    try:
        script.bind(("127.0.0.1", SCRIPT_PORT))
        script.settimeout(2)
        phone = Phone(_key(programs))
        phone.wait_state(lambda s: True, 2)
        for i in range(count):
            sent = _now_ms()
            phone.send({"type": "tempo", "bpm": _tempo(i)})
            try:
                script.recv(64)
                out["relay phone → UDP"].append(_now_ms() - sent)
            except socket.timeout:
                note(f"phones: relayed command {i} never arrived")
            # Well under the 50 messages a second a phone may send.
            time.sleep(0.025)
        for i in range(count):
            bpm = _tempo(i) + 0.25
            datagram = b"/vesk/state\0,ifi\0\0\0\0" + struct.pack(">ifi", i % 2, bpm, 0)
            phone.drain()
            sent = _now_ms()
            script.sendto(datagram, ("127.0.0.1", PORT))
            at = phone.wait_state(lambda s, b=bpm: s["tempo"] == b, 2)
            if at is None:
                note(f"phones: state {i} never reached the phone")
            else:
                out["relay UDP → phone"].append(at - sent)
            time.sleep(0.025)
    finally:
        if phone:
            phone.close()
        script.close()
        _stop(run)
    return out


def memory(programs, rounds, settle, note):
    """Resident memory with 8 phones connected, beside a bare Node server."""
    from . import servermem
    out = {"server with 8 phones": [], "bare-server": []}
    for i in range(rounds):
        for kind in (("server", "bare-server") if i % 2 == 0 else ("bare-server", "server")):
            if kind == "bare-server":
                kib = servermem.once(programs, kind, settle, note)
                if kib is not None:
                    out["bare-server"].append(kib)
                continue
            run = _start_server(programs)
            phones = []
            try:
                phones = [Phone(_key(programs)) for _ in range(8)]
                procfs.http_get(PORT, "/status")
                time.sleep(settle)
                out["server with 8 phones"].append(procfs.rss_kib(run.pid))
            finally:
                for p in phones:
                    p.close()
                _stop(run)
    return out


def run(programs, count, rounds, note):
    if not programs.has_server:
        raise RuntimeError("the bundle has no server")
    samples = {}
    samples.update(relay(programs, count, note))
    samples.update(through_live(programs, count, note))
    samples.update(through_live(programs, count, note, timer=False))
    from . import session
    samples.update(session.run(programs, rounds, note))
    samples.update(memory(programs, rounds, 3.0, note))
    return samples

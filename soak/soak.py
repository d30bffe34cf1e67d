"""Runs the built app for a while under everything a long day can throw at
it, and prints what it held on to.

Started by scripts/soak inside a network and pid namespace of its own, so
every socket here is loopback and nothing outlives the run. The app is the
real bundle with vesk_soak_app as its executable (the real app with a
stand-in for the user at the menu, see DrivenUi.h). Meanwhile, at random:
its server is killed, a status peer that hangs or floods takes the server's
port while it is free, phones join and leave, and the menu is opened or
Reinstall Ableton Script, Turn Remote Off/On or Check for Updates chosen.
"""

import argparse
import base64
import ctypes
import http.server
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "bench"))
from benchlib import procfs  # noqa: E402
from benchlib.contract import SERVER_PORT, proof_message  # noqa: E402
from growth import MB, judge  # noqa: E402

# The app is told this port, the one a user's app takes: the hostile peer
# and the phones find its server there whatever the caller's environment says.
PORT = SERVER_PORT
PAGE_PORT = 8099
PR_SET_CHILD_SUBREAPER = 36


def children(pid):
    """(pid, name, state) of every process whose parent is pid."""
    return [(kid, procfs.name(kid) or "?", procfs.state(kid) or "?") for kid in procfs.children(pid)]


def is_bundle_node(pid):
    return (procfs.executable(pid) or "").endswith("/Contents/Resources/node")


def sample(pid):
    rss, threads, fds = procfs.rss_kib(pid), procfs.threads(pid), procfs.descriptor_count(pid)
    if None in (rss, threads, fds):
        return None
    return {"rss": rss * 1024, "threads": threads, "fds": fds}


def descriptor_table(first, end):
    """Lines, one per descriptor, of what it pointed at in the first minute,
    and for one that changed, what it pointed at in the end."""
    lines = []
    for fd in sorted(set(first) | set(end)):
        was, now = first.get(fd, "-"), end.get(fd, "-")
        if was == now:
            lines.append("    %3d  %s" % (fd, was))
        else:
            lines += ["  * %3d  first minute: %s" % (fd, was), "                  end: %s" % now]
    return lines


class UpdatePage(http.server.BaseHTTPRequestHandler):
    """The update page: mostly an older build, now and then a newer one whose
    image is missing, so the install fails and the app stays."""
    newer = False

    def do_GET(self):
        build = "209912312359" if UpdatePage.newer else "200001010000"
        body = ("<p>Mac app version 9.9 (%s)</p>" % build).encode() if self.path == "/" else b""
        self.send_response(200 if self.path == "/" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class HostilePeer(threading.Thread):
    """Holds the server's port for a while: accepts and never answers, or
    answers every request with an endless body."""

    def __init__(self, kind, seconds):
        super().__init__(daemon=True)
        self.kind = kind
        self.until = time.monotonic() + seconds
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(16)
        self.listener.settimeout(0.2)

    def run(self):
        held = []
        try:
            while time.monotonic() < self.until:
                try:
                    conn, _ = self.listener.accept()
                except socket.timeout:
                    continue
                if self.kind == "hang":
                    held.append(conn)
                    continue
                conn.settimeout(0.5)
                try:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"live\":true,\"phones\":")
                    chunk = b"9" * 65536
                    while time.monotonic() < self.until:
                        conn.sendall(chunk)
                except OSError:
                    pass
                conn.close()
        finally:
            for conn in held:
                conn.close()
            self.listener.close()


class Phone(object):
    """A phone's WebSocket connection, by hand: the handshake, now and then a
    command, and a leave that is clean or abrupt."""

    def __init__(self, key, rng):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=2)
        nonce = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /phone HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (PORT, nonce)).encode())
        answer = self.sock.recv(4096)
        if not answer.startswith(b"HTTP/1.1 101"):
            self.sock.close()
            raise OSError("refused: %r" % answer[:40])
        self.rng = rng
        self.prove(key, answer.partition(b"\r\n\r\n")[2])
        self.sock.setblocking(False)
        self.leaves_at = time.monotonic() + rng.uniform(1, 40)

    def prove(self, key, rest):
        # The server's hello is short enough for a one-byte length; the proof
        # of the key answers it (docs/phone-protocol.md). Without a key there
        # is nothing to answer with, and the server closes the socket.
        while len(rest) < 2 or len(rest) < 2 + (rest[1] & 0x7F):
            more = self.sock.recv(4096)
            if not more:
                raise OSError("closed before the hello")
            rest += more
        if not key:
            return
        server_nonce = json.loads(rest[2:2 + (rest[1] & 0x7F)].decode())["nonce"]
        self.send(json.dumps(proof_message(key, server_nonce)))

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        length = bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0xFE]) + len(payload).to_bytes(2, "big")
        self.sock.sendall(b"\x81" + length + mask + body)

    def tick(self):
        try:
            while self.sock.recv(65536):
                pass
        except (BlockingIOError, OSError):
            pass
        # The server drops a phone it has not heard from for 3 s; this one
        # answers no pings, so it says it is here instead.
        try:
            self.send('{"type":"heartbeat"}')
        except OSError:
            pass

    def leave(self):
        try:
            if self.rng.random() < 0.5:
                self.sock.sendall(bytes([0x88, 0x82]) + b"\0\0\0\0" + b"\x03\xe8")
        except OSError:
            pass
        self.sock.close()


def port_free():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", PORT))
        return True
    except OSError:
        return False
    finally:
        probe.close()


class Soak(object):
    def __init__(self, args):
        self.rng = random.Random(args.seed)
        self.seconds = args.minutes * 60
        self.work = tempfile.mkdtemp(prefix="vesk-soak-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(self.home, "Music", "Ableton", "User Library"))
        bundle = os.path.join(self.work, "Vesk Trundle.app")
        shutil.copytree(args.bundle, bundle, symlinks=True)
        exe = os.path.join(bundle, "Contents", "MacOS", args.executable)
        shutil.copy2(args.app, exe)
        self.commands = os.path.join(self.work, "commands")
        os.mkfifo(self.commands, 0o600)
        self.log = os.path.join(self.work, "driver.log")
        open(self.log, "w").close()
        env = dict(os.environ, HOME=self.home, QT_QPA_PLATFORM="offscreen", VESK_NO_MOVE="1",
                   VESK_USER_LIBRARY=os.path.join(self.home, "Music", "Ableton", "User Library"),
                   VESK_UPDATE_PAGE="http://127.0.0.1:%d/" % PAGE_PORT,
                   VESK_UPDATE_DMG="http://127.0.0.1:%d/missing.tar.gz" % PAGE_PORT,
                   VESK_SOAK_COMMANDS=self.commands, VESK_SOAK_LOG=self.log, VESK_PORT=str(PORT))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "VESK_UPDATE_AUTOINSTALL"):
            env.pop(name, None)
        self.page = http.server.ThreadingHTTPServer(("127.0.0.1", PAGE_PORT), UpdatePage)
        threading.Thread(target=self.page.serve_forever, daemon=True).start()
        self.app = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Held open for writing for the whole run; the app reads the other end.
        self.pipe = os.open(self.commands, os.O_RDWR)
        self.phones = []
        self.peer = None
        self.counts = {}
        self.samples = []  # (seconds, sample)
        self.judged_from = None  # the index of the first settled sample
        self.first_descriptors = self.end_descriptors = {}

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def command(self, line):
        os.write(self.pipe, (line + "\n").encode())

    def server_pids(self):
        return [pid for pid, name, state in children(self.app.pid) if name == "node" and state != "Z"]

    def key(self):
        path = os.path.join(self.home, "Library", "Application Support", "Vesk Trundle", "phone-key")
        try:
            with open(path) as f:
                return f.read().strip()
        except OSError:
            return ""

    def act(self):
        choice = self.rng.random()
        if choice < 0.12:
            pids = self.server_pids()
            if pids:
                os.kill(pids[0], signal.SIGKILL)
                self.count("server killed")
        elif choice < 0.20:
            if (self.peer is None or not self.peer.is_alive()) and not self.server_pids() and port_free():
                try:
                    self.peer = HostilePeer(self.rng.choice(["hang", "flood"]), self.rng.uniform(3, 25))
                    self.peer.start()
                    self.count("hostile peer " + self.peer.kind)
                except OSError:
                    pass
        elif choice < 0.50:
            if len(self.phones) < 6:
                try:
                    self.phones.append(Phone(self.key(), self.rng))
                    self.count("phone joined")
                except OSError:
                    self.count("phone refused")
        elif choice < 0.65:
            self.command("open")
            self.count("menu opened")
        elif choice < 0.75:
            self.command("choose Turn Remote")
            self.count("remote toggled")
        elif choice < 0.85:
            self.command("choose Reinstall")
            self.count("reinstall chosen")
        else:
            UpdatePage.newer = self.rng.random() < 0.3
            self.command("choose Check for Updates")
            self.count("update check chosen")

    def tend_phones(self):
        now = time.monotonic()
        for phone in list(self.phones):
            phone.tick()
            if now >= phone.leaves_at:
                phone.leave()
                self.phones.remove(phone)
            elif self.rng.random() < 0.1:
                try:
                    phone.send(self.rng.choice(['{"type":"play"}', '{"type":"stop"}',
                                                '{"type":"tempo","bpm":%d}' % self.rng.randint(20, 300)]))
                except OSError:
                    pass

    def settle(self):
        """The same calm state at both measuring points: no phones, no hostile
        peer, the remote on, nothing pending."""
        for phone in self.phones:
            phone.leave()
        self.phones = []
        while self.peer is not None and self.peer.is_alive():
            self.peer.until = 0
            self.peer.join(1)
        for _ in range(3):
            if self.server_pids():
                break
            self.command("choose Turn Remote On")
            time.sleep(6)
        time.sleep(4)

    def run(self):
        start = time.monotonic()
        first = None
        next_sample = start
        while True:
            now = time.monotonic()
            elapsed = now - start
            if self.app.poll() is not None:
                break
            if first is None and elapsed >= 60:
                self.settle()
                first = sample(self.app.pid)
                self.first_descriptors = procfs.descriptors(self.app.pid)
                self.judged_from = len(self.samples)
                self.samples.append((time.monotonic() - start, first))
            if elapsed >= self.seconds:
                break
            if now >= next_sample:
                s = sample(self.app.pid)
                if s:
                    self.samples.append((elapsed, s))
                next_sample = now + 2
            self.act()
            self.tend_phones()
            time.sleep(self.rng.uniform(0.2, 2.5))
        crashed = self.app.poll() is not None
        end = None
        zombies = []
        left = []
        if not crashed:
            self.settle()
            end = sample(self.app.pid)
            self.end_descriptors = procfs.descriptors(self.app.pid)
            self.samples.append((time.monotonic() - start, end))
            zombies = [c for c in children(self.app.pid) if c[2] == "Z"]
            # The server is the one child the app keeps; it is told by its
            # program, since the bundled runtime names its thread otherwise.
            left = [c for c in children(self.app.pid) if not is_bundle_node(c[0])]
            self.command("choose Quit")
            try:
                self.app.wait(20)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        status = self.app.returncode
        # In this pid namespace anything the app started and left behind is
        # now ours; the server must have gone with the app.
        time.sleep(1)
        after = [c for c in children(os.getpid()) if c[0] != self.app.pid]
        return self.report(first, end, crashed, status, zombies, left, after)

    def report(self, first, end, crashed, status, zombies, left, after):
        peak = max((s for _, s in self.samples), key=lambda s: s["rss"], default=None)
        most_fds = max((s["fds"] for _, s in self.samples), default=0)
        most_threads = max((s["threads"] for _, s in self.samples), default=0)
        with open(self.log) as f:
            driver = f.read().splitlines()
        alerts = [line for line in driver if line.startswith("alert ")]
        print("soak: %.0f minutes, seed %d" % (self.seconds / 60, self.args_seed))
        for what in sorted(self.counts):
            print("  %-22s %d" % (what, self.counts[what]))
        print("  %-22s %d (%s)" % ("alerts answered", len(alerts), ", ".join(sorted(set(a[6:] for a in alerts)))))
        if first:
            print("memory (RSS): first minute %.1f MB, end %s, most %.1f MB" % (
                first["rss"] / MB, "%.1f MB" % (end["rss"] / MB) if end else "-", peak["rss"] / MB))
            print("open descriptors: first minute %d, end %s, most %d" % (
                first["fds"], end["fds"] if end else "-", most_fds))
            print("threads: first minute %d, end %s, most %d" % (
                first["threads"], end["threads"] if end else "-", most_threads))
        print("zombies: %d; other children left: %d; processes left after quit: %d" % (
            len(zombies), len(left), len(after)))
        print("crashes: %d (exit status %s)" % (1 if crashed else 0, status))
        if first and end:
            print("descriptors (* changed since the first minute):")
            print("\n".join(descriptor_table(self.first_descriptors, self.end_descriptors)))
        # Judged from every sample since the first settled minute: a step
        # there is reported, growth that goes on is a fault.
        faults, notes = judge([s for _, s in self.samples[self.judged_from:]]) if first and end else ([], [])
        if crashed or status != 0:
            faults.insert(0, "the app ended with status %s" % status)
        if zombies or left or after:
            faults.append("processes left: %r" % (zombies + left + after))
        for note in notes:
            print("note: " + note)
        for fault in faults:
            print("FAULT: " + fault)
        print("soak: %s" % ("passed" if not faults else "failed"))
        return 0 if not faults else 1

    def close(self):
        for phone in self.phones:
            phone.leave()
        if self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        self.page.shutdown()
        os.close(self.pipe)
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("minutes", type=float)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--executable", default="VeskTrundle")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--samples", metavar="FILE", help="also write every sample there, as JSON")
    args = parser.parse_args()
    # Whatever the app leaves behind comes to us rather than to the
    # namespace's first process, to be counted as its leftovers.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    soak = Soak(args)
    soak.args_seed = args.seed
    try:
        return soak.run()
    finally:
        if args.samples:
            with open(args.samples, "w") as f:
                json.dump({"seed": args.seed, "samples": soak.samples, "judged_from": soak.judged_from,
                           "first_descriptors": soak.first_descriptors,
                           "end_descriptors": soak.end_descriptors}, f, indent=1)
        soak.close()


if __name__ == "__main__":
    sys.exit(main())

"""The stand-in run as the end-to-end tests run it: a child process hosting
the shipped package, talked to over its pipes and real loopback UDP."""

import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
RESOURCES = HERE.parents[1] / "resources"
with open(str(RESOURCES / "app" / "lib" / "limits.json"), "rb") as _f:
    HEARTBEAT = json.loads(_f.read().decode("utf-8"))["liveReport"].encode("latin-1")


class StandInTest(unittest.TestCase):
    def setUp(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.server.close)
        self.server.bind(("127.0.0.1", 8096))
        self.child = subprocess.Popen(
            [sys.executable, str(HERE / "live_standin.py"), str(RESOURCES)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, bufsize=1)
        self.addCleanup(self._end_child)
        self.assertEqual(self.next_line(), {"ready": True})

    def _end_child(self):
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()
        for stream in (self.child.stdin, self.child.stdout, self.child.stderr):
            stream.close()

    def next_line(self, timeout=5.0):
        ready, _, _ = select.select([self.child.stdout], [], [], timeout)
        if not ready:
            return None
        line = self.child.stdout.readline()
        return json.loads(line) if line else None

    def datagrams_until(self, wanted, timeout=3.0):
        """Datagrams to the server's port until one is `wanted`."""
        seen = []
        deadline = time.monotonic() + timeout
        while wanted not in seen and time.monotonic() < deadline:
            self.server.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                seen.append(self.server.recvfrom(2048)[0])
            except socket.timeout:
                break
        return seen

    def say(self, request):
        self.child.stdin.write(json.dumps(request) + "\n")
        self.child.stdin.flush()

    def test_a_user_in_live_changes_the_song(self):
        self.assertIn(HEARTBEAT, self.datagrams_until(HEARTBEAT))
        steps = [
            ({"set": "tempo", "value": 140}, {"playing": False, "tempo": 140.0, "metronome": False}),
            ({"set": "playing", "value": True}, {"playing": True, "tempo": 140.0, "metronome": False}),
            ({"set": "metronome", "value": True}, {"playing": True, "tempo": 140.0, "metronome": True}),
            ({"set": "playing", "value": False}, {"playing": False, "tempo": 140.0, "metronome": True}),
        ]
        for request, state in steps:
            with self.subTest(request):
                self.say(request)
                self.assertEqual(self.next_line(), state)

        # Nonsense and no-change lines print nothing; the next real one does.
        for junk in ["{", "[]", '{"set":"tempo","value":5}', '{"set":"tempo","value":true}',
                     '{"set":"volume","value":1}', '{"set":"playing","value":1}',
                     '{"set":"playing","value":false}']:
            self.child.stdin.write(junk + "\n")
        self.say({"set": "tempo", "value": 97.5})
        self.assertEqual(self.next_line(), {"playing": False, "tempo": 97.5, "metronome": True})

    def test_the_hosted_script_answers_the_server(self):
        # The server's commands reach the Song on the stand-in's display tick,
        # and the Song's state comes back to the server's port.
        tempo = b"/vesk/tempo\x00,f\x00\x00" + struct.pack(">f", 132.5)
        play = b"/vesk/play\x00\x00,\x00\x00\x00"
        for datagram, line in [(tempo, {"playing": False, "tempo": 132.5, "metronome": False}),
                               (play, {"playing": True, "tempo": 132.5, "metronome": False})]:
            with self.subTest(datagram):
                self.server.sendto(datagram, ("127.0.0.1", 7600))
                self.assertEqual(self.next_line(), line)
        state = b"/vesk/state\x00,ifi\x00\x00\x00\x00" + struct.pack(">ifi", 1, 132.5, 0)
        self.assertIn(state, self.datagrams_until(state))

    def test_ends_on_end_of_input_and_lets_go_of_the_port(self):
        self.child.stdin.close()
        self.assertEqual(self.child.wait(timeout=5), 0)
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(probe.close)
        probe.bind(("127.0.0.1", 7600))

    def test_ends_on_sigterm(self):
        os.kill(self.child.pid, signal.SIGTERM)
        self.assertEqual(self.child.wait(timeout=5), 0)
        self.assertEqual(self.child.stderr.read(), "")


class ScheduledMessageTest(unittest.TestCase):
    def test_runs_each_callback_once_on_its_tick(self):
        sys.path.insert(0, str(HERE))
        self.addCleanup(sys.path.remove, str(HERE))
        from live_standin import ControlSurface
        surface = ControlSurface(None)
        ran = []
        surface.schedule_message(2, lambda: ran.append(("later", surface.display_updates)))
        surface.schedule_message(0, ran.append, "next")
        for _ in range(4):
            surface.update_display()
        self.assertEqual(ran, ["next", ("later", 2)])


if __name__ == "__main__":
    unittest.main()

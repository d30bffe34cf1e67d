"""The stand-in run as the end-to-end tests run it: a child process hosting
the shipped package, talked to over its pipes and real loopback UDP (a copy
of the package, on ports of the test's own)."""

import json
import os
import queue
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

from script_copy import HEARTBEAT, copy_on_ports, free_udp_port

HERE = Path(__file__).resolve().parent


class StandInTest(unittest.TestCase):
    SESSION = None
    OPTIONS = []

    def setUp(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.server.close)
        self.server.bind(("127.0.0.1", 0))
        self.script = ("127.0.0.1", free_udp_port())
        hosted = tempfile.TemporaryDirectory()
        self.addCleanup(hosted.cleanup)
        copy_on_ports(hosted.name, self.server.getsockname()[1], self.script[1])
        session = [] if self.SESSION is None else [json.dumps(self.SESSION)]
        self.child = subprocess.Popen(
            [sys.executable, str(HERE / "live_standin.py")] + self.OPTIONS + [hosted.name] + session,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, bufsize=1)
        self.addCleanup(self._end_child)
        # Lines come in bursts: a reader of its own, so none waits in a buffer
        # that select() cannot see.
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.child.stdout] + [self.lines.put("")],
                         daemon=True).start()
        self.assertEqual(self.next_line(), {"ready": True})

    def _end_child(self):
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()
        for stream in (self.child.stdin, self.child.stderr):
            stream.close()

    def next_line(self, timeout=5.0):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return None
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
                self.server.sendto(datagram, self.script)
                self.assertEqual(self.next_line(), line)
        state = b"/vesk/state\x00,ifi\x00\x00\x00\x00" + struct.pack(">ifi", 1, 132.5, 0)
        self.assertIn(state, self.datagrams_until(state))

    def test_the_position_follows_the_playing_song_a_few_times_a_second(self):
        position = b"/vesk/position\x00\x00,if\x00"
        self.assertIn(HEARTBEAT, self.datagrams_until(HEARTBEAT))
        self.say({"set": "playing", "value": True})
        tempo = self.next_line()["tempo"]
        started = time.monotonic()
        seen = []
        while time.monotonic() - started < 0.6:
            self.server.settimeout(0.05)
            try:
                datagram = self.server.recvfrom(2048)[0]
            except socket.timeout:
                continue
            if datagram.startswith(position):
                whole, fraction = struct.unpack(">if", datagram[len(position):])
                seen.append((time.monotonic() - started, whole + fraction))
        # Reported about ten times a second (plus the heartbeat's), never on
        # every pass of the song's clock, moving at the tempo.
        self.assertTrue(4 <= len(seen) <= 10, seen)
        self.assertEqual([beats for _, beats in seen], sorted(beats for _, beats in seen))
        (t0, b0), (t1, b1) = seen[0], seen[-1]
        self.assertAlmostEqual((b1 - b0) / (t1 - t0), tempo / 60.0, delta=tempo / 240.0)

    def test_ends_on_end_of_input_and_lets_go_of_the_port(self):
        self.child.stdin.close()
        self.assertEqual(self.child.wait(timeout=5), 0)
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(probe.close)
        probe.bind(self.script)

    def test_ends_on_sigterm(self):
        os.kill(self.child.pid, signal.SIGTERM)
        self.assertEqual(self.child.wait(timeout=5), 0)
        self.assertEqual(self.child.stderr.read(), "")


class NoTimerStandInTest(StandInTest):
    """A Live without Live.Base.Timer: the script serves on the display tick."""
    OPTIONS = ["--no-timer"]


class SessionStandInTest(StandInTest):
    SESSION = {"tempo": 240, "scenes": ["A", "B"],
               "tracks": [{"name": "Drums", "clips": ["Beat", "Fill"]}, {"name": "Bass", "clips": [None, "Low"]}]}

    def lines_until(self, wanted, limit=40):
        lines = []
        while wanted not in lines and len(lines) < limit:
            line = self.next_line()
            if line is None:
                break
            lines.append(line)
        return lines

    def test_a_scene_launched_by_the_script_plays_on_the_next_bar(self):
        # From the server, as a phone's tap: the transport starts, the scene's
        # slots are triggered and play on the first bar.
        self.server.sendto(b"/vesk/scene/fire\x00\x00\x00\x00,i\x00\x00" + struct.pack(">i", 1), self.script)
        lines = self.lines_until({"change": "track", "track": 1, "playing_slot_index": 1})
        for expected in [{"playing": True, "tempo": 240.0, "metronome": False},
                         {"change": "slot", "track": 0, "scene": 1, "is_triggered": True},
                         {"change": "track", "track": 1, "fired_slot_index": 1},
                         {"change": "slot", "track": 1, "scene": 1, "playing_status": 1},
                         {"change": "track", "track": 0, "playing_slot_index": 1}]:
            self.assertIn(expected, lines)
        # Quantised: the user's launch of the other scene waits for the bar (1 s at 240 bpm).
        self.say({"fire": {"track": 0, "scene": 0}})
        self.assertEqual(self.next_line(), {"change": "slot", "track": 0, "scene": 0, "is_triggered": True})
        started = time.monotonic()
        self.assertIn({"change": "track", "track": 0, "playing_slot_index": 0},
                      self.lines_until({"change": "track", "track": 0, "playing_slot_index": 0}))
        self.assertGreater(time.monotonic() - started, 0.05)

    def test_a_user_edits_the_set(self):
        steps = [({"set": "mute", "track": 1, "value": True}, {"change": "track", "track": 1, "mute": True}),
                 ({"set": "name", "track": 0, "scene": 1, "value": "Roll"},
                  {"change": "clip", "track": 0, "scene": 1, "name": "Roll"}),
                 ({"add": "track", "index": 0}, {"change": "song", "tracks": 3}),
                 ({"delete": "scene", "index": 0}, {"change": "song", "scenes": 1}),
                 ({"session": {"grid": [2, 3]}}, {"change": "song", "scenes": 3})]
        for request, line in steps:
            with self.subTest(request):
                self.say(request)
                self.assertIn(line, self.lines_until(line))
        # Refused by Live or not a request: reported, and the next one still works.
        for junk in [{"set": "arm", "track": 9, "value": True}, {"fire": {"scene": -1}}, {"session": {"grid": 3}}]:
            self.say(junk)
        self.say({"set": "solo", "track": 0, "value": True})
        solo = {"change": "track", "track": 0, "solo": True}
        self.assertIn(solo, self.lines_until(solo))

    def test_ends_on_sigterm(self):
        os.kill(self.child.pid, signal.SIGTERM)
        self.assertEqual(self.child.wait(timeout=5), 0)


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

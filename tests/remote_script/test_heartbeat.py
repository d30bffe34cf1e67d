import contextlib
import io
import itertools
import time
import unittest
from unittest import mock

from live_fakes import FIRST_STATE, HEARTBEAT, CInstance, SurfaceTestCase, state_datagram


class HeartbeatTest(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(self.server_port)

    def test_reports_at_once_with_the_exact_datagrams(self):
        surface = self.make_surface()
        self.assertIsInstance(surface.c_instance, CInstance)
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        self.assertEqual(self.receive(self.server), FIRST_STATE)
        self.assertEqual((len(HEARTBEAT), len(FIRST_STATE)), (16, 32))
        self.assertEqual(state_datagram(0, 120.0, 0), FIRST_STATE)
        self.assertEqual((surface.logged, surface.shown), ([], []))

    def test_keeps_reporting_at_lives_display_pace(self):
        surface = self.make_surface()
        self.song.tempo = 97.25
        datagrams = []
        beats = []
        ticks = 0
        deadline = time.monotonic() + 2.6
        while time.monotonic() < deadline:
            for datagram in self.drain(self.server):
                datagrams.append(datagram)
                if datagram == HEARTBEAT:
                    beats.append(time.monotonic())
            time.sleep(0.1)
            surface.update_display()
            ticks += 1
        gaps = [later - earlier for earlier, later in zip(beats, beats[1:])]
        self.assertGreaterEqual(len(beats), 3, "too few heartbeats for a server that forgets after 3 s")
        self.assertLessEqual(max(gaps), 1.0, "a heartbeat gap over a second: %s" % gaps)
        self.assertLess(len(beats), ticks / 2, "a heartbeat on every display update is not rate-limited")
        # Each heartbeat carries the state along, right behind it.
        current = state_datagram(0, 97.25, 0)
        self.assertEqual(datagrams[:3], [HEARTBEAT, FIRST_STATE, current])
        self.assertEqual(datagrams[3:], [HEARTBEAT, current] * (len(beats) - 1))

    def test_a_burst_of_display_updates_sends_nothing_more(self):
        surface = self.make_surface()
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        self.assertEqual(self.receive(self.server), FIRST_STATE)
        for _ in range(100):
            surface.update_display()
        self.assertEqual(self.drain(self.server), [])


class NoServerTest(SurfaceTestCase):
    def test_live_runs_quietly_without_the_app(self):
        # Every display update is a second apart, so each one tries to report.
        clock = itertools.count(0.0, 1.0)
        out, err = io.StringIO(), io.StringIO()
        with mock.patch.object(self.core_module(), "monotonic", lambda: next(clock)), \
                contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            surface = self.make_surface()
            for _ in range(20):
                surface.update_display()
                self.song.is_playing = not self.song.is_playing
            surface.disconnect()
        self.assertEqual((out.getvalue(), err.getvalue()), ("", ""))
        self.assertEqual((surface.logged, surface.shown), ([], []))


if __name__ == "__main__":
    unittest.main()

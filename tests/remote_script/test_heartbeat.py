import contextlib
import io
import itertools
import time
import unittest
from unittest import mock

from live_fakes import HEARTBEAT, SERVER_PORT, FakeCInstance, SurfaceTestCase


class HeartbeatTest(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(SERVER_PORT)

    def test_reports_at_once_with_the_exact_datagram(self):
        surface = self.make_surface()
        self.assertIsInstance(surface.c_instance, FakeCInstance)
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        self.assertEqual(len(HEARTBEAT), 16)
        self.assertEqual((surface.logged, surface.shown), ([], []))

    def test_keeps_reporting_at_lives_display_pace(self):
        surface = self.make_surface()
        beats = [time.monotonic()] if self.receive(self.server) == HEARTBEAT else []
        ticks = 0
        deadline = time.monotonic() + 2.6
        while time.monotonic() < deadline:
            time.sleep(0.1)
            surface.update_display()
            ticks += 1
            for datagram in self.drain(self.server):
                self.assertEqual(datagram, HEARTBEAT)
                beats.append(time.monotonic())
        gaps = [later - earlier for earlier, later in zip(beats, beats[1:])]
        self.assertGreaterEqual(len(beats), 3, "too few heartbeats for a server that forgets after 3 s")
        self.assertLessEqual(max(gaps), 1.0, "a heartbeat gap over a second: %s" % gaps)
        self.assertLess(len(beats), ticks / 2, "a heartbeat on every display update is not rate-limited")

    def test_a_burst_of_display_updates_sends_no_extra_heartbeat(self):
        surface = self.make_surface()
        self.assertEqual(self.receive(self.server), HEARTBEAT)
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
            surface.disconnect()
        self.assertEqual((out.getvalue(), err.getvalue()), ("", ""))
        self.assertEqual((surface.logged, surface.shown), ([], []))


if __name__ == "__main__":
    unittest.main()

"""Commands taken on Live's timer between display updates: never one stopped
by an exception, the display update serving where there is no timer. (One
timer across reloads and none after disconnect: test_reload.)"""

import contextlib
import io
import sys
import unittest

from live_fakes import RELOAD, SurfaceTestCase, Timer, run_timers
from live_timer import live_modules
from test_transport import PLAY, STOP, RefusingSong, tempo


class TimerTest(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(self.server_port)

    def test_commands_land_on_the_timer_without_a_display_update(self):
        surface = self.make_surface()
        self.assertEqual(len(Timer.running_timers), 1)
        self.assertEqual(Timer.running_timers[0]._interval, 0.010)
        for datagram, check in [(PLAY, lambda: self.song.is_playing),
                                (tempo(91.5), lambda: self.song.tempo == 91.5),
                                (STOP, lambda: not self.song.is_playing)]:
            with self.subTest(datagram):
                self.send(datagram)
                self.assertTrue(self.pass_until(check))
        self.assertEqual(surface.display_updates, 0)

    def test_a_reload_waits_for_the_display_update(self):
        # Never the timer's own call: the timer would be stopped from inside itself.
        surface = self.make_surface()
        old = surface._core
        self.send(RELOAD)
        self.assertTrue(self.pass_until(lambda: old._reload, 1.0))
        self.assertIs(surface._core, old)
        self.assertTrue(self.tick_until(surface, lambda: surface._core is not old))
        self.assertEqual([timer._callback.__self__ for timer in Timer.running_timers], [surface._core])
        self.send(PLAY)
        self.assertTrue(self.pass_until(lambda: self.song.is_playing))

    def test_nothing_stops_the_timer(self):
        # Every call into Live refused, and datagrams of every kind on top.
        song = RefusingSong(["start_playing", "stop_playing", "tempo", "metronome", "tracks", "scenes",
                             "stop_all_clips", "can_undo", "session_record"])
        self.make_surface(song)
        timer = Timer.running_timers[0]
        for datagram in [PLAY, STOP, tempo(100.0), b"", b"\xff" * 200,
                         b"/vesk/scene/fire\x00\x00\x00\x00,i\x00\x00\x00\x00\x00\x00",
                         b"/vesk/undo\x00\x00,\x00\x00\x00", b"/vesk/sync\x00\x00,\x00\x00\x00"]:
            self.send(datagram)
        self.pass_until(lambda: False, 0.2)
        self.assertTrue(timer.running)
        self.assertGreater(timer.calls, 5)
        song.refused.clear()
        self.send(PLAY)
        self.assertTrue(self.pass_until(lambda: song.is_playing))

    def test_a_fault_of_the_script_itself_does_not_stop_the_timer(self):
        surface = self.make_surface()
        timer = Timer.running_timers[0]
        real = surface._core._received
        surface._core._received = lambda: [][0]
        self.pass_until(lambda: False, 0.05)
        self.assertTrue(timer.running)
        surface._core._received = real
        self.send(PLAY)
        self.assertTrue(self.pass_until(lambda: self.song.is_playing))

    def test_the_display_update_serves_where_the_timer_does_not(self):
        class NoStart(Timer):
            def start(self):
                raise RuntimeError("no timer today")

        for name, live in [("no Live.Base.Timer", None), ("a timer that does not start", NoStart)]:
            with self.subTest(name):
                sys.modules.update(live_modules())
                if live is None:
                    sys.modules["Live"] = None  # import Live raises ImportError
                else:
                    sys.modules["Live"].Base.Timer = live
                surface = self.make_surface()
                self.assertEqual(Timer.running_timers, [])
                self.assertFalse(surface._core.timer_running)
                self.send(PLAY)
                self.assertFalse(self.pass_until(lambda: self.song.is_playing, 0.1))
                self.assertTrue(self.tick_until(surface, lambda: self.song.is_playing))
                surface.disconnect()


class StandInTimerTest(unittest.TestCase):
    """Live's cadence as the stand-in keeps it."""

    def test_a_timer_fires_once_per_pass_at_most_and_stops_on_an_exception(self):
        calls = []
        fast = Timer(callback=lambda: calls.append("fast"), interval=1, repeat=True)
        slow = Timer(callback=lambda: calls.append("slow"), interval=25, repeat=True)
        once = Timer(callback=lambda: calls.append("once"), interval=10)
        broken = Timer(callback=lambda: 1 / 0, interval=10, repeat=True)
        self.addCleanup(Timer.running_timers.clear)
        for timer in (fast, slow, once, broken):
            timer.start()
        complaint = io.StringIO()
        with contextlib.redirect_stderr(complaint):
            for now in (0.0, 0.0103, 0.0206, 0.0309):
                run_timers(now)
        self.assertIn("ZeroDivisionError", complaint.getvalue())
        self.assertEqual(calls.count("fast"), 4)
        self.assertEqual(calls.count("slow"), 2)  # at 0 and 30.9 ms
        self.assertEqual(calls.count("once"), 1)
        self.assertEqual(Timer.running_timers, [fast, slow])


if __name__ == "__main__":
    unittest.main()

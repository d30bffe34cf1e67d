"""The song's position as the server gets it: the datagram's exact form, when
a report goes out at once and when it waits, and the surface reporting from
Live's own listener while the song plays, jumps and stops."""

import math
import struct
import time
import unittest

from live_fakes import SurfaceTestCase, parse_osc


class PositionMessageTest(SurfaceTestCase):
    def test_whole_beats_and_the_fraction_keep_a_long_set_exact(self):
        message = self.package.osc.position_message
        head = b"/vesk/position\x00\x00,if\x00"
        for beats, expected in [
            (0, (0, 0.0)),
            (13.5, (13, 0.5)),
            # A float32 alone would say 100000.0 here.
            (100000.0078125, (100000, 0.0078125)),
            # The fraction rounds up to a whole beat: the next beat, never a fraction of 1.
            (7.99999999999, (8, 0.0)),
            (2 ** 31 - 1 + 0.5, (2 ** 31 - 1, 0.5)),
        ]:
            with self.subTest(beats):
                datagram = message(beats)
                self.assertEqual(len(datagram), 28)
                self.assertEqual(datagram[:20], head)
                self.assertEqual(struct.unpack(">if", datagram[20:]), expected)
        for nonsense in [-0.5, math.nan, math.inf, 2.0 ** 31, "12", None]:
            with self.subTest(nonsense):
                self.assertIsNone(message(nonsense))

    def test_when_a_report_goes_out_at_once(self):
        due = self.package.position.due
        # now, sent at, beats sent, beats now, playing, tempo
        for case, answer in [
            ((0.0, None, None, 0.0, False, 120.0), True),       # the first
            ((1.05, 1.0, 2.0, 2.1, True, 120.0), False),        # on time, within the interval
            ((1.1, 1.0, 2.0, 2.2, True, 120.0), True),          # the interval is up
            ((1.05, 1.0, 2.0, 0.0, True, 120.0), True),         # a loop back
            ((1.05, 1.0, 2.0, 9.0, True, 120.0), True),         # a jump ahead
            ((1.01, 1.0, 2.0, 0.0, True, 120.0), False),        # a jump, but too soon after the last
            ((1.05, 1.0, 2.0, 2.0, False, 120.0), False),       # stopped where it was
            ((1.05, 1.0, 2.0, 4.0, False, 120.0), True),        # stopped, moved by the user
        ]:
            with self.subTest(case):
                self.assertEqual(due(*case), answer)


class SurfacePositionTest(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(self.server_port)

    def positions(self):
        found = []
        for datagram in self.drain(self.server, session=True):
            address, args = parse_osc(datagram)
            if address == "/vesk/position":
                found.append(args[0] + args[1])
        return found

    def test_reports_while_playing_at_a_bounded_rate_and_at_once_on_a_jump_or_stop(self):
        surface = self.make_surface()
        song = self.song
        self.assertEqual(self.positions(), [0.0])
        song.start_playing()
        self.assertEqual(self.positions(), [0.0])  # the start, at once
        # Live's listener fires on every block; the surface's timer serves every 10 ms.
        started = time.monotonic()
        while time.monotonic() - started < 0.5:
            song.advance(0.003)
            surface._core._on_timer()
            time.sleep(0.003)
        seen = self.positions()
        # Ten a second: about five in half a second, never one per block.
        self.assertTrue(3 <= len(seen) <= 7, seen)
        self.assertEqual(seen, sorted(seen))
        self.assertLess(song.current_song_time - seen[-1], 0.25)
        song.current_song_time = 64.0
        self.assertEqual(self.positions(), [64.0])
        song.advance(0.01)
        song.stop_playing()
        stopped = self.positions()
        self.assertEqual(len(stopped), 1)
        self.assertAlmostEqual(stopped[0], song.current_song_time, places=5)
        surface.disconnect()
        self.assertEqual(self.song.listener_total(), 0)


if __name__ == "__main__":
    unittest.main()

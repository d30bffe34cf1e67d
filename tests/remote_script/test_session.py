"""The Session View through the surface: the whole set as the server gets it,
each change Live reports, a phone's session commands, and exactly one set of
listeners however the set changes shape."""

import struct
import time
import unittest

from live_fakes import SurfaceTestCase, osc, parse_osc
from live_song import Clip, build_song

HAS_CLIP, PLAYING, TRIGGERED, RECORDING = 1, 2, 4, 8
MUTE, SOLO, ARM, ARMABLE, GROUP = 1, 2, 4, 8, 16
RED, BLUE = 0xFF0000, 0x0000FF

SET = {
    "tempo": 120,
    "scenes": ["Intro", {"name": "Drop", "color": BLUE}],
    "tracks": [
        {"name": "Drums", "color": RED, "clips": ["Beat", {"name": "Fill", "color": BLUE}]},
        {"name": "Bus", "color": BLUE, "group": True},
        {"name": "Resample", "armable": False, "clips": [None, "Ünïcödé"]},
    ],
}


def command(address, *ints):
    """A session command as the server sends it."""
    return osc(address, "i" * len(ints), *(struct.pack(">i", i) for i in ints))


class SessionTestCase(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(self.server_port)

    def session_messages(self, until=None, timeout=1.0):
        """Parsed session datagrams waiting now, or up to the first whose
        address is `until`; each is (address, seq, [arguments])."""
        messages = []
        while True:
            datagram = self.receive(self.server, timeout if until else 0.05, session=True)
            if datagram is None:
                return messages
            address, args = parse_osc(datagram)
            if address in ("/vesk/live", "/vesk/state", "/vesk/position"):
                continue
            messages.append((address, args[0], args[1:]))
            if address == until:
                return messages

    def changes(self):
        return [(address, args) for address, _, args in self.session_messages()]

    def serve(self, surface):
        """One pass of Live's timer, as if it had come."""
        surface._core._on_timer()


class SnapshotTest(SessionTestCase):
    def test_the_whole_set_goes_out_in_sequence(self):
        self.make_surface(build_song(SET))
        messages = self.session_messages(until="/vesk/end")
        self.assertEqual([seq for _, seq, _ in messages], list(range(len(messages))))
        self.assertEqual([(address, args) for address, _, args in messages], [
            ("/vesk/begin", [3, 2]),
            ("/vesk/song", [0, 0, 4, 4, 0]),
            ("/vesk/scene", [0, "Intro", 0]),
            ("/vesk/scene", [1, "Drop", BLUE]),
            ("/vesk/track", [0, "Drums", RED, ARMABLE, -1, -1]),
            ("/vesk/clips", [0, 0, HAS_CLIP, RED, "Beat", HAS_CLIP, BLUE, "Fill"]),
            ("/vesk/track", [1, "Bus", BLUE, GROUP, -1, -1]),
            ("/vesk/clips", [1, 0, 0, 0, "", 0, 0, ""]),
            ("/vesk/track", [2, "Resample", 0, 0, -1, -1]),
            ("/vesk/clips", [2, 0, 0, 0, "", HAS_CLIP, 0, "Ünïcödé"]),
            ("/vesk/end", []),
        ])

    def test_a_large_set_fits_its_datagrams(self):
        # 64 × 70 slots, every name at the cap and past it.
        song = build_song({"grid": [64, 70]})
        long_name = "é" * 40  # 80 bytes of UTF-8
        for track in song.tracks:
            track.name = long_name
            for slot in track.clip_slots:
                slot.clip.name = long_name
        surface = self.make_surface(song)
        sizes = []
        slots = 0
        passes = 0
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            datagram = self.receive(self.server, 0.0, session=True)
            if datagram is None:
                # The rest comes a part at a time, on the passes that follow.
                self.serve(surface)
                passes += 1
                continue
            address, args = parse_osc(datagram)
            sizes.append(len(datagram))
            if address == "/vesk/clips":
                names = args[5::3]
                self.assertEqual(set(names), {"é" * 32}, "cut to 64 bytes at a character boundary")
                slots += len(names)
            if address == "/vesk/end":
                break
        self.assertEqual(slots, 64 * 70)
        self.assertLessEqual(max(sizes), 8192)
        self.assertGreater(sum(sizes), 300 * 1024)
        # The first part went out as the surface started.
        self.assertGreaterEqual(passes + 1, sum(sizes) // (32 * 1024))

    def test_names_are_cut_at_a_character_and_never_hold_a_nul(self):
        name_bytes = self.package_module("osc").name_bytes
        for name, expected in [("Beat", b"Beat"), ("", b""), ("a" * 64, b"a" * 64), ("a" * 65, b"a" * 64),
                               ("a" * 63 + "é", b"a" * 63), ("a" * 62 + "é", b"a" * 62 + "é".encode()),
                               ("🥁" * 17, "🥁".encode() * 16), ("nul\x00led", b"nulled"),
                               ("\udc80 lone surrogate", b"? lone surrogate"), (None, b""), (42, b"")]:
            with self.subTest(name):
                self.assertEqual(name_bytes(name), expected)


class ChangeTest(SessionTestCase):
    def setUp(self):
        super().setUp()
        self.song = build_song(SET)
        self.surface = self.make_surface(self.song)
        self.session_messages(until="/vesk/end")

    def test_each_change_goes_out_as_live_reports_it(self):
        song = self.song
        drums, bus, resample = song.tracks
        steps = [
            (lambda: setattr(drums, "mute", True), [("/vesk/track", [0, "Drums", RED, MUTE | ARMABLE, -1, -1])]),
            (lambda: setattr(drums, "arm", True),
             [("/vesk/track", [0, "Drums", RED, MUTE | ARM | ARMABLE, -1, -1])]),
            (lambda: setattr(resample, "solo", True), [("/vesk/track", [2, "Resample", 0, SOLO, -1, -1])]),
            (lambda: setattr(song.scenes[1], "name", "Drop 2"), [("/vesk/scene", [1, "Drop 2", BLUE])]),
            (lambda: setattr(resample.clip_slots[1].clip, "name", "Chop"),
             [("/vesk/clips", [2, 1, HAS_CLIP, 0, "Chop"])]),
            (lambda: setattr(drums.clip_slots[0].clip, "color", BLUE),
             [("/vesk/clips", [0, 0, HAS_CLIP, BLUE, "Beat"])]),
            (lambda: setattr(song, "session_record", True), [("/vesk/song", [1, 1, 4, 4, 0])]),
            (lambda: setattr(song, "record_mode", True), [("/vesk/song", [1, 1, 4, 4, 1])]),
            (lambda: resample.clip_slots[1].set_clip(None), [("/vesk/clips", [2, 1, 0, 0, ""])]),
            # The new clip is listened to: its rename is reported too.
            (lambda: resample.clip_slots[1].set_clip(Clip(song._ledger, "New", RED)),
             [("/vesk/clips", [2, 1, HAS_CLIP, RED, "New"])]),
            (lambda: setattr(resample.clip_slots[1].clip, "name", "Newer"),
             [("/vesk/clips", [2, 1, HAS_CLIP, RED, "Newer"])]),
            (lambda: setattr(song, "tempo", 130.0), []),
        ]
        for change, expected in steps:
            with self.subTest(expected):
                change()
                self.assertEqual(self.changes(), expected)

    def test_a_launch_is_triggered_then_plays_on_the_next_bar(self):
        song = self.song
        song.start_playing()
        song.advance(0.5)  # a beat into the bar at 120 bpm
        self.send(command("/vesk/clip/fire", 0, 1))
        self.assertTrue(self.pass_until(lambda: song.tracks[0].fired_slot_index == 1))
        self.assertEqual(self.changes(), [
            ("/vesk/clips", [0, 1, HAS_CLIP | TRIGGERED, BLUE, "Fill"]),
            ("/vesk/track", [0, "Drums", RED, ARMABLE, -1, 1]),
            ("/vesk/song", [0, 0, 4, 4, 0]),
        ])
        song.advance(1.0)
        self.assertEqual(self.changes(), [])
        song.advance(0.5)  # the bar
        self.assertEqual(self.changes(), [
            ("/vesk/clips", [0, 1, HAS_CLIP | PLAYING | TRIGGERED, BLUE, "Fill"]),
            ("/vesk/clips", [0, 1, HAS_CLIP | PLAYING, BLUE, "Fill"]),
            ("/vesk/track", [0, "Drums", RED, ARMABLE, -1, -1]),
            ("/vesk/track", [0, "Drums", RED, ARMABLE, 1, -1]),
        ])

    def test_whoever_asks_gets_the_whole_set_but_not_more_often_than_allowed(self):
        interval = self.core_module().RESEND_INTERVAL
        sync = command("/vesk/sync")
        self.surface._core._last_resend -= interval
        self.send(sync)
        self.pass_until(lambda: False, 0.05)
        first = self.session_messages(until="/vesk/end")
        self.assertEqual((first[0][0], first[-1][0], len(first)), ("/vesk/begin", "/vesk/end", 11))
        # The sequence goes on from the snapshot sent at start.
        self.assertEqual(first[0][1], 11)
        self.send(sync)
        self.pass_until(lambda: False, interval / 3)
        self.assertEqual(self.changes(), [], "a second whole set too soon")
        # Asked for is not forgotten: it goes once the interval is over.
        self.surface._core._last_resend -= interval
        self.serve(self.surface)
        self.assertEqual(len(self.session_messages(until="/vesk/end")), 11)


class CommandTest(SessionTestCase):
    def test_session_commands_drive_the_song(self):
        # (datagram, what it reads in the song, its value before, after)
        cases = [
            (command("/vesk/scene/fire", 1), lambda s: [t.fired_slot_index for t in s.tracks], None, [1, -1, 1]),
            (command("/vesk/clip/fire", 0, 1), lambda s: s.tracks[0].clip_slots[1].is_triggered, False, True),
            (command("/vesk/clip/fire", 2, 1), lambda s: s.tracks[2].fired_slot_index, -1, 1),
            (command("/vesk/clip/stop", 2, 1), lambda s: s.tracks[2].fired_slot_index, -1, -2),
            (command("/vesk/track/stop", 2), lambda s: s.tracks[2].fired_slot_index, -1, -2),
            (command("/vesk/stopall"), lambda s: [t.fired_slot_index for t in s.tracks], None, [-2, -1, -2]),
            (command("/vesk/mute", 1, 1), lambda s: s.tracks[1].mute, False, True),
            (command("/vesk/solo", 2, 1), lambda s: s.tracks[2].solo, False, True),
            (command("/vesk/arm", 0, 1), lambda s: s.tracks[0].arm, False, True),
            (command("/vesk/record", 1), lambda s: s.session_record, False, True),
            (command("/vesk/undo"), lambda s: s.tracks[0].mute, True, False),
        ]
        for datagram, read, before, after in cases:
            with self.subTest(datagram):
                song = build_song(SET)
                if datagram.startswith(b"/vesk/undo"):
                    song.tracks[0].mute = True
                if datagram.startswith((b"/vesk/clip/stop", b"/vesk/track/stop", b"/vesk/stopall")):
                    song.tracks[2].clip_slots[1].fire()  # starts the transport and plays at once
                    song.tracks[0].clip_slots[0].fire()
                    song.advance(2.0)
                surface = self.make_surface(song)
                try:
                    if before is not None:
                        self.assertEqual(read(song), before)
                    self.send(datagram)
                    self.assertTrue(self.pass_until(lambda: read(song) == after), read(song))
                finally:
                    surface.disconnect()

    def test_indices_are_checked_against_the_set_when_applied(self):
        song = build_song(SET)
        surface = self.make_surface(song)
        nothing = [command("/vesk/scene/fire", 2), command("/vesk/clip/fire", 3, 0),
                   command("/vesk/clip/fire", 0, 2), command("/vesk/mute", 3, 1),
                   command("/vesk/arm", 1, 1), command("/vesk/arm", 2, 1),  # a group, and one that cannot
                   command("/vesk/track/stop", 7), command("/vesk/undo"),
                   command("/vesk/solo", 0, 2), command("/vesk/scene/fire", -1)]
        for datagram in nothing:
            self.send(datagram)
        # Sent while Resample was the third track; it goes before the timer comes.
        self.send(command("/vesk/mute", 2, 1))
        song.delete_track(0)
        self.serve(surface)
        self.serve(surface)
        self.assertEqual([(t.mute, t.solo, t.arm, t.fired_slot_index) for t in song.tracks],
                         [(False, False, False, -1), (False, False, False, -1)])
        self.assertFalse(song.is_playing)
        self.assertFalse(song.can_undo)
        self.assertEqual((surface.logged, surface.shown), ([], []))


class ListenerTest(SessionTestCase):
    def test_one_set_of_listeners_however_the_set_changes(self):
        song = build_song(SET)
        surface = self.make_surface(song)
        start = song.listener_total()
        # 3 song-wide for the transport, 1 for the position, 6 for the shape and the rest
        # of the song, 8 per track (7 where it cannot be armed), 3 per slot, 2 per clip and per scene.
        self.assertEqual(start, 3 + 1 + 6 + 8 + 7 + 7 + 3 * 6 + 2 * 3 + 2 * 2)
        for i in range(100):
            song.create_audio_track(1, "Extra")
            if i % 3:
                self.serve(surface)  # taken up at once, or together with the deletion
            song.tracks[1].clip_slots[0].set_clip(Clip(song._ledger, "x"))
            self.serve(surface)
            song.delete_track(1)
            self.serve(surface)
            self.assertEqual(song.listener_total(), start)
        for _ in range(10):
            song.create_scene(0, "Extra")
            self.serve(surface)
            song.tracks[0].clip_slots[0].set_clip(Clip(song._ledger, "y"))
            song.delete_scene(0)
            self.serve(surface)
        self.assertEqual(song.listener_total(), start)
        # The set reported is the one there now.
        self.session_messages()
        song.create_scene(-1, "Last")
        self.serve(surface)
        self.assertEqual(self.session_messages(until="/vesk/end")[0][2], [3, 3])
        surface.disconnect()
        self.assertEqual(song.listener_total(), 0)

    def test_a_set_opened_anew_is_listened_to_alone(self):
        song = build_song(SET)
        surface = self.make_surface(song)
        build_song({"grid": [4, 5]}, song)
        self.serve(surface)
        self.assertEqual(song.listener_total(), 3 + 1 + 6 + 4 * 8 + 4 * 5 * (3 + 2) + 5 * 2)
        surface.disconnect()
        self.assertEqual(song.listener_total(), 0)


if __name__ == "__main__":
    unittest.main()

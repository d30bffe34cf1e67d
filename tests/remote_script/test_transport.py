"""A phone working Live's transport through the surface: commands from the
server over real loopback UDP, the state reported back, and a Live that
refuses a call."""

import math
import struct
import unittest

from live_fakes import FIRST_STATE, HEARTBEAT, Song, SurfaceTestCase, state_datagram
from test_reload import local_non_loopback_address

PLAY = b"/vesk/play\x00\x00,\x00\x00\x00"
STOP = b"/vesk/stop\x00\x00,\x00\x00\x00"


def tempo(bpm, pack=">f"):
    return b"/vesk/tempo\x00,f\x00\x00" + struct.pack(pack, bpm)


def metronome(on):
    return b"/vesk/metronome\x00,i\x00\x00" + struct.pack(">i", on)


# Datagrams that must never reach Live, with why.
NOT_COMMANDS = {
    "tempo below Live's range": tempo(19.99),
    "tempo above Live's range": tempo(999.01),
    "tempo not a number": tempo(math.nan),
    "tempo infinite": tempo(math.inf),
    "tempo negative": tempo(-140.0),
    "tempo little-endian": tempo(140.0, "<f"),
    "tempo as an int32": b"/vesk/tempo\x00,i\x00\x00" + struct.pack(">i", 140),
    "tempo without its value": b"/vesk/tempo\x00,f\x00\x00",
    "tempo with a byte more": tempo(140.0) + b"\x00",
    "tempo double precision": b"/vesk/tempo\x00,d\x00\x00" + struct.pack(">d", 140.0),
    "metronome 2": metronome(2),
    "metronome -1": metronome(-1),
    "metronome as a float": b"/vesk/metronome\x00,f\x00\x00" + struct.pack(">f", 1.0),
    "play with an argument": b"/vesk/play\x00\x00,i\x00\x00\x00\x00\x00\x01",
    "play cut short": PLAY[:-1],
    "play without its type tags": b"/vesk/play\x00\x00",
    "play in capitals": PLAY.upper(),
    "an address pattern": b"/vesk/*\x00,\x00\x00\x00",
    "another address": b"/vesk/rewind\x00\x00\x00\x00,\x00\x00\x00",
    "the heartbeat": HEARTBEAT,
    "the state": FIRST_STATE,
    "an OSC bundle": b"#bundle\x00" + b"\x00" * 8 + struct.pack(">i", 16) + PLAY,
    "empty": b"",
}


class CommandTest(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(self.server_port)
        self.surface = self.make_surface()

    def tick_until_state(self, expected):
        return self.tick_until(self.surface, lambda: self.song.state() == expected)

    def test_commands_drive_the_song(self):
        steps = [
            (PLAY, {"playing": True, "tempo": 120.0, "metronome": False}),
            (tempo(128.5), {"playing": True, "tempo": 128.5, "metronome": False}),
            (metronome(1), {"playing": True, "tempo": 128.5, "metronome": True}),
            (tempo(20.0), {"playing": True, "tempo": 20.0, "metronome": True}),
            (STOP, {"playing": False, "tempo": 20.0, "metronome": True}),
            (tempo(999.0), {"playing": False, "tempo": 999.0, "metronome": True}),
            (metronome(0), {"playing": False, "tempo": 999.0, "metronome": False}),
        ]
        for datagram, expected in steps:
            with self.subTest(datagram):
                self.send(datagram)
                self.assertTrue(self.tick_until_state(expected), self.song.state())
        # A tempo that float32 cannot hold exactly arrives as its nearest float32.
        self.send(tempo(127.33))
        self.assertTrue(self.tick_until(self.surface, lambda: self.song.tempo != 999.0))
        self.assertEqual(self.song.tempo, struct.unpack(">f", struct.pack(">f", 127.33))[0])

    def test_every_change_goes_to_the_server_at_once(self):
        self.assertEqual(self.drain_until(FIRST_STATE)[-1], FIRST_STATE)
        # From Live's listeners, with no display update in between.
        for name, value, expected in [("tempo", 140.0, state_datagram(0, 140.0, 0)),
                                      ("is_playing", True, state_datagram(1, 140.0, 0)),
                                      ("metronome", True, state_datagram(1, 140.0, 1)),
                                      ("is_playing", False, state_datagram(0, 140.0, 1))]:
            with self.subTest(name):
                setattr(self.song, name, value)
                self.assertEqual(self.receive(self.server), expected)
        # A phone's command comes back as the state Live took on.
        self.send(tempo(87.5))
        self.assertTrue(self.tick_until(self.surface, lambda: self.song.tempo == 87.5))
        self.assertEqual(self.receive(self.server), state_datagram(0, 87.5, 1))

    def test_only_the_last_word_of_a_tick_reaches_live(self):
        changes = []
        for name in ("is_playing", "tempo", "metronome"):
            getattr(self.song, "add_%s_listener" % name)(lambda name=name: changes.append(name))
        # All of them are waiting before the next display update.
        for datagram in [tempo(100.0), PLAY, metronome(1), tempo(110.0), STOP, metronome(0), tempo(128.5)]:
            self.send(datagram)
        self.surface.update_display()
        self.assertEqual(self.song.state(), {"playing": False, "tempo": 128.5, "metronome": False})
        self.assertEqual(changes, ["tempo"])

    def test_what_is_not_a_command_changes_nothing(self):
        for name, datagram in NOT_COMMANDS.items():
            with self.subTest(name):
                self.assertIsNone(self.package_module("osc").command_from(datagram, ("127.0.0.1", self.server_port)))
                self.send(datagram)
        self.tick_for(self.surface, 0.2)
        self.assertEqual(self.song.state(), {"playing": False, "tempo": 120.0, "metronome": False})
        # The listener is still there.
        self.send(PLAY)
        self.assertTrue(self.tick_until(self.surface, lambda: self.song.is_playing))

    def test_only_this_machine_may_drive_live(self):
        address = local_non_loopback_address()
        if address is None:
            self.skipTest("this machine has no IPv4 address outside 127.0.0.0/8 to send from")
        self.send(PLAY, source=address)
        self.tick_for(self.surface, 0.2)
        self.assertFalse(self.song.is_playing, "started by a datagram from %s" % address)
        self.send(PLAY)
        self.assertTrue(self.tick_until(self.surface, lambda: self.song.is_playing))

    def drain_until(self, wanted):
        seen = []
        while wanted not in seen:
            datagram = self.receive(self.server)
            if datagram is None:
                break
            seen.append(datagram)
        return seen


class RefusingSong(Song):
    """A Song whose chosen calls raise, as Live's do when it refuses."""

    def __init__(self, refused):
        self.refused = set(refused)
        super().__init__()

    def __getattribute__(self, name):
        value = super().__getattribute__(name)
        if name.startswith("_") or not callable(value):
            _refuse(self, name)
            return value

        # A method is refused when it is called, as Live refuses a call.
        def call(*args):
            _refuse(self, name)
            return value(*args)
        return call

    def __setattr__(self, name, value):
        _refuse(self, name)
        super().__setattr__(name, value)


def _refuse(song, name):
    if name in object.__getattribute__(song, "__dict__").get("refused", ()):
        raise RuntimeError("Live refused " + name)


class RefusingLiveTest(SurfaceTestCase):
    def test_a_refused_call_never_breaks_the_tick(self):
        cases = [
            ("start_playing", [PLAY, tempo(90.0)], {"playing": False, "tempo": 90.0, "metronome": False}),
            ("stop_playing", [STOP, metronome(1)], {"playing": False, "tempo": 120.0, "metronome": True}),
            ("tempo", [tempo(90.0), PLAY], {"playing": True, "tempo": 120.0, "metronome": False}),
            ("metronome", [metronome(1), PLAY], {"playing": True, "tempo": 120.0, "metronome": False}),
            ("add_tempo_listener", [PLAY], {"playing": True, "tempo": 120.0, "metronome": False}),
        ]
        server = self.udp_socket(self.server_port)
        for refused, datagrams, expected in cases:
            with self.subTest(refused):
                song = RefusingSong([refused])
                surface = self.make_surface(song)
                for datagram in datagrams:
                    self.send(datagram)
                self.tick_for(surface, 0.15)
                song.refused.clear()
                self.assertEqual(song.state(), expected)
                # The refusal costs nothing else: the next command still lands.
                self.send(metronome(0) if expected["metronome"] else metronome(1))
                self.assertTrue(self.tick_until(surface, lambda: song.metronome != expected["metronome"]))
                self.assertEqual((surface.logged, surface.shown), ([], []))
                surface.disconnect()
                self.drain(server)

    def test_a_song_that_cannot_be_read_still_beats(self):
        server = self.udp_socket(self.server_port)
        song = RefusingSong(["tempo"])
        surface = self.make_surface(song)
        self.assertEqual(self.receive(server), HEARTBEAT)
        song.is_playing = True  # its listener cannot read the tempo either
        self.tick_for(surface, 0.6)
        self.assertEqual(set(self.drain(server)), {HEARTBEAT})
        song.refused.add("remove_is_playing_listener")
        surface.disconnect()
        self.assertEqual((surface.logged, surface.shown), ([], []))
        # What could be let go of was.
        song.refused.clear()
        self.assertEqual(song.listener_total(), 1)
        self.assertEqual(song.listener_counts()["is_playing"], 1)


class EarlierSurfaceTest(SurfaceTestCase):
    def test_a_core_made_without_its_surface_only_beats(self):
        # What the previous surface asks of a reloaded core: Core(), no song.
        server = self.udp_socket(self.server_port)
        core = self.core_module().Core()
        self.addCleanup(core.close)
        self.assertEqual(self.receive(server), HEARTBEAT)
        self.send(PLAY)
        self.assertFalse(core.tick())
        self.assertEqual(self.drain(server), [])
        self.send(b"/vesk/dev/reload\x00\x00\x00\x00,\x00\x00\x00")
        self.assertTrue(self.tick_until_true(core.tick))

    def tick_until_true(self, tick):
        for _ in range(200):
            if tick():
                return True
            self.receive(self.udp_socket(), 0.01)
        return False


if __name__ == "__main__":
    unittest.main()

"""Random datagrams at the surface's listener, driven the way Live's display
timer drives it. Whatever arrives, the surface never raises into Live, logs
nothing, reloads only on the app's exact request from this machine, and
leaves Live's song only in states a user could set. VESK_RANDOM_SEED repeats
a failing run; the seed is printed on failure."""

import math
import os
import random
import struct

from live_fakes import HEARTBEAT, RELOAD, SurfaceTestCase, osc

SEED = int(os.environ.get("VESK_RANDOM_SEED", "20261216"))
CASES = 12000


VALID = [
    osc("/vesk/play"),
    osc("/vesk/stop"),
    osc("/vesk/tempo", "f", struct.pack(">f", 128.5)),
    osc("/vesk/metronome", "i", struct.pack(">i", 1)),
    RELOAD,
    HEARTBEAT,
]

EXTREME_FLOATS = [float("nan"), float("inf"), float("-inf"), 0.0, -5.0, 19.99, 20.0, 999.0, 999.01,
                  1e30, 3.4e38, -0.0]
EXTREME_INTS = [0, 1, 2, -1, 2 ** 31 - 1, -2 ** 31]


def random_datagram(rng):
    base = bytearray(rng.choice(VALID))
    kind = rng.randrange(6)
    if kind == 0:  # flip a few bytes
        for _ in range(1 + rng.randrange(3)):
            base[rng.randrange(len(base))] = rng.randrange(256)
        return bytes(base)
    if kind == 1:  # cut short or run on
        if rng.randrange(2):
            return bytes(base[:rng.randrange(len(base))])
        return bytes(base) + bytes(rng.randrange(256) for _ in range(1 + rng.randrange(8)))
    if kind == 2:  # the right shape with numbers out of range
        if rng.randrange(2):
            return osc("/vesk/tempo", "f", struct.pack(">f", rng.choice(EXTREME_FLOATS)))
        return osc("/vesk/metronome", "i", struct.pack(">i", rng.choice(EXTREME_INTS)))
    if kind == 3:  # wrong type tags
        return osc(rng.choice(["/vesk/tempo", "/vesk/metronome", "/vesk/play"]),
                   rng.choice(["", "i", "f", "ff", "s", "if"]),
                   bytes(rng.randrange(256) for _ in range(4 * rng.randrange(3))))
    if kind == 4:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(80)))
    return bytes(base)


def song_of(surface):
    """Live's song as the fakes hand it over, when they hand one over."""
    c_instance = getattr(surface, "c_instance", None)
    song = getattr(c_instance, "song", None)
    return song() if callable(song) else None


class RandomDatagramTest(SurfaceTestCase):
    def test_random_datagrams_never_break_the_surface(self):
        rng = random.Random(SEED)
        # The heartbeats need somewhere to go, or the kernel answers them
        # with errors the surface would see.
        self.udp_socket(self.server_port)
        surface = self.make_surface()
        song = song_of(surface)
        self.assertIsNotNone(song, "the fakes hand the surface no song")
        tempos = set()
        reloads_sent = 0
        reloads_seen = 0
        for case in range(CASES):
            data = random_datagram(rng)
            before = surface._core
            try:
                self.send(data, self.reload_port)
                # Live's timer keeps going; a batch of datagrams may wait for it.
                if case % 4 == 0 or data == RELOAD:
                    for _ in range(3 if data == RELOAD else 1):
                        surface.update_display()
            except Exception as error:  # noqa: BLE001 - anything raised here reaches Live
                self.fail("case %d (%r) raised %r; repeat with VESK_RANDOM_SEED=%d"
                          % (case, data, error, SEED))
            if data == RELOAD:
                reloads_sent += 1
                reloads_seen += surface._core is not before
            elif surface._core is not before:
                self.fail("case %d (%r) reloaded the surface; repeat with VESK_RANDOM_SEED=%d"
                          % (case, data, SEED))
            self.check_song(song, case, data)
            tempos.add(getattr(song, "tempo", None))
        self.assertEqual(surface.logged, [], "repeat with VESK_RANDOM_SEED=%d" % SEED)
        self.assertEqual(surface.shown, [], "repeat with VESK_RANDOM_SEED=%d" % SEED)
        self.assertGreater(reloads_sent, 0)
        # The valid commands among the noise did reach the song.
        self.assertIn(128.5, tempos, "no tempo command was ever applied")
        self.assertEqual(reloads_seen, reloads_sent, "a reload request was lost")

    def check_song(self, song, case, data):
        if song is None:
            return
        where = "case %d (%r); repeat with VESK_RANDOM_SEED=%d" % (case, data, SEED)
        tempo = getattr(song, "tempo", None)
        if tempo is not None:
            self.assertTrue(isinstance(tempo, (int, float)) and math.isfinite(tempo)
                            and 20 <= tempo <= 999, "tempo %r after %s" % (tempo, where))
        for flag in ("is_playing", "metronome"):
            value = getattr(song, flag, None)
            if value is not None:
                self.assertIsInstance(value, bool, "%s %r after %s" % (flag, value, where))

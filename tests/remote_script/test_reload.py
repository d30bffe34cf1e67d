import shutil
import subprocess
import unittest

from live_fakes import HEARTBEAT, RELOAD, SurfaceTestCase, Timer

NEW_HEARTBEAT = b"/vesk/live/new\x00\x00,\x00\x00\x00"


def local_non_loopback_address():
    """An IPv4 address of this machine outside 127.0.0.0/8, or None."""
    if shutil.which("ip") is None:
        return None
    listing = subprocess.run(["ip", "-o", "-4", "addr", "show"], stdout=subprocess.PIPE,
                             universal_newlines=True, timeout=5).stdout
    for line in listing.splitlines():
        address = line.split()[3].split("/")[0]
        if not address.startswith("127."):
            return address
    return None


class ReloadTest(SurfaceTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.udp_socket(self.server_port)

    def reload_and_wait(self, surface):
        old = surface._core
        self.send(RELOAD)
        return self.tick_until(surface, lambda: surface._core is not old)

    def next_heartbeat(self, expected, timeout=2.0):
        """Skips datagrams until `expected` arrives; answers whether it did."""
        while True:
            datagram = self.receive(self.server, timeout)
            if datagram is None or datagram == expected:
                return datagram == expected

    def test_runs_the_new_code_from_disk(self):
        surface = self.make_surface()
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        old = surface._core

        self.rewrite("core", append="\nHEARTBEAT = %r\n" % NEW_HEARTBEAT)
        self.assertTrue(self.reload_and_wait(surface), "no reload after the reload datagram")
        self.assertTrue(self.next_heartbeat(NEW_HEARTBEAT), "the reloaded code does not run")
        self.assertIsNone(old._listener, "the old core still holds its sockets")
        self.assertTrue(self.port_taken(self.reload_port), "the new core does not listen")

        # The new core listens in its turn.
        self.rewrite("core", append="\nHEARTBEAT = b'/vesk/live/newer'\n")
        self.assertTrue(self.reload_and_wait(surface))
        self.assertTrue(self.next_heartbeat(b"/vesk/live/newer"))
        self.assertEqual((surface.logged, surface.shown), ([], []))

    def test_reloads_the_modules_that_core_imports(self):
        surface = self.make_surface()
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        (self.package_dir / "wire.py").write_text("HEARTBEAT = %r\n" % HEARTBEAT)
        self.rewrite("core", append="\nfrom .wire import HEARTBEAT\n")
        self.assertTrue(self.reload_and_wait(surface))

        # Only the sibling changes: core.py is the same file as before.
        (self.package_dir / "wire.py").write_text("HEARTBEAT = %r\n" % NEW_HEARTBEAT)
        self.assertTrue(self.reload_and_wait(surface))
        self.assertTrue(self.next_heartbeat(NEW_HEARTBEAT), "the sibling module was not reloaded")

    def test_other_datagrams_change_nothing(self):
        surface = self.make_surface()
        # New code on disk first, so that a reload by mistake shows in the heartbeat.
        self.rewrite("core", append="\nHEARTBEAT = %r\n" % NEW_HEARTBEAT)
        wrong = {
            "one byte short": RELOAD[:-1],
            "one byte long": RELOAD + b"\x00",
            "the request followed by more": RELOAD + b"\x00" * 40,
            "another address": RELOAD.replace(b"reload", b"reLoad"),
            "an argument": b"/vesk/dev/reload\x00\x00\x00\x00,i\x00\x00\x00\x00\x00\x01",
            "the heartbeat": HEARTBEAT,
            "empty": b"",
        }
        for name, datagram in wrong.items():
            with self.subTest(name):
                core = surface._core
                self.send(datagram)
                self.tick_for(surface, 0.1)
                self.assertIs(surface._core, core)
        self.assertFalse(self.next_heartbeat(NEW_HEARTBEAT, timeout=0.3))
        # The listener was there all along.
        self.assertTrue(self.reload_and_wait(surface))
        self.assertTrue(self.next_heartbeat(NEW_HEARTBEAT))

    def test_only_this_machines_loopback_may_ask(self):
        command_from = self.package_module("osc").command_from
        for sender, accepted in [(("127.0.0.1", 50000), True), (("127.0.0.2", 50000), True),
                                 (("127.255.255.254", 1), True), (("::1", 50000, 0, 0), True),
                                 (("192.0.2.2", 50000), False), (("10.0.0.1", 50000), False),
                                 (("128.0.0.1", 50000), False), (("::2", 50000, 0, 0), False),
                                 (("localhost", 50000), False), ((2130706433, 50000), False),
                                 ((), False), (None, False)]:
            with self.subTest(sender):
                self.assertEqual(command_from(RELOAD, sender) == ("reload",), accepted)

        address = local_non_loopback_address()
        if address is None:
            self.skipTest("this machine has no IPv4 address outside 127.0.0.0/8 to send from")
        surface = self.make_surface()
        core = surface._core
        self.send(RELOAD, source=address)
        self.tick_for(surface, 0.2)
        self.assertIs(surface._core, core, "reloaded on a request from %s" % address)
        self.assertTrue(self.reload_and_wait(surface))

    def test_broken_update_keeps_live_connected(self):
        surface = self.make_surface()
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        good = (self.package_dir / "core.py").read_text()

        self.rewrite("core", append="\ndef half_written(:\n")
        self.assertTrue(self.reload_and_wait(surface))
        self.assertEqual(len(surface.logged), 1)
        self.assertIn("SyntaxError", surface.logged[0])
        self.assertTrue(self.next_heartbeat(HEARTBEAT), "no heartbeat after a failed reload")
        self.assertTrue(self.port_taken(self.reload_port), "no longer listening after a failed reload")

        # The corrected copy gets through without restarting Live.
        self.rewrite("core", good + "\nHEARTBEAT = %r\n" % NEW_HEARTBEAT)
        self.assertTrue(self.reload_and_wait(surface))
        self.assertTrue(self.next_heartbeat(NEW_HEARTBEAT))

    def test_starts_without_listening_when_the_port_is_busy(self):
        squatter = self.udp_socket(self.reload_port)
        surface = self.make_surface()
        self.assertEqual(self.receive(self.server), HEARTBEAT)
        core = surface._core

        self.send(RELOAD)
        self.assertEqual(self.receive(squatter), RELOAD)
        self.tick_for(surface, 0.2)
        self.assertIs(surface._core, core)
        self.assertEqual((surface.logged, surface.shown), ([], []))
        surface.disconnect()
        self.send(b"still mine")
        self.assertEqual(self.receive(squatter), b"still mine")

    def test_reloads_keep_exactly_one_set_of_listeners_and_one_timer(self):
        surface = self.make_surface()
        one_set = self.song.listener_total()
        self.assertEqual({name: self.song.listener_counts()[name] for name in ("is_playing", "tempo", "metronome", "current_song_time")},
                         {"is_playing": 1, "tempo": 1, "metronome": 1, "current_song_time": 1})
        good = (self.package_dir / "core.py").read_text()
        # A reload to new code, one whose code does not load, and the mended one.
        for name, text in [("new code", good + "\nHEARTBEAT = %r\n" % NEW_HEARTBEAT),
                           ("broken code", good + "\ndef half_written(:\n"),
                           ("mended code", good)]:
            with self.subTest(name):
                self.rewrite("core", text)
                self.assertTrue(self.reload_and_wait(surface))
                self.assertEqual(self.song.listener_total(), one_set)
                self.assertEqual([timer._callback.__self__ for timer in Timer.running_timers], [surface._core])
                # The old core hears nothing more: one change, one report.
                self.drain(self.server)
                self.song.tempo += 1
                self.assertEqual(len(self.drain(self.server)), 1)
        surface.disconnect()
        self.assertEqual(self.song.listener_total(), 0)
        self.assertEqual(Timer.running_timers, [])

    def test_disconnect_lets_go_of_the_port(self):
        surface = self.make_surface()
        self.assertTrue(self.port_taken(self.reload_port))
        surface.disconnect()
        self.assertFalse(self.port_taken(self.reload_port))
        self.assertTrue(surface.disconnected, "Live's own disconnect was skipped")


if __name__ == "__main__":
    unittest.main()

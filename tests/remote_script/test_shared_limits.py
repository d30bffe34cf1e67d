"""The script is installed alone into Live's User Library, so it keeps its own
copy of what it shares with the server: the copy must agree with the server's
definition in resources/app/lib/limits.json."""

import importlib.util
import re
import sys
import unittest

from live_fakes import LIMITS, PACKAGE, TESTS
from script_copy import LISTEN, SERVER, shipped

sys.path.insert(0, str(TESTS.parent / "bench"))
from benchlib.contract import SERVER_PORT  # noqa: E402


def number_in(path, pattern):
    found = re.search(pattern, (TESTS.parent / path).read_text(), re.M)
    return int(found.group(1)) if found else None


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, str(path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class SharedLimitsTest(unittest.TestCase):
    def test_the_scripts_copy_agrees_with_the_servers(self):
        osc = load(PACKAGE / "osc.py", "vesk_shared_osc")
        self.assertEqual(osc.HEARTBEAT, LIMITS["liveReport"].encode("latin-1"))
        self.assertEqual((osc.MIN_TEMPO, osc.MAX_TEMPO), (LIMITS["tempo"]["min"], LIMITS["tempo"]["max"]))
        self.assertEqual((osc.NAME_BYTES, osc.CLIPS_PER_DATAGRAM),
                         (LIMITS["session"]["nameBytes"], LIMITS["session"]["clipsPerDatagram"]))

    def test_the_live_standin_takes_the_same_tempo_range(self):
        standin = load(TESTS / "live_standin" / "live_standin.py", "vesk_shared_standin")
        self.assertEqual((standin.MIN_TEMPO, standin.MAX_TEMPO), (LIMITS["tempo"]["min"], LIMITS["tempo"]["max"]))

    def test_the_scripts_ports_are_where_the_app_and_the_server_look(self):
        # Every other test runs a copy on ports of its own: here the shipped
        # ones are held to the app's and the server's.
        cases = [
            ("reports to the server's port, as the app starts it", SERVER, SERVER_PORT),
            ("listens where the app sends its reload", LISTEN,
             number_in("shell/Settings.h", r"^  uint16_t reloadPort = ([0-9]+);")),
            ("listens where the server sends phones' commands", LISTEN,
             number_in("resources/app/server.js", r"^const SCRIPT_PORT = ([0-9]+);$")),
        ]
        for what, name, port in cases:
            with self.subTest(what):
                self.assertEqual(shipped(name), ("127.0.0.1", port))

    def test_the_definition_is_what_the_protocol_documents(self):
        # 16 bytes: "/vesk/live" padded to 12, then "," padded to 4.
        self.assertEqual(LIMITS["liveReport"].encode("latin-1"), b"/vesk/live\x00\x00,\x00\x00\x00")

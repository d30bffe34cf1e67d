"""A copy of the shipped remote script that reports to and listens on ports
of a test's own: the shipped ones may be held by an app or a Live running on
this machine. The ports are written into the copy's core.py, so a reload of
the script from disk keeps them."""

import ast
import json
import re
import shutil
import socket
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[2] / "resources" / "VeskTrundle"
NAME = "VeskTrundle"

# What the server and the page share with the script: one definition.
with open(str(PACKAGE.parents[0] / "app" / "lib" / "limits.json"), "rb") as _f:
    LIMITS = json.loads(_f.read().decode("utf-8"))
# The script's "Live is here", as the server knows it.
HEARTBEAT = LIMITS["liveReport"].encode("latin-1")

# core.py's addresses: where the script reports, and where it listens.
SERVER, LISTEN = "SERVER", "LISTEN_PORT"


def free_udp_port():
    """A UDP port on loopback that nothing held a moment ago."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
    finally:
        probe.close()


def shipped(name):
    """The value core.py as shipped gives one of its names."""
    for node in ast.parse((PACKAGE / "core.py").read_text()).body:
        if isinstance(node, ast.Assign) and [getattr(t, "id", None) for t in node.targets] == [name]:
            return ast.literal_eval(node.value)
    raise LookupError("core.py assigns no %s" % name)


def copy_on_ports(folder, server_port, listen_port):
    """Copies the package into folder; answers the copy's path."""
    copy = Path(str(folder)) / NAME
    shutil.copytree(str(PACKAGE), str(copy), ignore=shutil.ignore_patterns("__pycache__"))
    core = copy / "core.py"
    text = core.read_text()
    for name, port in ((SERVER, server_port), (LISTEN, listen_port)):
        text, found = re.subn(r'^%s = \("127\.0\.0\.1", [0-9]+\)$' % name,
                              '%s = ("127.0.0.1", %d)' % (name, port), text, flags=re.M)
        if found != 1:
            raise RuntimeError("core.py no longer sets %s on one line of its own" % name)
    core.write_text(text)
    return copy

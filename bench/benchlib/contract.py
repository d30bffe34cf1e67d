"""What the app and its server agree on, read from where the app defines it
(server/ServerContract.h), so that the bench, the soak and the pictures
start everything on the port a user's app takes, and the tests can hold the
script's and the server's copies of it to the same value."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONTRACT = os.path.join(ROOT, "server", "ServerContract.h")


def _server_port():
    with open(CONTRACT) as f:
        found = re.search(r"^inline constexpr uint16_t kServerPort = ([0-9]+);$", f.read(), re.M)
    if found is None:
        raise RuntimeError("no kServerPort in " + CONTRACT)
    return int(found.group(1))


# The server's port when nothing names another: the one phones look for.
SERVER_PORT = _server_port()

"""What the app and its server agree on, read from where the app defines it
(server/ServerContract.h), so that the bench, the soak and the pictures
start everything on the port a user's app takes, and the tests can hold the
script's and the server's copies of it to the same value; and how a phone
proves it holds the key, in the server's own words (lib/limits.json)."""

import hashlib
import hmac
import json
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


with open(os.path.join(ROOT, "resources", "app", "lib", "limits.json"), "rb") as _f:
    _PHONE_CONTEXT = json.loads(_f.read().decode("utf-8"))["pairing"]["phoneContext"]


def proof_message(key_hex, server_nonce):
    """A phone's answer to the server's hello (docs/phone-protocol.md): a
    fresh nonce of its own and the HMAC-SHA-256 of both under the key."""
    phone_nonce = os.urandom(32).hex()
    text = ("%s\n%s\n%s" % (_PHONE_CONTEXT, server_nonce, phone_nonce)).encode()
    return {"type": "proof", "nonce": phone_nonce,
            "proof": hmac.new(bytes.fromhex(key_hex), text, hashlib.sha256).hexdigest()}

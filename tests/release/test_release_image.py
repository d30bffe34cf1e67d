"""The release image runs on a machine that has no Node of its own: the
image is packed from the built bundle, unpacked into a temporary folder and
its app started in a private mount and network namespace where every `node`
on PATH (and /usr/bin/node) is hidden. Its server must answer /status, and
it must be the bundle's own runtime that runs it."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VESK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BUNDLE = os.environ.get("VESK_APP_BUNDLE", "")
IN_OWN_NETWORK = os.path.join(SOURCE, "tests", "support", "in-own-network")
APP = "Vesk Trundle.app"


def hide_every_node(blank):
    """Mounts a blank, non-executable file over each node this machine has;
    answers the paths hidden."""
    dirs = os.environ.get("PATH", "").split(":") + ["/usr/bin", "/usr/local/bin", "/bin"]
    hidden = []
    for d in dirs:
        path = os.path.join(d or ".", "node")
        if os.path.exists(path) and not any(os.path.samefile(path, h) for h in hidden if os.path.exists(h)):
            subprocess.run(["mount", "--bind", blank, path], check=True)
            hidden.append(path)
    return hidden


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def status(port, timeout):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
        return json.loads(reply.split(b"\r\n\r\n", 1)[1])
    except (OSError, ValueError, IndexError):
        return None


def server_of(app_pid):
    """The app's child process and the program it runs."""
    try:
        with open(f"/proc/{app_pid}/task/{app_pid}/children") as f:
            kids = [int(k) for k in f.read().split()]
    except OSError:
        return None, None
    for kid in kids:
        try:
            return kid, os.readlink(f"/proc/{kid}/exe")
        except OSError:
            pass
    return None, None


def inside(root):
    """Runs in the private namespaces; prints one JSON line of findings."""
    blank = os.path.join(root, "blank")
    open(blank, "w").close()
    os.chmod(blank, 0)
    found = {"hidden": hide_every_node(blank)}
    try:
        subprocess.run(["node", "--version"], capture_output=True, check=True)
        found["node_runs"] = True
    except (OSError, subprocess.CalledProcessError):
        found["node_runs"] = False

    app = os.path.join(root, "unpacked", APP)
    home, library = os.path.join(root, "home"), os.path.join(root, "library")
    os.makedirs(home)
    port = free_port()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "QT_QPA_PLATFORM": "offscreen",
           "VESK_NO_MOVE": "1", "VESK_USER_LIBRARY": library, "VESK_UPDATE_PAGE": "http://127.0.0.1:9/",
           "VESK_PORT": str(port)}
    proc = subprocess.Popen([os.path.join(app, "Contents/MacOS/VeskTrundle")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        answer = None
        while answer is None and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.2)
            answer = status(port, 2)
        found["status"] = answer
        found["server"] = server_of(proc.pid)[1]
        found["app_exit"] = proc.poll()
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    print(json.dumps(found))
    return 0


class ReleaseImage(unittest.TestCase):
    def test_runs_where_no_node_exists(self):
        if not os.path.isfile(os.path.join(BUNDLE, "Contents/Resources/app/server.js")):
            self.skipTest(f"no built bundle at {BUNDLE!r}")
        probe = subprocess.run([IN_OWN_NETWORK, "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("namespaces of its own were refused here (they need root): "
                          + probe.stderr.decode(errors="replace").strip())
        with tempfile.TemporaryDirectory() as root:
            image = os.path.join(root, "Vesk-Trundle.tar.gz")
            # What the release_image target runs on the built bundle.
            subprocess.run([os.path.join(SOURCE, "scripts/make-release-image"), BUNDLE, image], check=True)
            os.makedirs(os.path.join(root, "unpacked"))
            subprocess.run(["tar", "-xzf", image, "-C", os.path.join(root, "unpacked")], check=True)
            node = os.path.join(root, "unpacked", APP, "Contents/Resources/node")
            self.assertFalse(os.path.islink(node), "the bundle's node is a link, not a runtime of its own")
            with open(node, "rb") as f:
                self.assertEqual(f.read(4), b"\x7fELF")

            run = subprocess.run([IN_OWN_NETWORK, sys.executable, os.path.abspath(__file__), "--inside", root],
                                 capture_output=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
            found = json.loads(run.stdout.decode().strip().splitlines()[-1])
            self.assertTrue(found["hidden"], "no node to hide was found: nothing was proved")
            self.assertFalse(found["node_runs"], f"node still runs with {found['hidden']} hidden")
            self.assertIsNone(found["app_exit"], "the app ended on its own")
            self.assertIsInstance(found["status"], dict, "the server never answered /status")
            self.assertIn("phones", found["status"])
            self.assertEqual(found["server"], node)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2]))
    unittest.main()

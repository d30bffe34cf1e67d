"""The installer script update.sh and the release tools that feed it.

Every case runs the real script under /bin/bash against a real HTTP server on
127.0.0.1, with the script copied into a scratch "Resources" folder next to a
key made for the test, the verifier and a link to this machine's node, and
the installed app in a folder whose name has a space. HOME and TMPDIR point into the scratch area, so nothing real is used.

Run: /usr/bin/python3 -m unittest discover -s tests/update_sh -v
"""

import functools
import gzip
import hashlib
import http.server
import io
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
UPDATE_SH = REPO / "resources" / "update.sh"
VERIFIER = REPO / "resources" / "verify-release.js"
NODE = shutil.which("node")
SCRIPTS = REPO / "scripts"
APP = "Vesk Trundle.app"

# Generous for a loaded CI machine, yet every run is bounded.
RUN_TIMEOUT = 60

OWN_VERSION = "20261216-1342"
OWN_BUILD = 202612161342
NEWER_VERSION = "20270105-0915"

NOT_NEWER = "fail not newer yet"
BAD_SIGNATURE = "fail signature didn't verify"
NO_DOWNLOAD = "fail couldn't download the update"
NO_APP = "fail no Vesk Trundle.app in the update"
ODD_FILES = "fail unexpected files in the update"
NOT_UNPACKED = "fail couldn't unpack the update"
NO_VERSION = "fail the new app has no version"
NOT_PLACED = "fail couldn't place the new app"


def info_plist(version, layout="lines"):
    """An XML Info.plist. A decoy version key comes first, so a reader that
    grabs the first <string> near any "Version" key picks the wrong one."""
    entries = [
        ("CFBundleIdentifier", "org.vesktrundle.mac"),
        ("CFBundleExecutable", "Vesk Trundle"),
        ("CFBundleShortVersionString", "99991231-2359"),
        ("CFBundleVersion", version),
        ("LSUIElement", None),
    ]
    body = []
    for key, value in entries:
        val = "<true/>" if value is None else f"<string>{value}</string>"
        if layout == "lines":
            body.append(f"\t<key>{key}</key>\n\t{val}")
        elif layout == "split":
            body.append(f"\t<key>{key}</key>\n\n   \t{val}")
        else:  # everything on one line
            body.append(f"<key>{key}</key> {val}")
    sep = "" if layout == "oneline" else "\n"
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
        '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
        '<plist version="1.0">\n<dict>' + sep + sep.join(body) + sep
        + "</dict>\n</plist>\n"
    )


def make_bundle(where, version, plist_layout="lines", payload=b""):
    """A small app bundle with the parts an update must carry over intact:
    an executable, a private file, a symlink and nested folders."""
    where = Path(where)
    macos = where / "Contents" / "MacOS"
    res = where / "Contents" / "Resources"
    (res / "app").mkdir(parents=True)
    macos.mkdir(parents=True)
    (where / "Contents" / "Info.plist").write_text(info_plist(version, plist_layout))
    exe = macos / "Vesk Trundle"
    exe.write_text(f"#!/bin/sh\necho {version}\n")
    exe.chmod(0o755)
    (res / "app" / "server.js").write_text(f"// server {version}\n")
    secret = res / "owner-only.dat"
    secret.write_bytes(b"for the owner\n" + payload)
    secret.chmod(0o600)
    os.symlink("../MacOS/Vesk Trundle", res / "launcher")
    return where


def snapshot(root):
    """Everything an install could change: type, mode, bytes, link targets."""
    root = Path(root)
    if not (root.exists() or root.is_symlink()):
        return None
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in sorted(dirnames + filenames):
            p = Path(dirpath, name)
            st = p.lstat()
            rel = str(p.relative_to(root))
            if stat.S_ISLNK(st.st_mode):
                seen[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                seen[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                seen[rel] = ("file", stat.S_IMODE(st.st_mode), p.read_bytes())
    return seen


def image_of(bundle, top=APP):
    """A gzip tar holding the bundle under the name `top`."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        tar.add(str(bundle), arcname=top)
    return buf.getvalue()


def crafted_image(members):
    """A gzip tar from (TarInfo, bytes-or-None) pairs, for hostile layouts."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        for info, data in members:
            if data is not None:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    return buf.getvalue()


def member(name, kind=tarfile.REGTYPE, mode=0o644, linkname=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = linkname
    return info


def run_tool(*args):
    return subprocess.run(
        [str(a) for a in args], capture_output=True, text=True,
        timeout=RUN_TIMEOUT, check=True)


def sign(private_key, image_path):
    """Writes image_path + ".sig" as a publisher would."""
    run_tool(SCRIPTS / "sign-release", private_key, image_path)


def manifest_lines(sig_path):
    """The signature file's four lines: format, size, digest, signature."""
    return Path(sig_path).read_text().split("\n")[:-1]


def result_word(stdout):
    """What the app takes from the script: the last line of trimmed output."""
    text = stdout.strip()
    return text.split("\n")[-1] if text else ""


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the published folder and counts requests by path. /go/NAME
    redirects to /NAME; /stall/ answers the headers and a few bytes, then
    holds the connection until the test lets go; /flood/NAME lies, as `flood`
    says (below), about NAME or about NAME.sig and serves the other."""

    stalled = None   # threading.Event set when a stalled request arrives
    release = None   # threading.Event that ends the stall
    hits = None      # path -> number of requests
    # What /flood/ sends: "target" ("image" or "sig") gets "prefix" followed
    # by "junk" more bytes, "chunked" or with a declared "length" (None for
    # the real one). "sent" is the number of bytes that got out.
    flood = None

    def log_message(self, *args):
        pass

    def send_flood(self):
        flood = self.flood
        total = len(flood["prefix"]) + flood["junk"]
        if flood["chunked"]:
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        if flood["chunked"]:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(flood.get("length") or total))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        junk = b"\xa5" * 65536
        try:
            pieces = [flood["prefix"][i:i + 65536]
                      for i in range(0, len(flood["prefix"]), 65536)]
            left = flood["junk"]
            while pieces or left > 0:
                if pieces:
                    piece = pieces.pop(0)
                else:
                    piece = junk[:min(left, len(junk))]
                    left -= len(piece)
                if flood["chunked"]:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                flood["sent"] += len(piece)
            if flood["chunked"]:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.hits[self.path] = self.hits.get(self.path, 0) + 1
        if self.path.startswith("/flood/"):
            is_sig = self.path.endswith(".sig")
            if is_sig == (self.flood["target"] == "sig"):
                self.send_flood()
                return
            self.path = self.path[len("/flood"):]
        if self.path.startswith("/go/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/go"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/stall/"):
            self.send_response(200)
            self.send_header("Content-Length", str(50 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(b"\x1f\x8b" + b"\0" * 1024)
            self.wfile.flush()
            self.stalled.set()
            self.release.wait(RUN_TIMEOUT)
            return
        super().do_GET()


class UpdateCase(unittest.TestCase):
    """A scratch world per test: a served folder, an installed app, the
    script in its Resources folder, and a private HOME and TMPDIR."""

    @classmethod
    def setUpClass(cls):
        cls.keys = Path(tempfile.mkdtemp(prefix="update-keys-"))
        cls.addClassCleanup(shutil.rmtree, cls.keys, ignore_errors=True)
        cls.private = cls.keys / "release.pem"
        cls.public = cls.keys / "release.pub.pem"
        run_tool(SCRIPTS / "make-release-key", cls.private, cls.public)
        cls.other_private = cls.keys / "other.pem"
        run_tool(SCRIPTS / "make-release-key", cls.other_private,
                 cls.keys / "other.pub.pem")

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="update-sh-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.srv = self.root / "published"
        self.resources = self.root / "Installed Copy" / "Resources"
        self.apps = self.root / "My Apps"
        self.tmp = self.root / "tmp"
        self.home = self.root / "home"
        for d in (self.srv, self.resources, self.apps, self.tmp, self.home):
            d.mkdir(parents=True)
        shutil.copy(UPDATE_SH, self.resources / "update.sh")
        shutil.copy(self.public, self.resources / "update-key.pem")
        shutil.copy(VERIFIER, self.resources / "verify-release.js")
        os.symlink(NODE, self.resources / "node")

        self.bundle = make_bundle(self.apps / APP, OWN_VERSION)
        self.staged = Path(str(self.bundle) + ".update")
        self.installed = snapshot(self.bundle)

        handler = type("Handler", (QuietHandler,), {
            "stalled": threading.Event(), "release": threading.Event(),
            "hits": {}})
        self.handler = handler
        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0),
            functools.partial(handler, directory=str(self.srv)))
        self.server.daemon_threads = True
        thread = threading.Thread(target=self.server.serve_forever,
                                  kwargs={"poll_interval": 0.05}, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 10)
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.addCleanup(handler.release.set)
        self.stderr = ""
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"

    # -- publishing ---------------------------------------------------------

    def publish(self, image_bytes, name="VeskTrundle.tar.gz", key="release"):
        """Puts an image on the server, signed by `key` ("release", "other"
        or None for no signature). Returns its address."""
        path = self.srv / name
        path.write_bytes(image_bytes)
        if key is not None:
            priv = self.private if key == "release" else self.other_private
            sign(priv, path)
        return f"{self.base}/{name}"

    def new_build(self, version=NEWER_VERSION, **kw):
        """A newer app bundle, built outside the installed folder."""
        where = Path(tempfile.mkdtemp(dir=self.root, prefix="build-"))
        return make_bundle(where / "Built.app", version, **kw)

    # -- running ------------------------------------------------------------

    def env(self):
        env = dict(os.environ)
        env.update(HOME=str(self.home), TMPDIR=str(self.tmp))
        return env

    def update(self, url, own_build=OWN_BUILD, bundle=None, runner=(), extra_env=None):
        """Runs update.sh (under `runner`, a command that runs the rest, as
        another user say); returns its output and notes its standard error
        and the peak memory of the run and everything it waited for."""
        bundle = self.bundle if bundle is None else bundle
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(
                list(runner) + ["/bin/bash", str(self.resources / "update.sh"),
                                url, str(bundle), str(own_build)],
                stdout=subprocess.PIPE, stderr=err, env={**self.env(), **(extra_env or {})})
            timer = threading.Timer(RUN_TIMEOUT, proc.kill)
            timer.start()
            try:
                out = proc.stdout.read()
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
            finally:
                timer.cancel()
                proc.stdout.close()
            err.seek(0)
            self.stderr = err.read().decode(errors="replace")
        self.peak_memory = usage.ru_maxrss * 1024
        return out.decode()

    # -- checks -------------------------------------------------------------

    def assertLeftClean(self):
        """Nothing but the staged copy (if any) beside the bundle, and the
        private temp folder gone."""
        beside = sorted(p.name for p in self.apps.iterdir())
        allowed = {APP, APP + ".update"}
        self.assertTrue(set(beside) <= allowed, f"left behind: {beside}")
        self.assertEqual(list(self.tmp.iterdir()), [], "temp folder not removed")

    def assertVerdict(self, word, expected, build):
        """"ready" with `build` staged whole and nothing else changed, or
        else a refusal that changed nothing."""
        if expected != "ready":
            self.assertUntouched(word, expected)
            return
        self.assertEqual(word, "ready", self.stderr)
        self.assertEqual(snapshot(self.staged), snapshot(build))
        self.assertEqual(snapshot(self.bundle), self.installed)
        self.assertLeftClean()

    def assertUntouched(self, word, expected):
        """A refusal: the expected verdict, the installed app as it was,
        nothing staged, nothing left over."""
        if expected.endswith("*"):
            self.assertTrue(word.startswith(expected[:-1]), word)
        else:
            self.assertEqual(word, expected, self.stderr)
        self.assertEqual(snapshot(self.bundle), self.installed)
        self.assertFalse(self.staged.exists() or self.staged.is_symlink())
        self.assertLeftClean()


class StagingTest(UpdateCase):

    def test_newer_image_is_staged_whole(self):
        build = self.new_build()
        out = self.update(self.publish(image_of(build)))

        # Nothing but the verdict on standard output.
        self.assertEqual(out, "ready\n", self.stderr)
        staged = snapshot(self.staged)
        self.assertEqual(staged, snapshot(build))
        self.assertEqual(staged["Contents/Resources/launcher"],
                         ("link", "../MacOS/Vesk Trundle"))
        self.assertEqual(staged["Contents/MacOS/Vesk Trundle"][1], 0o755)
        self.assertEqual(staged["Contents/Resources/owner-only.dat"][1], 0o600)
        self.assertEqual(snapshot(self.bundle), self.installed)
        self.assertLeftClean()

    def test_stale_staged_copy_is_replaced(self):
        stale = make_bundle(self.staged, "20240101-0000")
        (stale / "Contents" / "leftover-from-last-time").write_text("x")
        build = self.new_build()

        self.assertEqual(result_word(self.update(self.publish(image_of(build)))),
                         "ready", self.stderr)
        self.assertEqual(snapshot(self.staged), snapshot(build))
        self.assertEqual(snapshot(self.bundle), self.installed)
        self.assertLeftClean()

    def test_new_build_is_read_as_the_app_reads_its_version(self):
        # (version in the new Info.plist, plist layout, own build, verdict)
        cases = [
            ("20261216-1343", "lines", OWN_BUILD, "ready"),
            ("20261216-1342", "lines", OWN_BUILD, NOT_NEWER),
            ("20261216-1341", "lines", OWN_BUILD, NOT_NEWER),
            ("20250101-0000", "lines", OWN_BUILD, NOT_NEWER),
            # only the first 13 characters count
            ("20261216-1342-rc9", "lines", OWN_BUILD - 1, "ready"),
            ("20261216-1342-rc9", "lines", OWN_BUILD, NOT_NEWER),
            ("20261216-13429", "lines", OWN_BUILD, NOT_NEWER),
            # under 13 characters the build is 0
            ("202612161343", "lines", 0, NOT_NEWER),
            ("202612161343", "lines", -1, "ready"),
            # digits up to the first non-digit
            ("2026121613x99", "lines", 2026121612, "ready"),
            ("2026121613x99", "lines", 2026121613, NOT_NEWER),
            # leading zeros are decimal, not octal
            ("00000000-0009", "lines", 8, "ready"),
            ("00000000-0008", "lines", 8, NOT_NEWER),
            # the key and its string apart, or everything on one line
            ("20261216-1343", "split", OWN_BUILD, "ready"),
            ("20261216-1343", "oneline", OWN_BUILD, "ready"),
            ("20261216-1342", "oneline", OWN_BUILD, NOT_NEWER),
            # the app with an unreadable own version passes 0
            (NEWER_VERSION, "lines", 0, "ready"),
        ]
        for version, layout, own, verdict in cases:
            with self.subTest(version=version, layout=layout, own=own):
                shutil.rmtree(self.staged, ignore_errors=True)
                build = self.new_build(version, plist_layout=layout)
                word = result_word(self.update(
                    self.publish(image_of(build)), own_build=own))
                self.assertVerdict(word, verdict, build)

    def test_redirect_to_the_image_is_followed(self):
        # Download hosts commonly answer with a redirect, for the image and
        # for its signature alike.
        build = self.new_build()
        self.publish(image_of(build), name="real.tar.gz")
        self.assertEqual(result_word(self.update(f"{self.base}/go/real.tar.gz")),
                         "ready", self.stderr)
        self.assertEqual(snapshot(self.staged), snapshot(build))


class UsersSettingsTest(UpdateCase):
    """The user's own settings for Node and OpenSSL reach none of the
    checker's runs: they could stop it, or load code into it."""

    def test_node_and_openssl_settings_change_nothing(self):
        # A provider module OpenSSL cannot load stops Node before it starts,
        # as one that it can load would run inside the check.
        conf = self.root / "openssl.cnf"
        conf.write_text("nodejs_conf = start\n[start]\nproviders = providers\n"
                        "[providers]\nextra = extra\n[extra]\n"
                        "module = /nonexistent/provider.so\nactivate = 1\n")
        build = self.new_build()
        out = self.update(self.publish(image_of(build)), extra_env={
            "OPENSSL_CONF": str(conf),
            "NODE_OPTIONS": "--require /nonexistent/hook.js",
        })
        self.assertVerdict(result_word(out), "ready", build)

    def test_keeps_from_node_what_the_app_keeps_from_its_server(self):
        cpp = (REPO / "server" / "ServerEnvironment.cpp").read_text()

        def names(array):
            return set(re.findall(r'"([A-Z_]+)"', re.search(array + r"[^{]*\{([^}]*)\}", cpp).group(1)))

        server = {prefix + "*" for prefix in names("kPrefixes")} | names("kNames")
        script = (REPO / "resources" / "update.sh").read_text()
        node = re.search(r'case "\$name" in\s*\n\s*([^)]+)\)', script).group(1)
        self.assertEqual(set(node.split("|")), server)


class RefusalTest(UpdateCase):
    """Each refusal names its reason and leaves the installed app, its
    folder and the temp folder exactly as they were."""

    def test_image_that_does_not_match_its_signature(self):
        good = image_of(self.new_build())
        flipped = bytearray(good)
        flipped[len(flipped) // 2] ^= 0x01
        other_app = image_of(self.new_build("20270105-0916"))
        for label, served in [("one bit flipped", bytes(flipped)),
                              ("another valid app", other_app)]:
            with self.subTest(label):
                url = self.publish(good)
                (self.srv / "VeskTrundle.tar.gz").write_bytes(served)
                self.assertUntouched(result_word(self.update(url)), BAD_SIGNATURE)

    def test_signature_file_that_does_not_hold_up(self):
        image = image_of(self.new_build())
        sig = self.srv / "VeskTrundle.tar.gz.sig"

        def edit_line(index, change):
            def edit(text):
                lines = text.split("\n")
                lines[index] = change(lines[index])
                return "\n".join(lines)
            return edit

        def bump_size(line):
            return f"size {int(line.split()[1]) + 1}"

        def flip_middle(line):
            # A character well inside the base64: its every bit counts.
            at = len("ed25519 ") + 40
            return line[:at] + ("A" if line[at] != "A" else "B") + line[at + 1:]

        def respell(line):
            # The last character before "==" carries four bits of padding:
            # flipping one decodes to the same signature, spelled otherwise.
            alphabet = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                        "0123456789+/")
            return line[:-3] + alphabet[alphabet.index(line[-3]) ^ 1] + line[-2:]

        cases = [
            ("another key", "other", None),
            ("empty file", "release", lambda text: ""),
            ("cut in half", "release", lambda text: text[:len(text) // 2]),
            ("size changed", "release", edit_line(1, bump_size)),
            ("digest changed", "release",
             edit_line(2, lambda line: line[:-1] + ("0" if line[-1] != "0" else "1"))),
            ("signature changed", "release", edit_line(3, flip_middle)),
            ("signature spelled another way", "release", edit_line(3, respell)),
            ("unknown format", "release",
             edit_line(0, lambda line: "vesk-trundle-image 2")),
            ("a line too many", "release", lambda text: text + "note hello\n"),
            ("line ends of another system", "release",
             lambda text: text.replace("\n", "\r\n")),
            ("bare signature of the image", "release",
             lambda text: "\0" * 64),
        ]
        for label, key, change in cases:
            with self.subTest(label):
                shutil.rmtree(self.staged, ignore_errors=True)
                sig.unlink(missing_ok=True)
                url = self.publish(image, key=key)
                if change is not None:
                    sig.write_text(change(sig.read_text()))
                self.assertUntouched(result_word(self.update(url)), BAD_SIGNATURE)
                # A manifest that does not hold up stops us before the image.
                self.assertEqual(self.handler.hits.get("/VeskTrundle.tar.gz", 0), 0)

    def test_missing_key_verifier_or_node(self):
        url = self.publish(image_of(self.new_build()))
        cases = [
            ("no key", "update-key.pem", None),
            ("empty key", "update-key.pem", b""),
            ("key that is not a key", "update-key.pem", b"hello\n"),
            ("no verifier", "verify-release.js", None),
            ("no node", "node", None),
        ]
        for label, name, content in cases:
            with self.subTest(label):
                path = self.resources / name
                saved = (self.resources / "saved")
                os.rename(path, saved)
                try:
                    if content is not None:
                        path.write_bytes(content)
                    self.assertUntouched(result_word(self.update(url)),
                                         BAD_SIGNATURE)
                finally:
                    path.unlink(missing_ok=True)
                    os.rename(saved, path)

    def test_image_without_the_app(self):
        other = self.new_build()
        cases = [
            ("other name at the top", image_of(other, top="Something Else.app")),
            ("app one level down", image_of(other, top="wrap/" + APP)),
            ("empty archive", crafted_image([])),
            ("app is a plain file",
             crafted_image([(member(APP), b"not a folder")])),
        ]
        for label, image in cases:
            with self.subTest(label):
                self.assertUntouched(result_word(self.update(self.publish(image))),
                                     NO_APP)

    def test_signed_image_that_is_not_a_tidy_app(self):
        """Even a correctly signed image may not place anything outside the
        unpack folder, nor bring more than the app."""
        outside = self.root / "outside"
        outside.mkdir()
        newer = info_plist(NEWER_VERSION).encode()
        plist = member(APP + "/Contents/Info.plist")
        cases = [
            ("second entry at the top", ODD_FILES,
             [(plist, newer), (member("README.txt"), b"hi")]),
            ("climbs out with ..", ODD_FILES,
             [(plist, newer),
              (member(APP + "/../../../outside/escaped"), b"pwned")]),
            ("absolute path", ODD_FILES,
             [(plist, newer), (member(str(outside / "absolute")), b"pwned")]),
            ("writes through a symlink", "fail *",
             [(plist, newer),
              (member(APP + "/Contents/door", tarfile.SYMTYPE,
                      linkname=str(outside)), None),
              (member(APP + "/Contents/door/through"), b"pwned")]),
            ("writes through a relative symlink", "fail *",
             [(plist, newer),
              (member(APP + "/Contents/door", tarfile.SYMTYPE,
                      linkname="../../../../../outside"), None),
              (member(APP + "/Contents/door/through"), b"pwned")]),
            ("app itself a symlink", "fail *",
             [(member(APP, tarfile.SYMTYPE, linkname=str(outside)), None),
              (member(APP + "/Contents/Info.plist"), newer)]),
            ("a named pipe", ODD_FILES,
             [(plist, newer), (member(APP + "/Contents/pipe", tarfile.FIFOTYPE), None)]),
        ]
        for label, expected, members in cases:
            with self.subTest(label):
                word = result_word(self.update(self.publish(crafted_image(members))))
                self.assertUntouched(word, expected)
                self.assertEqual(list(outside.iterdir()), [])

    def test_image_that_is_not_an_app_archive(self):
        gz_text = gzip.compress(b"just some text, not a tar\n" * 20)
        cases = [
            ("random bytes", os.urandom(4096), NOT_UNPACKED),
            ("gzip but not tar", gz_text, NOT_UNPACKED),
            ("app without Info.plist",
             crafted_image([(member(APP + "/Contents/MacOS/x"), b"x")]), NO_VERSION),
            ("Info.plist without CFBundleVersion",
             crafted_image([(member(APP + "/Contents/Info.plist"),
                             info_plist(NEWER_VERSION).replace(
                                 "CFBundleVersion", "CFBundleVersio").encode())]),
             NO_VERSION),
        ]
        for label, image, expected in cases:
            with self.subTest(label):
                self.assertUntouched(result_word(self.update(self.publish(image))),
                                     expected)

    def test_download_that_fails(self):
        image = image_of(self.new_build())
        self.publish(image, name="unsigned.tar.gz", key=None)
        self.publish(image, name="gone.tar.gz")
        (self.srv / "gone.tar.gz").unlink()
        cases = [
            ("closed port", f"http://127.0.0.1:{closed_port()}/VeskTrundle.tar.gz"),
            ("no such image", f"{self.base}/missing.tar.gz"),
            ("no signature beside the image", f"{self.base}/unsigned.tar.gz"),
            ("signature without its image", f"{self.base}/gone.tar.gz"),
        ]
        for label, url in cases:
            with self.subTest(label):
                self.assertUntouched(result_word(self.update(url)), NO_DOWNLOAD)

    def test_arguments_the_app_never_sends(self):
        url = self.publish(image_of(self.new_build()))
        local_copy = self.srv / "VeskTrundle.tar.gz"
        cases = [
            ("file address", f"file://{local_copy}", OWN_BUILD, None),
            ("empty address", "", OWN_BUILD, None),
            ("build not a number", url, "abc", None),
            ("build with a stray sign", url, "2026-1216", None),
            ("no app at the bundle path", url, OWN_BUILD, self.apps / "Gone.app"),
            ("bundle path with a trailing slash", url, OWN_BUILD,
             str(self.bundle) + "/"),
        ]
        for label, address, own, bundle in cases:
            with self.subTest(label):
                word = result_word(self.update(address, own, bundle))
                self.assertUntouched(word, "fail *")
                self.assertFalse(Path(str(self.bundle) + "/.update").exists())

    def test_interrupted_download_stops_at_once_and_cleans_up(self):
        proc = subprocess.Popen(
            ["/bin/bash", str(self.resources / "update.sh"),
             f"{self.base}/stall/VeskTrundle.tar.gz", str(self.bundle),
             str(OWN_BUILD)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env())
        try:
            self.assertTrue(self.handler.stalled.wait(RUN_TIMEOUT),
                            "download never started")
            self.assertTrue(any(self.tmp.iterdir()), "no temp folder in use")
            proc.send_signal(signal.SIGTERM)
            # The download's own time-outs are far longer than this.
            out, _ = proc.communicate(timeout=15)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate(timeout=RUN_TIMEOUT)
        self.assertUntouched(result_word(out.decode()), "fail interrupted")


class LyingServerTest(UpdateCase):
    """A server that sends more than the signed image, or other bytes, or
    less. update.sh takes no more than the signed size, whatever the server
    declares, holds no more than a small part of it in memory and unpacks
    nothing that does not match the signed digest."""

    FLOOD = 400 * 1024 * 1024
    # Far below the flood: what socket buffers and one read may hold.
    MOST_TAKEN = 48 * 1024 * 1024
    MOST_MEMORY = 160 * 1024 * 1024

    def test_flood_is_cut_at_the_signed_size(self):
        build = self.new_build(payload=os.urandom(3 * 1024 * 1024))
        image = image_of(build)
        self.publish(image)
        other = image_of(self.new_build("20270105-0916"))
        cases = [
            # (label, what is lied about, first bytes, chunked, verdict)
            ("signed image, then 400 MB more, no length", "image", image, True,
             "ready"),
            ("signed image, then 400 MB more, 400 MB declared", "image", image,
             False, "ready"),
            ("400 MB of something else, no length", "image", b"", True,
             BAD_SIGNATURE),
            ("another image, then 400 MB more", "image", other, True,
             BAD_SIGNATURE),
            ("a signature file that never ends", "sig", b"", True,
             BAD_SIGNATURE),
        ]
        for label, target, prefix, chunked, verdict in cases:
            with self.subTest(label):
                shutil.rmtree(self.staged, ignore_errors=True)
                self.handler.flood = {"target": target, "prefix": prefix,
                                      "junk": self.FLOOD, "chunked": chunked,
                                      "sent": 0}
                word = result_word(self.update(f"{self.base}/flood/VeskTrundle.tar.gz"))
                self.assertVerdict(word, verdict, build)
                self.assertLess(self.handler.flood["sent"], self.MOST_TAKEN)
                self.assertLess(self.peak_memory, self.MOST_MEMORY)

    def test_image_cut_short(self):
        image = image_of(self.new_build(payload=os.urandom(256 * 1024)))
        self.publish(image)
        cases = [
            # The connection ends before the declared length: a download
            # that broke off.
            ("ends before its declared length", len(image), NO_DOWNLOAD),
            # The server says it is whole: it is not the image signed.
            ("ends where it says it ends", len(image) // 2, BAD_SIGNATURE),
        ]
        for label, length, verdict in cases:
            with self.subTest(label):
                self.handler.flood = {"target": "image",
                                      "prefix": image[:len(image) // 2],
                                      "junk": 0, "chunked": False,
                                      "length": length, "sent": 0}
                self.assertUntouched(
                    result_word(self.update(f"{self.base}/flood/VeskTrundle.tar.gz")),
                    verdict)

    def test_address_is_taken_literally(self):
        # Brackets and braces would otherwise make curl fetch a list of
        # addresses made from the pattern.
        build = self.new_build()
        url = self.publish(image_of(build), name="VeskTrundle[1-1]{a,b}.tar.gz")
        self.assertEqual(result_word(self.update(url)), "ready", self.stderr)
        self.assertEqual(snapshot(self.staged), snapshot(build))
        self.assertEqual(self.handler.hits.get("/VeskTrundle[1-1]{a,b}.tar.gz"), 1)


def lock_folders(root, mode=0o555):
    """Takes the owner's write permission away from every folder below
    `root` (and from `root`), deepest first."""
    for dirpath, dirnames, _ in os.walk(root, topdown=False):
        for name in dirnames:
            os.chmod(os.path.join(dirpath, name), mode)
    os.chmod(root, mode)


def folder_modes(root):
    return {rel: entry[1] for rel, entry in snapshot(root).items()
            if entry[0] == "dir"}


class ReadOnlyFoldersTest(UpdateCase):
    """Images whose folders the owner may not write to, installed by an
    ordinary user (root ignores modes, so the script runs as "nobody"):
    nothing of ours stays in the temp folder on any path, and what is
    staged, and the bundle the swap will set aside, can be removed by the
    user afterwards."""

    USER = 65534

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run as another user")
        self.runner = ["setpriv", f"--reuid={self.USER}", f"--regid={self.USER}",
                       "--clear-groups", "--"]
        # The installed app came from such an image too.
        lock_folders(self.bundle / "Contents" / "Resources")
        self.installed = snapshot(self.bundle)
        for dirpath, _, filenames in os.walk(self.root):
            os.lchown(dirpath, self.USER, self.USER)
            for name in filenames:
                os.lchown(os.path.join(dirpath, name), self.USER, self.USER)

    def as_user(self, *args):
        return subprocess.run(self.runner + [str(a) for a in args],
                              capture_output=True, timeout=RUN_TIMEOUT)

    def locked_build(self, version, **kw):
        build = self.new_build(version, **kw)
        (build / "Contents" / "Resources" / "app" / "deep" / "er").mkdir(parents=True)
        (build / "Contents" / "Resources" / "app" / "deep" / "er" / "f").write_text("x")
        lock_folders(build / "Contents" / "Resources")
        # Not even readable or enterable by its owner.
        os.chmod(build / "Contents" / "Resources" / "app" / "deep", 0o000)
        return build

    def leftover(self, path):
        """A locked bundle-like folder owned by the user, as an earlier
        update could leave behind."""
        make_bundle(path, "20240101-0000")
        lock_folders(path / "Contents")
        for dirpath, _, filenames in os.walk(path):
            os.lchown(dirpath, self.USER, self.USER)
            for name in filenames:
                os.lchown(os.path.join(dirpath, name), self.USER, self.USER)

    def test_nothing_stays_behind_on_any_path(self):
        cases = [
            ("newer", NEWER_VERSION, "ready"),
            ("not newer", OWN_VERSION, NOT_NEWER),
            ("no version", "", NO_VERSION),
        ]
        for label, version, verdict in cases:
            with self.subTest(label):
                self.as_user("rm", "-rf", self.staged)
                build = self.locked_build(version)
                if not version:
                    (build / "Contents" / "Info.plist").unlink()
                word = result_word(self.update(self.publish(image_of(build)),
                                               runner=self.runner))
                if verdict != "ready":
                    self.assertUntouched(word, verdict)
                    continue
                self.assertEqual(word, "ready", self.stderr)
                self.assertLeftClean()
                # Owner-writable and enterable folders, the other bits kept.
                self.assertEqual(set(folder_modes(self.staged).values()),
                                 {0o755, 0o700})
                # The running bundle gets owner-writable folders just the
                # same, so that the swap can remove it once set aside.
                self.assertEqual(set(folder_modes(self.bundle).values()),
                                 {0o755})
                for copy in (self.staged, self.bundle):
                    self.assertEqual(self.as_user("rm", "-rf", copy).returncode, 0)
                    self.assertFalse(copy.exists())
                self.bundle = make_bundle(self.apps / APP, OWN_VERSION)
                self.installed = snapshot(self.bundle)
                os.lchown(self.apps / APP, self.USER, self.USER)

    def test_locked_leftovers_beside_the_bundle_are_cleared(self):
        set_aside = Path(str(self.bundle) + ".old")
        self.leftover(set_aside)
        self.leftover(self.staged)
        build = self.locked_build(NEWER_VERSION)
        word = result_word(self.update(self.publish(image_of(build)),
                                       runner=self.runner))
        self.assertEqual(word, "ready", self.stderr)
        self.assertFalse(set_aside.exists())
        self.assertEqual(snapshot(self.staged)["Contents/Info.plist"],
                         snapshot(build)["Contents/Info.plist"])
        self.assertLeftClean()


class PlacementFailureTest(UpdateCase):
    """When the bundle's folder refuses the copy, the half-made copy goes
    too. Needs a private mount namespace, which CI as root has."""

    def in_namespace(self, before, after=":"):
        """Runs update.sh in a private mount namespace: `before` mounts the
        bundle's folder, the bundle is made, `after` may then lock it down.
        Returns the verdict, the folder's listing and the bundle's marker."""
        build = self.new_build(payload=os.urandom(2 * 1024 * 1024))
        url = self.publish(image_of(build))
        target = self.root / "Mounted Apps"
        target.mkdir(exist_ok=True)
        shell = (
            'set -u\n'
            'dir="$1"; url="$2"; own="$3"; script="$4"\n'
            f'{before} || exit 97\n'
            'mkdir -p "$dir/Vesk Trundle.app/Contents" || exit 97\n'
            'echo kept >"$dir/Vesk Trundle.app/Contents/marker" || exit 97\n'
            f'{after} || exit 97\n'
            '/bin/bash "$script" "$url" "$dir/Vesk Trundle.app" "$own" 2>/dev/null\n'
            'echo "--- listing"\n'
            'ls -A "$dir"\n'
            'echo "--- marker"\n'
            'cat "$dir/Vesk Trundle.app/Contents/marker"\n'
        )
        unshare = ["unshare", "-m", "--propagation", "private"]
        try:
            probe = subprocess.run(unshare + ["/bin/true"], capture_output=True,
                                   text=True, timeout=RUN_TIMEOUT)
            refused = probe.stderr.strip() if probe.returncode else ""
        except FileNotFoundError:
            refused = "unshare is not installed"
        proc = None
        if not refused:
            proc = subprocess.run(
                unshare + ["/bin/sh", "-c", shell, "sh", str(target), url,
                           str(OWN_BUILD), str(self.resources / "update.sh")],
                capture_output=True, text=True, env=self.env(),
                timeout=RUN_TIMEOUT)
            if proc.returncode == 97:
                refused = "mount refused: " + proc.stderr.strip()
        if refused:
            reason = f"needs a private mount namespace ({refused})"
            print(f"\nskipped: {reason}", file=sys.stderr)
            self.skipTest(reason)
        self.assertIn("--- marker\n", proc.stdout, proc.stderr)
        verdict, rest = proc.stdout.split("--- listing\n")
        listing, marker = rest.split("--- marker\n")
        return result_word(verdict), listing.split("\n")[:-1], marker.strip()

    def test_copy_that_cannot_finish(self):
        cases = [
            ("read-only folder", 'mount --bind "$dir" "$dir"',
             'mount -o remount,bind,ro "$dir" && '
             '! touch "$dir/probe" 2>/dev/null'),
            # The new app is bigger than the room left, so the copy stops
            # with part of it already written.
            ("disk full half-way", 'mount -t tmpfs -o size=1m tmpfs "$dir"', ":"),
        ]
        for label, before, after in cases:
            with self.subTest(label):
                word, listing, marker = self.in_namespace(before, after)
                self.assertEqual(word, NOT_PLACED)
                self.assertEqual(listing, [APP])
                self.assertEqual(marker, "kept")
                self.assertEqual(list(self.tmp.iterdir()), [])


class ReleaseToolsTest(UpdateCase):

    def test_release_round_trip(self):
        # The bundle's folder may be called anything on the build machine.
        build = self.new_build()
        on_disk = build.parent / "build output.app"
        build.rename(on_disk)
        image = self.root / "release" / "VeskTrundle.tar.gz"
        image.parent.mkdir()
        run_tool(SCRIPTS / "make-release-image", on_disk, image)
        run_tool(SCRIPTS / "sign-release", self.private, image)

        sig = Path(str(image) + ".sig")
        data = image.read_bytes()
        lines = manifest_lines(sig)
        self.assertEqual(lines[:3], ["vesk-trundle-image 1", f"size {len(data)}",
                                     "sha512 " + hashlib.sha512(data).hexdigest()])
        self.assertRegex(lines[3], r"^ed25519 [A-Za-z0-9+/]{86}==$")
        self.assertEqual(len(lines), 4)
        with tarfile.open(image) as tar:
            names = tar.getnames()
            owners = {(m.uid, m.gid) for m in tar.getmembers()}
        self.assertTrue(all(n == APP or n.startswith(APP + "/") for n in names),
                        names)
        self.assertEqual(owners, {(0, 0)})

        shutil.copy(image, self.srv / "VeskTrundle.tar.gz")
        shutil.copy(sig, self.srv / "VeskTrundle.tar.gz.sig")
        out = self.update(f"{self.base}/VeskTrundle.tar.gz")
        self.assertEqual(result_word(out), "ready", self.stderr)
        self.assertEqual(snapshot(self.staged), snapshot(on_disk))
        self.assertEqual(snapshot(self.bundle), self.installed)
        self.assertLeftClean()

        # The same image signed with another key is refused by this bundle.
        run_tool(SCRIPTS / "sign-release", self.other_private, image)
        shutil.copy(sig, self.srv / "VeskTrundle.tar.gz.sig")
        shutil.rmtree(self.staged)
        self.assertUntouched(result_word(self.update(f"{self.base}/VeskTrundle.tar.gz")),
                             BAD_SIGNATURE)

    def test_key_pair(self):
        self.assertEqual(stat.S_IMODE(self.private.stat().st_mode), 0o600)
        # The public half is what the bundle ships, and it is an Ed25519 key.
        text = run_tool("openssl", "pkey", "-pubin", "-in", self.public,
                        "-noout", "-text").stdout
        self.assertIn("ED25519", text)
        self.assertNotIn("PRIVATE", self.public.read_text())
        # An existing key is never overwritten.
        before = self.private.read_bytes()
        proc = subprocess.run([str(SCRIPTS / "make-release-key"), str(self.private),
                               str(self.root / "new.pub")],
                              capture_output=True, timeout=RUN_TIMEOUT)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(self.private.read_bytes(), before)

    def test_shipped_key_is_a_public_ed25519_key(self):
        shipped = REPO / "resources" / "update-key.pem"
        self.assertNotIn("PRIVATE", shipped.read_text())
        text = run_tool("openssl", "pkey", "-pubin", "-in", shipped,
                        "-noout", "-text").stdout
        self.assertIn("ED25519", text)

    def test_image_tool_refuses_a_bundle_holding_a_private_key(self):
        build = self.new_build()
        shutil.copy(self.private, build / "Contents" / "Resources" / "oops.pem")
        out = self.root / "image.tar.gz"
        proc = subprocess.run([str(SCRIPTS / "make-release-image"), str(build),
                               str(out)], capture_output=True, timeout=RUN_TIMEOUT)
        self.assertNotEqual(proc.returncode, 0)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()

"""Reads ThreadSanitizer's reports (the files PREFIX.<pid> that its log_path
option names) and fails when any of them is about our code.

Debian's Qt and GLib are not built for ThreadSanitizer: the locks and
atomics inside them are invisible to it, so their own threads (the network
manager's, the event dispatcher's) raise reports about Qt's memory that are
no races. A report is set aside as Qt's own only when the access on each side
happens inside Qt or GLib itself (their libraries, or Qt's own templates
from its installed headers), the sanitizer's runtime and the C++ library's
templates not counted; a side whose stack could not be restored is judged by
the other. Every other report is ours and fails the run, whatever Qt frames
stand further down its stacks.

Thread leaks are counted apart: the app ends through _exit() on purpose,
with finished background threads never joined, and so does a child forked
for a program whose exec failed; neither is a race.

    python3 check_reports.py PREFIX...
"""

import glob
import re
import sys

SYSTEM_LIBRARIES = re.compile(r"/usr/include/x86_64-linux-gnu/qt6/|\((?:libQt6\w*|libglib-2\.0|libgobject-2\.0|libgio-2\.0|libgthread-2\.0|"
                              r"libicu\w*|libdbus-1|libpcre2[\w-]*|libz|libzstd|libdouble-conversion|"
                              r"libb2|libproxy|libgssapi_krb5|libkrb5\w*)\.so")
RUNTIME = re.compile(r"libsanitizer/|\(libtsan\.so|\(libstdc\+\+\.so|/usr/include/c\+\+/|\(libc\.so|"
                     r"\(ld-linux")
FRAME = re.compile(r"^\s+#\d+ ")
SECTION = re.compile(r"^  (?:Write|Read|Atomic|Previous|Mutex|Location|Thread)")


def access_stacks(report):
    """The frames of the two racing accesses (or the one of a report with
    one stack), each a list of lines."""
    stacks, current = [], None
    for line in report.splitlines():
        if SECTION.match(line):
            current = [] if re.match(r"^  (?:Write|Read|Atomic|Previous)", line) else None
            if current is not None:
                stacks.append(current)
        elif current is not None and FRAME.match(line):
            current.append(line)
    return stacks


def first_own_frame(stack):
    for line in stack:
        if not RUNTIME.search(line):
            return line
    return stack[0] if stack else ""


def is_qts_own(report):
    if "WARNING: ThreadSanitizer: data race" not in report and \
            "WARNING: ThreadSanitizer: heap-use-after-free" not in report:
        return False
    stacks = [s for s in access_stacks(report) if s]
    return bool(stacks) and all(SYSTEM_LIBRARIES.search(first_own_frame(s)) for s in stacks)


def main(prefixes):
    ours, theirs, leaks = [], 0, 0
    for path in sorted(p for prefix in prefixes for p in glob.glob(prefix + ".*")):
        with open(path, errors="replace") as f:
            text = f.read()
        for report in text.split("==================\n"):
            if "WARNING: ThreadSanitizer" not in report:
                continue
            if "WARNING: ThreadSanitizer: thread leak" in report:
                leaks += 1
            elif is_qts_own(report):
                theirs += 1
            else:
                ours.append((path, report))
    for path, report in ours:
        print("%s:\n%s" % (path, report))
    print("ThreadSanitizer: %d reports about our code; set aside: %d inside Qt and GLib, %d thread leaks at _exit"
          % (len(ours), theirs, leaks))
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

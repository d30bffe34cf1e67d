"""The soak's judgement of growth: a leak fails it, a one-time step and the
run's own noise do not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "soak"))
from growth import MB, judge  # noqa: E402

N = 120  # about five minutes of samples, one each 2.5 s


def run(fds=lambda i: 12, threads=lambda i: 2, rss=lambda i: 24 * MB, n=N):
    return [{"fds": fds(i), "threads": threads(i), "rss": rss(i)} for i in range(n)]


def step(at, low, high):
    return lambda i: high if i >= at else low


class Judgement(unittest.TestCase):
    def test_table(self):
        # (what, samples, the faults' first words, whether a step is noted)
        cases = [
            ("flat", run(), [], False),
            ("descriptors busy in mid-run, calm at both ends",
             run(fds=lambda i: 12 if i in (0, N - 1) else 12 + i % 4), [], False),
            ("memory wobbling by 400 KB", run(rss=lambda i: 24 * MB + (i % 5) * 100 * 1024), [], False),
            ("a descriptor made once in the first third", run(fds=step(10, 12, 13)), [], True),
            ("... just after the middle third starts", run(fds=step(N // 3 + 1, 12, 13)), [], True),
            ("... halfway through the middle third", run(fds=step(N // 2, 12, 13)), [], True),
            ("... just before the middle third ends", run(fds=step(2 * N // 3 - 1, 12, 13)), [], True),
            ("... in the last third", run(fds=step(100, 12, 13)), [], True),
            ("... at the very end", run(fds=step(N - 1, 12, 13)), [], True),
            ("a thread made once", run(threads=step(50, 2, 3)), [], True),
            ("memory stepping 1.5 MB once", run(rss=step(60, 24 * MB, 25.5 * MB)), [], True),
            ("memory stepping 63 MB once, late", run(rss=step(N - 5, 24 * MB, 87 * MB)), ["memory"], False),
            ("descriptors stepping by five once", run(fds=step(70, 12, 17)), [], True),
            ("a descriptor more every ten samples", run(fds=lambda i: 12 + i // 10), ["descriptors"], False),
            ("a descriptor more every 40 samples", run(fds=lambda i: 12 + i // 40), ["descriptors"], False),
            ("a thread more every 20 samples", run(threads=lambda i: 2 + i // 20), ["threads"], False),
            ("memory leaking 3 MB over the run", run(rss=lambda i: 24 * MB + i * 3 * MB // N), ["memory"], False),
            ("memory leaking under noise",
             run(rss=lambda i: 24 * MB + i * 4 * MB // N + (i % 7) * 200 * 1024), ["memory"], False),
            ("everything leaking",
             run(fds=lambda i: 12 + i // 10, threads=lambda i: 2 + i // 10, rss=lambda i: 24 * MB + i * MB // 10),
             ["descriptors", "threads", "memory"], False),
            ("memory rising under a megabyte in all", run(rss=lambda i: 24 * MB + i * MB // N), [], False),
        ]
        for what, samples, faulty, stepped in cases:
            with self.subTest(what):
                faults, notes = judge(samples)
                self.assertEqual([f.split()[0] for f in faults], faulty, faults)
                self.assertEqual(any("one-time step" in n for n in notes), stepped, notes)

    def test_a_fault_names_the_medians_and_a_note_the_step(self):
        faults, _ = judge(run(fds=lambda i: 12 + i // 10))
        self.assertEqual(faults, ["descriptors kept growing: medians of the run's thirds 13.5, 17.5, 21.5"])
        faults, _ = judge(run(rss=step(N - 5, 24 * MB, 87 * MB)))
        self.assertEqual(faults, ["memory rose from 24.0 MB to 87.0 MB, more than 2.0 MB"])
        _, notes = judge(run(fds=step(90, 12, 13)))
        self.assertEqual(notes, ["descriptors rose from 12 to 13 but did not keep rising"
                                 " (medians of the thirds 12, 12, 13): a one-time step"])

    def test_too_short_a_run_is_said_not_judged(self):
        for n in (1, 8):
            with self.subTest(samples=n):
                faults, notes = judge(run(fds=lambda i: 12 + i, n=n))
                self.assertEqual(faults, [])
                self.assertIn("too few samples (%d)" % n, notes[0])
        self.assertEqual(judge([]), ([], []))


if __name__ == "__main__":
    unittest.main()

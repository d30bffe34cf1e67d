"""Whether what the app holds keeps growing over a soak, judged from its
samples rather than from two of them.

A resource the app makes once, late (its first update check, the first
alert of a kind), lifts the count a step and then holds; a leak lifts it
again and again. The samples from the first settled minute to the end are
cut into thirds by order, and each third stands for its median. A quantity
keeps growing when the middle third stands above the first and the last
above the middle: one step, wherever it falls, lifts at most one of the two.
"""

from statistics import median

MB = 1024 * 1024

# What counts as a rise from one third to the next. Descriptors and threads
# are whole numbers; the resident set wobbles by some hundred KB as the
# allocator keeps and returns pages, so its rise must pass a megabyte
# (together the two rises, over two megabytes, as the soak always allowed).
# A step is no leak, but a step in memory past two megabytes is no lazily
# made object either: it is what some burst left the app holding (a peer's
# flood read into buffers, say), and the soak fails it as it always did.
QUANTITIES = (
    # label, key, least rise, greatest step, shown as
    ("descriptors", "fds", 1, None, lambda v: "%g" % v),
    ("threads", "threads", 1, None, lambda v: "%g" % v),
    ("memory", "rss", MB, 2 * MB, lambda v: "%.1f MB" % (v / MB)),
)

# Below this many samples per third a median says little.
LEAST_PER_THIRD = 3


def thirds(values):
    n = len(values)
    return values[: n // 3], values[n // 3: 2 * n // 3], values[2 * n // 3:]


def judge(samples):
    """samples: the readings, in order, from the first settled minute to the
    end, each a dict with "fds", "threads" and "rss" (bytes).

    Answers (faults, notes): a fault for each quantity that kept growing
    over the run or (memory) stepped too far; a note for each that ended
    above where it started without growing on (a one-time step), or when the
    run was too short to judge."""
    faults, notes = [], []
    if len(samples) < 3 * LEAST_PER_THIRD:
        if samples:
            notes.append("too few samples (%d) to judge growth by trend" % len(samples))
        return faults, notes
    for label, key, rise, greatest_step, show in QUANTITIES:
        first, middle, last = (median(s[key] for s in part) for part in thirds(samples))
        start, end = samples[0][key], samples[-1][key]
        if middle - first >= rise and last - middle >= rise:
            faults.append("%s kept growing: medians of the run's thirds %s, %s, %s" % (
                label, show(first), show(middle), show(last)))
        elif greatest_step is not None and end - start > greatest_step:
            faults.append("%s rose from %s to %s, more than %s" % (label, show(start), show(end), show(greatest_step)))
        elif end - start >= rise:
            notes.append("%s rose from %s to %s but did not keep rising (medians of the thirds %s, %s, %s):"
                         " a one-time step" % (
                label, show(start), show(end), show(first), show(middle), show(last)))
    return faults, notes

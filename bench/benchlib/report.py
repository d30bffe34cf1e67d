"""Medians, ratios and the printed table."""

import statistics


def percentile(values, p):
    """The nearest-rank p-th percentile; None for no values."""
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    rank = max(1, -(-len(values) * p // 100))
    return values[int(rank) - 1]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class Table:
    def __init__(self):
        self.rows = []

    def ratio(self, label, ours, theirs, limit, unit, scale=1.0, digits=1, theirs_name="reference"):
        """A row judged by ours / theirs ≤ limit (no limit: shown only)."""
        a, b = median(ours), median(theirs)
        r = a / b if a is not None and b else None
        verdict = "" if limit is None or r is None else ("met" if r <= limit else "MISSED")
        target = f"≤ {limit:g}× {theirs_name}" if limit is not None else "(no target)"
        self.rows.append((label, _fmt(a, scale, digits, unit), _fmt(b, scale, digits, unit),
                          "—" if r is None else f"{r:.2f}×", target, verdict))

    def margin(self, label, ours, theirs, allowance, unit, theirs_name):
        """A row judged by ours ≤ theirs + allowance."""
        a, b = median(ours), median(theirs)
        d = a - b if a is not None and b is not None else None
        verdict = "" if d is None else ("met" if d <= allowance else "MISSED")
        self.rows.append((label, _fmt(a, 1, 1, unit), _fmt(b, 1, 1, unit),
                          "—" if d is None else f"{d:+.1f} {unit}", f"≤ {theirs_name} + {allowance:g} {unit}", verdict))

    def bound(self, label, value, limit, unit, digits=2):
        """A row judged by value ≤ limit, with no yardstick."""
        verdict = "" if value is None or limit is None else ("met" if value <= limit else "MISSED")
        self.rows.append((label, _fmt(value, 1, digits, unit), "", "", "(shown only)" if limit is None
                          else f"≤ {limit:g} {unit}", verdict))

    def render(self, headers=("benchmark", "app", "yardstick", "ratio", "target", "")):
        rows = [headers] + self.rows
        widths = [max(len(r[i]) for r in rows) for i in range(len(headers))]
        lines = []
        for n, row in enumerate(rows):
            lines.append("  ".join(c.ljust(w) if i == 0 else c.rjust(w) if i < 4 else c.ljust(w)
                                   for i, (c, w) in enumerate(zip(row, widths))).rstrip())
            if n == 0:
                lines.append("  ".join("-" * w for w in widths))
        return "\n".join(lines)


def _fmt(value, scale, digits, unit):
    if value is None:
        return "—"
    return f"{value * scale:,.{digits}f} {unit}".strip()


def top_differences(ours, theirs, count, min_abs):
    """The largest ours-minus-theirs entries of two {name: amount} maps."""
    names = set(ours) | set(theirs)
    diffs = [(ours.get(n, 0) - theirs.get(n, 0), n) for n in names]
    diffs = [d for d in diffs if abs(d[0]) >= min_abs]
    diffs.sort(key=lambda d: -d[0])
    return diffs[:count]


def top(amounts, count):
    return sorted(amounts.items(), key=lambda kv: -kv[1])[:count]

"""Reads callgrind's output files: the instruction total, how often chosen
functions were called, and where the instructions were spent (self cost
per shared object and per function, and each function's inclusive cost)."""

import re

_NAMED = re.compile(r"^\((\d+)\)(?: (.*))?$")


class Profile:
    def __init__(self):
        self.total = 0
        self.calls = {}
        self.by_object = {}
        self.by_function = {}
        # Self cost plus the cost of the calls it made; a function that
        # recurses counts its inner calls twice, which ours do not do.
        self.inclusive = {}


def _name(value, table):
    # Names may come compressed as "(id) name" the first time, "(id)" after.
    m = _NAMED.match(value)
    if not m:
        return value
    if m.group(2) is not None:
        table[m.group(1)] = m.group(2)
    return table.get(m.group(1), value)


def read(path, counted=("QNetworkAccessManager::createRequest(",)):
    profile = Profile()
    profile.calls = {c: 0 for c in counted}
    objects, functions = {}, {}
    obj = fn = None
    pending_call = None  # the callee named by the latest cfn=
    skip_cost = False
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                fields = line.split()
                ir = sum(int(x) for x in fields[1:] if x.lstrip("-").isdigit())
                key = (obj, fn)
                profile.inclusive[key] = profile.inclusive.get(key, 0) + ir
                if skip_cost:
                    skip_cost = False
                    continue
                profile.by_object[obj] = profile.by_object.get(obj, 0) + ir
                profile.by_function[key] = profile.by_function.get(key, 0) + ir
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                obj = _name(value, objects)
            elif key == "fn":
                fn = _name(value, functions)
            elif key == "cob":
                _name(value, objects)
            elif key == "cfn":
                pending_call = _name(value, functions)
            elif key == "calls":
                # The cost line after a call is the callee's inclusive cost,
                # already counted as self cost where the callee is listed.
                skip_cost = True
                n = int(value.split()[0])
                for c in counted:
                    if pending_call and pending_call.startswith(c):
                        profile.calls[c] += n
            elif line.startswith("totals:") or line.startswith("summary:"):
                profile.total = max(profile.total, int(line.split()[1]))
    return profile

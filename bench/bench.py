#!/usr/bin/env python3
"""Runs every benchmark of the app against the reference tray app and prints
one table of medians and ratios. Started by scripts/bench, which builds what
is needed and gives this a private network namespace."""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchlib import desk as desk_mod  # noqa: E402
from benchlib import idle, phones, polls, programs as programs_mod, quit as quit_mod, report, servermem, startup  # noqa: E402

SUITES = ("startup", "idle", "polls", "quit", "server", "phones")
TICK_MS = 100
# Live's timer, which the script takes phones' commands on.
TIMER_MS = 10.0
MIB = 1 / 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build-dir", required=True)
    p.add_argument("--results", help="folder for logs, profiles and results.json (default: BUILD/bench-results)")
    p.add_argument("--only", default=",".join(SUITES), help="comma-separated: " + ", ".join(SUITES))
    p.add_argument("--startup-rounds", type=int, default=15, help="starts per program; tens of ms, so noisy")
    p.add_argument("--rounds", type=int, default=7, help="runs per server for server memory")
    p.add_argument("--quit-rounds", type=int, default=11, help="runs per program for quitting, the noisiest figure")
    p.add_argument("--idle-rounds", type=int, default=3)
    p.add_argument("--idle-window", type=float, default=60.0, help="seconds of idle measured per round")
    p.add_argument("--settle", type=float, default=10.0, help="seconds after start before the idle window")
    p.add_argument("--poll-window", type=float, default=30.0, help="seconds of callgrind dumps per program")
    p.add_argument("--poll-step", type=float, default=0.6)
    p.add_argument("--phone-commands", type=int, default=200, help="commands each way for the phone timings")
    p.add_argument("--quick", action="store_true", help="fewer and shorter runs, for trying the bench itself")
    a = p.parse_args()
    if a.quick:
        a.startup_rounds, a.rounds, a.quit_rounds = 3, 3, 3
        a.idle_rounds, a.idle_window, a.settle, a.poll_window = 1, 15.0, 6.0, 12.0
        a.phone_commands = 40
    a.only = [s for s in a.only.split(",") if s]
    for s in a.only:
        if s not in SUITES:
            p.error(f"unknown benchmark {s!r}")
    return a


def main():
    args = parse_args()
    build = os.path.abspath(args.build_dir)
    results = os.path.abspath(args.results or os.path.join(build, "bench-results"))
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(results)
    notes = []

    def note(text):
        notes.append(text)
        print("  note: " + text, flush=True)

    def on_term(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="work-", dir=results)
    desk = desk_mod.Desk(os.path.join(build, "bench", "vesk_bench_trayhost"), work)
    data = {}
    interrupted = False
    try:
        progs = programs_mod.Programs(build, work, desk.display)
        if not progs.has_server:
            note("the bundle has no app/server.js yet: the app runs without a server, "
                 "and the reference polls a bare Node server instead")
        suites = {
            "startup": ("start-up: exec → status item …",
                        lambda: startup.run(progs, desk, args.startup_rounds, note)),
            "idle": (f"idle: {args.idle_rounds} × {args.idle_window:g} s …",
                     lambda: idle.run(progs, desk, args.idle_rounds, args.settle, args.idle_window, note)),
            # Without its server the app sends nothing, so there is no poll to count.
            "polls": ("instructions per poll under callgrind …",
                      lambda: {k: polls.profile(progs, desk, k, args.poll_window, args.poll_step, note,
                                                polled=progs.has_server or k == "reference")
                               for k in ("app", "reference")}),
            "quit": ("quit with a running server …", lambda: quit_mod.run(progs, args.quit_rounds, note)),
            "server": ("server memory …", lambda: servermem.run(progs, args.rounds, 3.0, note)),
            "phones": (f"phones: {args.phone_commands} commands each way …",
                       lambda: phones.run(progs, args.phone_commands, args.rounds, note)),
        }
        for name in SUITES:
            if name not in args.only:
                continue
            title, measure = suites[name]
            print(title, flush=True)
            try:
                data[name] = measure()
            except (RuntimeError, OSError) as e:
                # One benchmark that cannot run must not cost the others.
                note(f"{name}: could not run: {e}")
                programs_mod.cleanup()
    except KeyboardInterrupt:
        interrupted = True
        note("interrupted")
    finally:
        programs_mod.cleanup()
        desk.close()

    data["notes"] = notes
    data["settings"] = {k: v for k, v in vars(args).items()}
    with open(os.path.join(results, "results.json"), "w") as f:
        json.dump(data, f, indent=1, default=str)
    print()
    print(render(data, args))
    print(f"\n{len(notes)} note(s); raw figures and logs in {results} ({time.monotonic() - began:.0f} s)")
    return 130 if interrupted else 0


def _figures(samples, case, key):
    return [r[key] for r in samples.get(case, []) if key in r]


def render(data, args):
    t = report.Table()
    out = []
    if "startup" in data:
        s = data["startup"]
        for stage, label in (("dock", "exec → icon asks the tray to dock"),
                             ("map", "exec → icon mapped on the tray"),
                             ("paint", "exec → icon drawn")):
            t.ratio(label, s["app"][stage], s["reference"][stage], 1.2, "ms")
    if "idle" in data:
        s = data["idle"]
        w = f"{args.idle_window:g} s"
        t.ratio("idle RSS, server running and polled", _figures(s, "app", "rss_kib"),
                _figures(s, "reference", "rss_kib"), 1.1, "MiB", MIB)
        t.ratio("idle RSS, no server", _figures(s, "app alone", "rss_kib"),
                _figures(s, "reference alone", "rss_kib"), 1.1, "MiB", MIB)
        t.ratio(f"idle CPU over {w}, server running and polled", _figures(s, "app", "cpu_ms"),
                _figures(s, "reference", "cpu_ms"), None, "ms")
        t.ratio(f"idle CPU over {w}, no server", _figures(s, "app alone", "cpu_ms"),
                _figures(s, "reference alone", "cpu_ms"), None, "ms")
        t.ratio("idle wakeups per minute, server running and polled", _figures(s, "app", "wakeups_per_min"),
                _figures(s, "reference", "wakeups_per_min"), 1.1, "", digits=0)
        t.ratio("idle wakeups per minute, no server", _figures(s, "app alone", "wakeups_per_min"),
                _figures(s, "reference alone", "wakeups_per_min"), 1.1, "", digits=0)
    if "polls" in data:
        p = data["polls"]
        ours, theirs = p.get("app") or {}, p.get("reference") or {}
        t.ratio("instructions exec → dock request (callgrind)", [ours.get("startup_instructions")],
                [theirs.get("startup_instructions")], None, "", digits=0)
        t.ratio("instructions per poll (callgrind)", [ours.get("instructions_per_poll")],
                [theirs.get("instructions_per_poll")], 1.2, "", digits=0)
    if "quit" in data:
        q = data["quit"]
        t.margin("quit: SIGTERM → exit", q["app"], q["server with a client"], 20, "ms", "server's own")
    if "server" in data:
        s = data["server"]
        t.ratio("server.js RSS, idle, on the bundled Node", s["server"], s["bare-server"], 1.1, "MiB", MIB,
                theirs_name="bare server, same Node")
    if "phones" in data:
        s = data["phones"]
        # (name, median target, p99 target): None is shown only.
        for name, middle, limit in (("relay phone → UDP", None, 2.0), ("relay UDP → phone", None, 2.0),
                                    ("phone → Song", TIMER_MS, 3 * TIMER_MS), ("Song → phone", None, None),
                                    ("phone → Song (display tick only)", None, TICK_MS + 10.0),
                                    ("Song → phone (display tick only)", None, None),
                                    ("64×64 first view", None, 1000.0),
                                    ("64×64 first view, server just started", None, None),
                                    ("clip launch → 8 phones", None, 50.0)):
            if name not in s:
                continue
            t.bound(f"{name}, median", report.median(s[name]), middle, "ms")
            t.bound(f"{name}, p99", report.percentile(s[name], 99), limit, "ms")
        for name in ("stand-in idle CPU, timer", "stand-in idle CPU, display tick only"):
            if name in s:
                t.bound(name, report.median(s[name]), None, "%")
        t.ratio("server.js RSS, idle with 8 phones", s["server with 8 phones"], s["bare-server"], 1.2, "MiB", MIB,
                theirs_name="bare server, same Node")
    out.append(t.render(("benchmark (medians)", "app", "yardstick", "ratio/diff", "target", "")))

    extra = []
    if "startup" in data:
        s = data["startup"]
        gaps = {k: report.median([p - m for p, m in zip(s[k]["paint"], s[k]["map"])]) for k in ("app", "reference")}
        if None not in gaps.values():
            extra.append(f"icon mapped → drawn: app {gaps['app']:.1f} ms, reference {gaps['reference']:.1f} ms")
        if s["app"]["paint"] and s["reference"]["paint"]:
            # The fastest start is the one least disturbed by whatever else
            # the machine was doing.
            extra.append(f"exec → icon drawn, fastest of {args.startup_rounds}: app {min(s['app']['paint']):.1f} ms, "
                         f"reference {min(s['reference']['paint']):.1f} ms")
    if "quit" in data:
        q = data["quit"]
        extra.append(f"SIGTERM → exit: the server alone {_ms(q['server'])} idle, "
                     f"{_ms(q['server with a client'])} with a keep-alive client; "
                     f"the app with no server {_ms(q.get('app alone', []))}")
    if "idle" in data:
        s = data["idle"]
        if s.get("app's server"):
            rss = report.median(_figures(s, "app's server", "rss_kib")) * MIB
            cpu = report.median(_figures(s, "app's server", "cpu_ms"))
            wakeups = report.median(_figures(s, "app's server", "wakeups_per_min"))
            extra.append(f"the app's server while polled (by the app and the reference): RSS {rss:.1f} MiB, "
                         f"CPU {cpu:.0f} ms over {args.idle_window:g} s, {wakeups:.0f} wakeups per minute")
        if s.get("app") and s.get("reference"):
            ours = s["app"][-1]["mappings"]
            theirs = s["reference"][-1]["mappings"]
            diffs = report.top_differences(ours, theirs, 8, 64)
            if diffs:
                extra.append("resident memory, app minus reference, by mapping (KiB): " +
                             ", ".join(f"{n} {d:+,}" for d, n in diffs))
    if "polls" in data:
        p = data["polls"]
        ours, theirs = p.get("app") or {}, p.get("reference") or {}
        for kind, r in (("app", ours), ("reference", theirs)):
            if "requests" in r:
                extra.append(f"{kind}: {r['requests']} polls in {r['window_s']:.0f} s under callgrind, "
                             f"idle {r['idle_instructions_per_s']:,.0f} instructions/s")
        if "icon_paint_instructions" in ours and "icon_paint_instructions" in theirs:
            extra.append(f"instructions to paint the tray icon once (QIcon::paint): app "
                         f"{ours['icon_paint_instructions']:,.0f}, reference {theirs['icon_paint_instructions']:,.0f}")
        if "startup_objects" in ours and "startup_objects" in theirs:
            diffs = report.top_differences(ours["startup_objects"], theirs["startup_objects"], 6, 10000)
            extra.append("exec → dock request, app minus reference, by object: " +
                         ", ".join(f"{n} {d:+,.0f}" for d, n in diffs))
        if "objects_per_poll" in ours and "objects_per_poll" in theirs:
            diffs = report.top_differences(ours["objects_per_poll"], theirs["objects_per_poll"], 6, 500)
            extra.append("per poll, app minus reference, by object: " +
                         ", ".join(f"{n} {d:+,.0f}" for d, n in diffs))
            extra.append("per poll, the app's own steps (inclusive): " +
                         "; ".join(f"{_short(n)} {v:,.0f}" for n, v in report.top(ours["own_inclusive_per_poll"], 8)))
        if "startup_own_inclusive" in ours:
            extra.append("exec → dock request, the app's own steps (inclusive): " +
                         "; ".join(f"{_short(n)} {v:,.0f}" for n, v in report.top(ours["startup_own_inclusive"], 8)))
    if extra:
        out.append("")
        out += ["· " + e for e in extra]
    return "\n".join(out)


def _short(function):
    # Drop argument lists and template noise: the name is what tells the step.
    depth, out = 0, ""
    for c in function:
        if c in "(<":
            depth += 1
        elif c in ")>":
            depth -= 1
        elif depth == 0:
            out += c
    return out.replace("[abi:cxx11]", "").replace("::::", "::").strip()


def _ms(values):
    m = report.median(values)
    return "—" if m is None else f"{m:.1f} ms"


if __name__ == "__main__":
    sys.exit(main())

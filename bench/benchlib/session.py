"""Live's Session View through the whole path, on a 64-track × 64-scene set
with a clip in every slot, hosted by the shipped script in the Live stand-in:
a phone's first full view of it, a clip launch seen by 8 phones, and what the
script costs the stand-in's CPU with no traffic."""

import random
import time

from . import procfs
from .phones import Phone, Standin, _key, _now_ms, _start_server, _stop, resources_of

GRID = {"grid": [64, 64]}
IDLE_SECONDS = 10.0


def _whole(message):
    return message.get("type") == "session" and isinstance(message.get("tracks"), list) \
        and len(message["tracks"]) == 64 and len(message["scenes"]) == 64


def _first_view(key):
    """From a phone's connection to the whole set read, or None."""
    started = _now_ms()
    phone = Phone(key)
    try:
        at = phone.wait_session(_whole, 5.0)
        return None if at is None else at - started
    finally:
        phone.close()


def first_view(programs, rounds, note):
    """Connect → the whole 64 × 64 set, with the server knowing it already
    and with the server just started beside a running Live."""
    out = {"64×64 first view": [], "64×64 first view, server just started": []}
    run = _start_server(programs)
    standin = None
    try:
        standin = Standin(resources_of(programs), programs.workdir, GRID)
        key = _key(programs)
        if _first_view(key) is None and _first_view(key) is None:
            raise RuntimeError("no phone ever saw the whole 64 × 64 set")
        for i in range(rounds):
            took = _first_view(key)
            if took is None:
                note(f"session: first view {i} never came")
            else:
                out["64×64 first view"].append(took)
        for i in range(rounds):
            _stop(run)
            run = _start_server(programs)
            took = _first_view(key)
            if took is None:
                note(f"session: first view after a server start {i} never came")
            else:
                out["64×64 first view, server just started"].append(took)
    finally:
        if standin:
            standin.close()
        _stop(run)
    return out


def launch_to_phones(programs, count, note):
    """A clip launched in Live (a user's hand on the stand-in) to the last of
    8 phones showing it triggered, from the moment Live reported it."""
    out = {"clip launch → 8 phones": []}
    run = _start_server(programs)
    standin = None
    phones = []
    try:
        standin = Standin(resources_of(programs), programs.workdir, GRID)
        key = _key(programs)
        for _ in range(8):
            phone = Phone(key)
            phones.append(phone)
            if phone.wait_session(_whole, 10.0) is None:
                raise RuntimeError("a phone never got the whole 64 × 64 set")
        for i in range(count):
            track, scene = i % 64, (i * 7 + i // 64) % 64

            def triggered(m, t=track, s=scene):
                return m.get("type") == "clip" and m["track"] == t and m["scene"] == s \
                    and m["clip"] is not None and m["clip"]["state"] == "triggered"
            standin.say({"fire": {"track": track, "scene": scene}})
            reported = standin.wait_session(
                lambda m, t=track, s=scene: m == {"change": "slot", "track": t, "scene": s, "is_triggered": True})
            seen = [phone.wait_session(triggered, 2.0) for phone in phones]
            if reported is None or None in seen:
                note(f"session: launch {i} did not reach every phone")
            else:
                out["clip launch → 8 phones"].append(max(seen) - reported)
            time.sleep(random.uniform(0.0, 0.1))
    finally:
        for phone in phones:
            phone.close()
        if standin:
            standin.close()
        _stop(run)
    return out


def idle_cpu(programs, rounds, note):
    """The stand-in's CPU with the 64 × 64 set and the script hosted, no
    phone and no change, with the script's timer and with the display tick
    alone: the difference is what the timer costs."""
    out = {"stand-in idle CPU, timer": [], "stand-in idle CPU, display tick only": []}
    run = _start_server(programs)
    try:
        for i in range(rounds):
            for timer in (True, False) if i % 2 == 0 else (False, True):
                standin = Standin(resources_of(programs), programs.workdir, GRID, timer=timer)
                try:
                    time.sleep(3.0)  # the whole set sent, the server settled
                    before = procfs.thread_cpu_ns(standin.proc.pid)
                    time.sleep(IDLE_SECONDS)
                    spent_ns = procfs.growth_between(before, procfs.thread_cpu_ns(standin.proc.pid))
                    share = spent_ns / (IDLE_SECONDS * 1e9) * 100.0
                    out["stand-in idle CPU, " + ("timer" if timer else "display tick only")].append(share)
                finally:
                    standin.close()
    finally:
        _stop(run)
    return out


def run(programs, rounds, note):
    samples = {}
    samples.update(first_view(programs, rounds, note))
    samples.update(launch_to_phones(programs, max(20, rounds * 10), note))
    samples.update(idle_cpu(programs, max(1, rounds // 3), note))
    return samples

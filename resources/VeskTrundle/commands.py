"""What one pass of the surface does with the commands that arrived since the
last one."""

# Where only the last word counts, in the order they are applied.
_LAST_WORD = ("transport", "tempo", "metronome")


def coalesce(commands):
    """The commands worth applying, in order, whether a reload was asked and
    whether the whole session was.

    Within one pass only the last word on the transport, the tempo and the
    metronome counts: a phone dragging the tempo sends many values, and Live
    needs to be told only where it stopped; a Play then Stop ends stopped.
    Each of those is applied at most once, first. The session's commands
    follow in the order they came: two launches are two launches.
    """
    last = {}
    session = []
    reload = False
    sync = False
    for command in commands:
        kind = command[0]
        if kind == "reload":
            reload = True
        elif kind == "sync":
            sync = True
        elif kind in ("play", "stop"):
            last["transport"] = command
        elif kind in _LAST_WORD:
            last[kind] = command
        else:
            session.append(command)
    return [last[kind] for kind in _LAST_WORD if kind in last] + session, reload, sync

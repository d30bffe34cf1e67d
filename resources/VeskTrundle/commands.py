"""What a display tick does with the commands that arrived since the last one."""


def coalesce(commands):
    """The commands worth applying, in order, and whether a reload was asked.

    Within one tick only the last word on each thing counts: a phone dragging
    the tempo sends many values, and Live needs to be told only where it
    stopped; a Play then Stop ends stopped. Each kind is applied at most once.
    """
    last = {}
    reload = False
    for command in commands:
        if command[0] == "reload":
            reload = True
        elif command[0] in ("play", "stop"):
            last["transport"] = command
        else:
            last[command[0]] = command
    order = ("transport", "tempo", "metronome")
    return [last[kind] for kind in order if kind in last], reload

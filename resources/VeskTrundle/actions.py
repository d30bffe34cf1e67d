"""A phone's command carried out on Live's Song.

Indices come from the network and are checked against the session as it is
now, never trusted: a track or scene deleted since the phone saw it is simply
not there any more. Live may still refuse a call; the caller catches that.
"""


def apply(song, command):
    name = command[0]
    if name == "play":
        song.start_playing()
    elif name == "stop":
        song.stop_playing()
    elif name == "tempo":
        song.tempo = command[1]
    elif name == "metronome":
        song.metronome = command[1]
    elif name == "stop_all":
        song.stop_all_clips()
    elif name == "undo":
        if song.can_undo:
            song.undo()
    elif name == "session_record":
        song.session_record = command[1]
    elif name == "fire_scene":
        scene = _item(song.scenes, command[1])
        if scene is not None:
            scene.fire()
    elif name in ("fire_clip", "stop_clip"):
        track = _item(song.tracks, command[1])
        slot = None if track is None else _item(track.clip_slots, command[2])
        if slot is not None:
            slot.fire() if name == "fire_clip" else slot.stop()
    else:
        track = _item(song.tracks, command[1])
        if track is None:
            return
        if name == "stop_track":
            track.stop_all_clips()
        elif name in ("mute", "solo"):
            setattr(track, name, command[2])
        elif name == "arm" and track.can_be_armed:
            track.arm = command[2]


def _item(items, index):
    items = list(items)
    return items[index] if 0 <= index < len(items) else None

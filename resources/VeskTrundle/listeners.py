"""Listeners on Live's objects, added so that they can be taken back."""


def add_listener(owner, name, listener):
    """Adds `listener` to `owner`'s property `name` through Live's
    add_<name>_listener; answers its remover, or None when there is no such
    property or Live refused it. The remover is looked up first: a listener
    added without one could never be taken back."""
    try:
        remove = getattr(owner, "remove_%s_listener" % name)
        getattr(owner, "add_%s_listener" % name)(listener)
    except Exception:
        return None
    return remove

import importlib
import sys
import traceback

from _Framework.ControlSurface import ControlSurface

from . import core


class VeskTrundle(ControlSurface):
    """The object Live holds for as long as the surface is selected.

    Live keeps a reference to this object and cannot be handed another one, so
    it stays as small as possible and all the work is done by a `core.Core`.
    When the app installs a new version while Live runs, the core's modules are
    reloaded from disk and the core is swapped for a fresh one; a change to this
    module itself only takes effect once Live loads the surface again.
    """

    def __init__(self, c_instance):
        super().__init__(c_instance)
        self._core = core.Core(self)

    def update_display(self):
        super().update_display()
        if self._core is not None and self._core.tick():
            self._reload()

    def disconnect(self):
        self._drop_core()
        super().disconnect()

    def _drop_core(self):
        if self._core is not None:
            self._core.close()
            self._core = None

    def _reload(self):
        # The old core must let go of port 7600 and of Live's listeners before
        # the new one binds the port and listens.
        previous = type(self._core)
        self._drop_core()
        try:
            for module in _implementation_modules():
                importlib.reload(module)
            self._core = core.Core(self)
        except Exception:
            self.log_message("VeskTrundle could not reload:\n" + traceback.format_exc())
            # Carry on with the code still in memory: Live stays reported as
            # connected and keeps listening, so a corrected copy can be sent
            # without restarting Live.
            self._core = previous(self)


def _implementation_modules():
    """Every loaded module of this package except this one and the package
    itself, with `core` last so that it picks up fresh copies of whatever it
    imports from its siblings."""
    prefix = __package__ + "."
    siblings = [
        module
        for name, module in sorted(sys.modules.items())
        if name.startswith(prefix) and module is not None
        and module is not core and name != __name__
    ]
    return siblings + [core]

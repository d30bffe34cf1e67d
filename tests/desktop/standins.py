"""Small stand-ins for what a desktop session offers on its bus, and the
clients a panel and a screen reader are: a StatusNotifierWatcher that is its
own registered host (a toolkit takes the StatusNotifierItem path only when a
host is registered) with a DBusMenu client, and an accessibility bus that
reads the popup menus an app shows."""

from dbus_next import Message, MessageType, Variant
from dbus_next.aio import MessageBus
from dbus_next.service import ServiceInterface, dbus_property, method, signal, PropertyAccess

WATCHER = "org.kde.StatusNotifierWatcher"
DBUSMENU = "com.canonical.dbusmenu"


class Watcher(ServiceInterface):
    def __init__(self):
        super().__init__(WATCHER)
        self.items = []  # as each item registered: its bus name or its object path

    @method()
    def RegisterStatusNotifierItem(self, service: "s"):  # noqa: F821
        self.items.append(service)
        self.StatusNotifierItemRegistered(service)

    @method()
    def RegisterStatusNotifierHost(self, service: "s"):  # noqa: F821
        pass

    @dbus_property(access=PropertyAccess.READ)
    def RegisteredStatusNotifierItems(self) -> "as":  # noqa: F821
        return list(self.items)

    @dbus_property(access=PropertyAccess.READ)
    def IsStatusNotifierHostRegistered(self) -> "b":  # noqa: F821
        return True

    @dbus_property(access=PropertyAccess.READ)
    def ProtocolVersion(self) -> "i":  # noqa: F821
        return 0

    @signal()
    def StatusNotifierItemRegistered(self, service) -> "s":  # noqa: F821
        return service

    @signal()
    def StatusNotifierHostRegistered(self):
        pass


async def start_watcher(address):
    bus = await MessageBus(bus_address=address).connect()
    watcher = Watcher()
    bus.export("/StatusNotifierWatcher", watcher)
    await bus.request_name(WATCHER)
    return bus, watcher


async def call(bus, destination, path, interface, member, signature="", body=()):
    reply = await bus.call(Message(destination=destination, path=path, interface=interface, member=member,
                                   signature=signature, body=list(body)))
    if reply.message_type == MessageType.ERROR:
        raise RuntimeError(f"{member}: {reply.error_name} {reply.body}")
    return reply.body


async def get_property(bus, destination, path, interface, name):
    (value,) = await call(bus, destination, path, "org.freedesktop.DBus.Properties", "Get", "ss",
                          (interface, name))
    return value.value


def _plain(value):
    return value.value if isinstance(value, Variant) else value


async def menu_entries(bus, destination, path):
    """The menu's top-level entries, in order, each a dict of its DBusMenu
    properties with plain values and its id under "id"."""
    await call(bus, destination, path, DBUSMENU, "AboutToShow", "i", (0,))
    _revision, (_root, _props, children) = await call(bus, destination, path, DBUSMENU, "GetLayout", "iias",
                                                     (0, -1, []))
    entries = []
    for child in children:
        ident, props, _grandchildren = child.value
        entry = {k: _plain(v) for k, v in props.items()}
        entry["id"] = ident
        entries.append(entry)
    return entries


async def click(bus, destination, path, ident):
    await call(bus, destination, path, DBUSMENU, "Event", "isvu", (ident, "clicked", Variant("i", 0), 0))


class AccessibilityBus(ServiceInterface):
    """Points a toolkit's accessibility bridge at this same bus, so that a
    test can read the widgets an app shows, as a screen reader does."""

    def __init__(self, address):
        super().__init__("org.a11y.Bus")
        self._address = address

    @method()
    def GetAddress(self) -> "s":  # noqa: F821
        return self._address


class AccessibilityStatus(ServiceInterface):
    def __init__(self):
        super().__init__("org.a11y.Status")

    @dbus_property(access=PropertyAccess.READ)
    def IsEnabled(self) -> "b":  # noqa: F821
        return True

    @dbus_property(access=PropertyAccess.READ)
    def ScreenReaderEnabled(self) -> "b":  # noqa: F821
        return True




class AccessibilityRegistry(ServiceInterface):
    """Tells the bridge that someone listens, so that it announces what
    it shows (a popup menu is no child of the application)."""

    def __init__(self, name):
        super().__init__("org.a11y.atspi.Registry")
        self._name = name

    @method()
    def GetRegisteredEvents(self) -> "a(ss)":  # noqa: F821
        return [[self._name, "object:"], [self._name, "window:"], [self._name, "focus:"]]


ACCESSIBLE = "org.a11y.atspi.Accessible"
ROLE_POPUP_MENU, ROLE_SEPARATOR = 41, 50
STATE_CHECKED, STATE_ENABLED, STATE_SHOWING = 4, 8, 25


class Accessibility:
    """The screen reader's side: finds the popup menu an app shows, from the
    state changes its bridge announces, and reads its entries."""

    def __init__(self, bus):
        self.bus = bus
        self._announced = []  # (sender, path) of objects that began showing
        bus.add_message_handler(self._on_message)

    @classmethod
    async def start(cls, address):
        """Serves the accessibility bus and registry names on the bus at
        address, and listens there."""
        bus = await MessageBus(bus_address=address).connect()
        bus.export("/org/a11y/bus", AccessibilityBus(address))
        bus.export("/org/a11y/bus", AccessibilityStatus())
        bus.export("/org/a11y/atspi/registry", AccessibilityRegistry(bus.unique_name))
        await bus.request_name("org.a11y.Bus")
        await bus.request_name("org.a11y.atspi.Registry")
        await call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch", "s",
                   ("type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",))
        return cls(bus)

    def _on_message(self, m):
        if (m.message_type == MessageType.SIGNAL and m.member == "StateChanged"
                and m.body[:2] == ["showing", 1]):
            self._announced.append((m.sender, m.path))

    async def _state(self, sender, path):
        (words,) = await call(self.bus, sender, path, ACCESSIBLE, "GetState")
        return {bit for bit in range(32 * len(words)) if words[bit // 32] >> (bit % 32) & 1}

    async def popup_menu(self):
        """(sender, path) of the popup menu showing now, or None."""
        for sender, path in reversed(self._announced):
            try:
                (role,) = await call(self.bus, sender, path, ACCESSIBLE, "GetRole")
                if role == ROLE_POPUP_MENU and STATE_SHOWING in await self._state(sender, path):
                    return sender, path
            except RuntimeError:  # gone since
                continue
        return None

    async def entries(self, menu):
        """The menu's entries: dicts of label, separator, enabled, showing,
        checked and the screen rectangle (x, y, width, height)."""
        sender, path = menu
        count = await get_property(self.bus, sender, path, ACCESSIBLE, "ChildCount")
        out = []
        for i in range(count):
            ((child_sender, child),) = await call(self.bus, sender, path, ACCESSIBLE, "GetChildAtIndex", "i", (i,))
            (role,) = await call(self.bus, child_sender, child, ACCESSIBLE, "GetRole")
            state = await self._state(child_sender, child)
            (extents,) = await call(self.bus, child_sender, child, "org.a11y.atspi.Component", "GetExtents", "u", (0,))
            out.append({
                "label": await get_property(self.bus, child_sender, child, ACCESSIBLE, "Name"),
                "separator": role == ROLE_SEPARATOR,
                "enabled": STATE_ENABLED in state,
                "showing": STATE_SHOWING in state,
                "checked": STATE_CHECKED in state,
                "rect": tuple(extents),
            })
        return out

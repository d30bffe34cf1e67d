"""The real app on a StatusNotifierItem desktop: a private X display and
session bus with a watcher that is its own host. The test is the host's side:
it reads the item and its DBusMenu and sends the clicks a panel would send."""

import asyncio
import os
import plistlib
import shlex
import unittest

import desktop

try:
    import standins
except ImportError:  # no dbus-next: the test below says so and skips
    standins = None


def shown(entries):
    """The visible entries, written as desktop.MENU_REMOTE_ON writes them."""
    out = []
    for e in entries:
        if not e.get("visible", True):
            continue
        out.append("separator" if e.get("type") == "separator" else (e.get("label"), e.get("enabled", True)))
    return out


def by_label(entries, label):
    return next(e for e in entries if e.get("label") == label)


def icon_opacity(pixmaps):
    """The most opaque pixel of the largest icon, 0-255, and how many alpha
    levels it holds (a drawn mark has edges, a filled square has one)."""
    width, height, data = max(pixmaps, key=lambda p: p[0] * p[1])
    alphas = data[0::4]  # ARGB32, big-endian
    return max(alphas), len(set(alphas))


def exec_arguments(entry):
    """The arguments of a desktop entry's Exec line, as a launcher splits
    them (no backslash escapes are expected in our paths)."""
    with open(entry) as f:
        value = next(line[len("Exec="):].rstrip("\n") for line in f if line.startswith("Exec="))
    return shlex.split(value)


class StatusNotifierTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        # The start-up below blocks for a moment on purpose; no slow-step notes.
        asyncio.get_running_loop().set_debug(False)
        await asyncio.sleep(0)
        desktop.skip_without("Xvfb", "dbus-daemon")
        if standins is None:
            self.skipTest("needs python3-dbus-next")
        self.work = self.enterContext(desktop.work_folder())
        try:
            xvfb, display = desktop.start_xvfb(self.work)
        except RuntimeError as e:
            self.skipTest(f"no X display: {e}")
        self.addCleanup(desktop.stop, xvfb)
        session = desktop.SessionBus()
        self.addCleanup(session.close)
        self.bus, self.watcher = await standins.start_watcher(session.address)
        self.addCleanup(self.bus.disconnect)
        self.app = desktop.App(display, session.address)
        self.addCleanup(self.app.close)

        async def registered():
            return self.watcher.items
        items = await desktop.until(registered)
        self.assertEqual(len(items or []), 1, "the app registered no StatusNotifierItem")
        # Our toolkit registers the item by its bus name, at the usual path.
        self.item = (items[0], "/StatusNotifierItem")
        self.menu = await self.item_property("Menu")
        self.assertTrue(await desktop.until(self.app.server_up, 15), "the server never answered")

    async def item_property(self, name):
        return await standins.get_property(self.bus, *self.item, "org.kde.StatusNotifierItem", name)

    async def entries(self):
        return await standins.menu_entries(self.bus, self.item[0], self.menu)

    async def click(self, label):
        await standins.click(self.bus, self.item[0], self.menu, by_label(await self.entries(), label)["id"])

    async def menu_reads(self, expected):
        async def check():
            return shown(await self.entries()) == expected
        return await desktop.until(check)

    async def test_item_shows_the_drawn_mark_and_the_menu_of_the_model(self):
        self.assertEqual(await self.item_property("Status"), "Active")
        opaque, levels = icon_opacity(await self.item_property("IconPixmap"))
        self.assertGreater(opaque, 200, "the remote is on: the mark is drawn at full strength")
        self.assertGreater(levels, 3, "the icon is not a drawn mark")

        self.assertTrue(await self.menu_reads(desktop.MENU_REMOTE_ON), shown(await self.entries()))
        entries = await self.entries()
        self.assertNotEqual(by_label(entries, "Open at Login").get("toggle-state"), 1)
        self.assertEqual(by_label(entries, "Quit Vesk Trundle").get("shortcut"), [["Control", "Q"]])
        self.assertEqual(sum(not e.get("visible", True) for e in entries), 1, "only the update item is hidden")

    async def test_turn_remote_off_stops_the_server_and_dims_the_mark(self):
        await self.click("Turn Remote Off")
        self.assertTrue(await desktop.until(self.app.server_down), "the server still answers")
        self.assertTrue(await self.menu_reads(desktop.MENU_REMOTE_OFF), shown(await self.entries()))

        async def dimmed():
            opaque, _ = icon_opacity(await self.item_property("IconPixmap"))
            return opaque < 128
        self.assertTrue(await desktop.until(dimmed), "the mark is not dimmed while the remote is off")
        self.assertTrue(self.app.running())

    async def test_open_at_login_writes_the_agent_and_autostart_entry_and_removes_them(self):
        agent, entry = self.app.login_agent(), self.app.autostart_entry()
        self.assertFalse(os.path.exists(agent) or os.path.exists(entry))

        await self.click("Open at Login")
        self.assertTrue(await desktop.until(lambda: asyncio.to_thread(os.path.exists, agent)), "no login agent written")
        with open(agent, "rb") as f:
            self.assertEqual(plistlib.load(f), {"Label": desktop.bundle_identifier(),
                                                "ProgramArguments": [desktop.EXECUTABLE], "RunAtLoad": True})
        self.assertEqual(exec_arguments(entry), [desktop.EXECUTABLE])

        async def checked():
            return by_label(await self.entries(), "Open at Login").get("toggle-state") == 1
        self.assertTrue(await desktop.until(checked), "Open at Login shows no check mark")

        await self.click("Open at Login")

        async def removed():
            return not os.path.exists(agent) and not os.path.exists(entry) and not await checked()
        self.assertTrue(await desktop.until(removed), "the agent, the autostart entry or the check mark stayed")


if __name__ == "__main__":
    desktop.main()

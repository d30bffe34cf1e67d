"""The real app on an XEmbed desktop: a private X display with the bench's
tray host and no StatusNotifierItem watcher. The icon is read back from the
X server; the popup menu is clicked open with the pointer and read through
the toolkit's accessibility bridge, as a screen reader would."""

import asyncio
import subprocess
import unittest

import desktop
import pictures

try:
    import standins
except ImportError:  # no dbus-next: the test below says so and skips
    standins = None


def darkness(picture):
    """(darkest channel value, share of pixels darker than mid-grey)."""
    values = [min(p) for p in picture.pixels()]
    return min(values), sum(v < 128 for v in values) / len(values)


def shown(entries):
    """The showing entries, written as desktop.MENU_REMOTE_ON writes them."""
    return ["separator" if e["separator"] else (e["label"], e["enabled"]) for e in entries if e["showing"]]


class XEmbedTrayTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        # The start-up below blocks for a moment on purpose; no slow-step notes.
        asyncio.get_running_loop().set_debug(False)
        await asyncio.sleep(0)
        desktop.skip_without("Xvfb", "dbus-daemon", "xdotool", "xwd", desktop.TRAYHOST)
        if standins is None:
            self.skipTest("needs python3-dbus-next")
        work = self.enterContext(desktop.work_folder())
        try:
            self.desk = desktop.Desk(desktop.TRAYHOST, work)
        except RuntimeError as e:
            self.skipTest(f"no X display with a tray: {e}")
        self.addCleanup(self.desk.close)
        session = desktop.SessionBus()
        self.addCleanup(session.close)
        self.a11y = await standins.Accessibility.start(session.address)
        self.addCleanup(self.a11y.bus.disconnect)
        self.app = desktop.App(self.desk.display, session.address, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        self.addCleanup(self.app.close)

        self.assertIsNotNone(await asyncio.to_thread(self.desk.wait, self.app.pid, "dock", 10),
                             "the icon never asked the tray to dock")
        self.assertIsNotNone(await asyncio.to_thread(self.desk.wait, self.app.pid, "paint", 5),
                             "the docked icon was never drawn")
        self.icon = self.desk.window(self.app.pid)
        self.assertTrue(await desktop.until(self.app.server_up, 15), "the server never answered")

    def x(self, *command):
        return subprocess.run(command, env={"DISPLAY": self.desk.display, "PATH": "/usr/bin:/bin"},
                              check=True, capture_output=True, timeout=10).stdout

    def icon_picture(self):
        return pictures.read_xwd(self.x("xwd", "-silent", "-id", str(self.icon)))

    async def open_menu(self):
        self.x("xdotool", "mousemove", "--window", str(self.icon), "12", "12", "click", "1")
        menu = await desktop.until(self.a11y.popup_menu)
        self.assertIsNotNone(menu, "no popup menu showed after a click on the icon")
        return await self.a11y.entries(menu)

    async def test_icon_docks_drawn_and_its_click_opens_the_menu_of_the_model(self):
        darkest, share = darkness(self.icon_picture())
        self.assertLess(darkest, 60, "the remote is on: the mark is drawn at full strength")
        self.assertTrue(0.05 < share < 0.6, f"{share:.0%} of the icon is dark: not the mark")

        entries = await self.open_menu()
        self.assertEqual(shown(entries), desktop.MENU_REMOTE_ON)
        self.assertEqual([e["label"] for e in entries if not e["showing"]], ["Install Update ()…"])

    async def test_choosing_turn_remote_off_in_the_popup_stops_the_server_and_dims_the_icon(self):
        entries = await self.open_menu()
        x, y, width, height = next(e["rect"] for e in entries if e["label"] == "Turn Remote Off")
        self.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
        self.assertTrue(await desktop.until(self.app.server_down), "the server still answers")

        async def dimmed():
            darkest, share = darkness(self.icon_picture())
            return darkest > 120 and share == 0
        self.assertTrue(await desktop.until(dimmed), "the icon is not dimmed while the remote is off")

        entries = await self.open_menu()
        self.assertEqual(shown(entries), desktop.MENU_REMOTE_OFF)


if __name__ == "__main__":
    desktop.main()

"""Takes the README's pictures from the real app: the menu open in an XEmbed
tray on a private X display, and the phone-connection page of the app's
running server in headless Chromium. Run by scripts/screenshots, inside a
private network namespace whose one outside-looking address stands in for the
machine's Wi-Fi address."""

import argparse
import asyncio
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))

import desktop  # noqa: E402
import pictures  # noqa: E402
import standins  # noqa: E402
from benchlib.contract import SERVER_PORT  # noqa: E402

DESKTOP = (0x3b, 0x4a, 0x5c)  # the backdrop below the panel, around the menu
PANEL = (0xdc, 0xdf, 0xe4)  # the panel, so the white menu stands out from it
PANEL_HEIGHT = 24  # the tray host's height; its first icon sits at its left end
MARGIN = 16
PAGE_WIDTH, PAGE_MAX_HEIGHT = 640, 1200  # the page is cut below its content


def x(display, *command):
    return subprocess.run(command, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, check=True,
                          capture_output=True, timeout=20).stdout


def staged(root, menu):
    """The screen cut down to the open menu and a panel across its top that
    holds the icon, on a backdrop."""
    mx, my, mw, mh = menu
    width, height = mx + mw + MARGIN, my + mh + MARGIN
    cut = root.crop(0, 0, width, height)
    tray = root.rows[PANEL_HEIGHT // 2][PANEL_HEIGHT + 4]  # the tray host's own background
    for y, row in enumerate(cut.rows):
        for i in range(width):
            if mx <= i < mx + mw and my <= y < my + mh:
                continue
            if y >= PANEL_HEIGHT:
                row[i] = DESKTOP
            elif i >= PANEL_HEIGHT or row[i] == tray:
                row[i] = PANEL
    return cut


def trimmed(page):
    """The page without the empty background below its content, bar a
    margin as wide as the one above it."""
    background = page.rows[-1][0]

    def blank(row):
        return all(p == background for p in row)
    top = next(y for y, row in enumerate(page.rows) if not blank(row))
    bottom = next(y for y in range(page.height - 1, -1, -1) if not blank(page.rows[y]))
    return page.crop(0, 0, page.width, min(page.height, bottom + 1 + top))


async def menu_picture(build, out):
    with desktop.work_folder() as work:
        desk = desktop.Desk(os.path.join(build, "bench", "vesk_bench_trayhost"), work)
        session = desktop.SessionBus()
        a11y = await standins.Accessibility.start(session.address)
        app = desktop.App(desk.display, session.address, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        try:
            # Waited for off the event loop: the app's accessibility bridge
            # asks the stand-ins on this loop's bus while it starts.
            if await asyncio.to_thread(desk.wait, app.pid, "paint", 10) is None:
                raise SystemExit("the icon never docked in the tray")
            if not await desktop.until(app.server_up, 10):
                raise SystemExit("the app's server never answered")
            icon = desk.window(app.pid)
            # Clicked on its bottom row: the menu opens at the pointer and
            # leaves the icon in sight, as below a panel.
            x(desk.display, "xdotool", "mousemove", "--window", str(icon), "12", str(PANEL_HEIGHT - 1), "click", "1")
            popup = await desktop.until(a11y.popup_menu)
            if not popup:
                raise SystemExit("no menu opened")
            (rect,) = await standins.call(a11y.bus, *popup, "org.a11y.atspi.Component", "GetExtents", "u", (0,))
            x(desk.display, "xdotool", "mousemove", "1000", "700")  # no hover highlight
            await asyncio.sleep(0.3)
            root = pictures.read_xwd(x(desk.display, "xwd", "-silent", "-root"))
            with open(out, "wb") as f:
                f.write(pictures.png(staged(root, tuple(rect))))
        finally:
            app.close()
            a11y.bus.disconnect()
            session.close()
            desk.close()


def page_picture(out):
    """The connection page of a server started by the app, as a browser on
    this machine shows it."""
    browser = next((b for b in ("chromium", "chromium-headless-shell") if desktop.shutil.which(b)), None)
    if not browser:
        raise SystemExit("needs chromium")
    with desktop.work_folder() as work:
        xvfb, display = desktop.start_xvfb(work)
        # On the port a user's app takes, as the page shows its address.
        app = desktop.App(display, "unix:path=/nonexistent", port=SERVER_PORT)
        try:
            if not asyncio.run(desktop.until(app.server_up, 10)):
                raise SystemExit("the app's server never answered")
            shot = os.path.join(work, "page.png")
            subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                            "--user-data-dir=" + os.path.join(work, "profile"),
                            f"--window-size={PAGE_WIDTH},{PAGE_MAX_HEIGHT}",
                            "--screenshot=" + shot, f"http://127.0.0.1:{app.port}/connect"],
                           check=True, capture_output=True, timeout=90)
            with open(shot, "rb") as f:
                page = pictures.read_png(f.read())
            with open(out, "wb") as f:
                f.write(pictures.png(trimmed(page)))
        finally:
            app.close()
            desktop.stop(xvfb)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build-dir", required=True, help="holds bench/vesk_bench_trayhost; the app is "
                   "taken from VESK_APP_BUNDLE")
    p.add_argument("--out", default=os.path.join(ROOT, "docs", "images"))
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    began = time.monotonic()
    asyncio.run(menu_picture(a.build_dir, os.path.join(a.out, "menu.png")))
    middle = time.monotonic()
    page_picture(os.path.join(a.out, "connection-page.png"))
    print(f"menu {middle - began:.1f} s, page {time.monotonic() - middle:.1f} s")
    print("wrote menu.png and connection-page.png in " + a.out)


if __name__ == "__main__":
    main()

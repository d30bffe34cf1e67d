'use strict';

// Takes the README's pictures of the web remote, upright and on its side,
// from the real server and a phone-sized headless Chromium, with Live
// playing as the script would report it. Run by scripts/screenshots in a
// network namespace of its own.
//   node docs/remote-screenshots.js [OUT_DIR]     (default docs/images)

const fs = require('fs');
const path = require('path');
const s = require('../tests/server_js/support');
const { CHROMIUM, launchChromium } = require('../tests/server_js/chromium');

const OUT = process.argv[2] || path.join(__dirname, 'images');
const SHOTS = [['remote-portrait.png', 390, 844], ['remote-landscape.png', 844, 390]];

async function main() {
  if (!CHROMIUM) throw new Error('needs chromium');
  const server = await s.startServer();
  const report = () => s.sendDatagram(s.liveState(1, 128, 1)).catch(() => {});
  const heartbeat = setInterval(report, 500);
  const browser = await launchChromium();
  try {
    await report();
    for (const [name, width, height] of SHOTS) {
      const page = await browser.newPage({ width, height });
      await page.call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 2, mobile: true });
      await page.goto(`http://127.0.0.1:${s.PORT}/#key=${server.key}`);
      await page.waitFor(`document.getElementById('transport').textContent === 'Playing'`);
      // Between two flashes, so the picture does not depend on the moment.
      await page.waitFor(`!document.getElementById('beat-flash').classList.contains('on')`);
      const { data } = await page.call('Page.captureScreenshot', { format: 'png' });
      fs.writeFileSync(path.join(OUT, name), Buffer.from(data, 'base64'));
    }
  } finally {
    clearInterval(heartbeat);
    await browser.close();
    await s.stopServer(server);
  }
  process.stdout.write(`wrote ${SHOTS.map(([name]) => name).join(' and ')} in ${OUT}\n`);
}

main().catch((err) => {
  process.stderr.write(`${err.stack}\n`);
  process.exit(1);
});

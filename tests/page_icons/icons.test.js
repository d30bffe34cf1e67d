'use strict';

// The web remote's home-screen icons are the status item's reel mark: drawn
// again from the app's own drawing (vesk_mark_coverage), they match the
// committed files pixel for pixel, give or take rounding.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '../..');
const { icon, readPgm, readIcon, markSide, INK, PAPER } = require(path.join(ROOT, 'scripts', 'icons', 'icon-png.js'));
const TOOL = process.env.VESK_MARK_COVERAGE;

describe('the home-screen icons', () => {
  it('are the reel mark as the app draws it', () => {
    assert.ok(TOOL && fs.existsSync(TOOL), `VESK_MARK_COVERAGE names the built tool (${TOOL})`);
    for (const [name, side] of [['icon-192', 192], ['icon-512', 512], ['apple-touch-icon', 180]]) {
      const committed = readIcon(fs.readFileSync(path.join(ROOT, 'resources', 'app', 'page', `${name}.png`)));
      const drawn = readIcon(icon(side, readPgm(execFileSync(TOOL, [String(markSide(side))]))));
      assert.equal(committed.side, side, name);
      let worst = 0;
      let inked = 0;
      for (let y = 0; y < side; y++) {
        for (let x = 0; x < side; x++) {
          const a = committed.at(x, y);
          const b = drawn.at(x, y);
          for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(a[c] - b[c]));
          if (a[0] === INK[0] && a[2] === INK[2]) inked += 1;
        }
      }
      assert.ok(worst <= 2, `${name}: a pixel off by ${worst}`);
      // The mark is there, in ink on paper: a fair share of the icon, and
      // the corners bare.
      assert.ok(inked > side * side * 0.1, `${name}: ${inked} inked pixels`);
      assert.deepEqual(committed.at(0, 0), PAPER, name);
      assert.deepEqual(committed.at(side - 1, side - 1), PAPER, name);
    }
  });
});

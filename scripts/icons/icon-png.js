'use strict';

// The web remote's home-screen icon: the reel mark's coverage (a binary PGM
// from vesk_mark_coverage, on standard input) in the page's light ink on its
// black, centred on a square SIDE pixels wide with room around it for the
// rounding a phone puts on its icons. Writes the PNG to standard output.
//   vesk_mark_coverage M | node scripts/icons/icon-png.js SIDE > icon.png
// M should be markSide(SIDE); `node scripts/icons/icon-png.js --mark SIDE` prints it.

const zlib = require('zlib');

const INK = [0xf5, 0xf5, 0xf7];
const PAPER = [0, 0, 0];
// The mark within the icon: inside the safe zone of a maskable icon (80 %).
const MARK = 0.72;

const markSide = (side) => Math.round(side * MARK);

function readPgm(bytes) {
  const m = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 64));
  if (!m) throw new Error('not an 8-bit binary PGM');
  const [width, height] = [Number(m[1]), Number(m[2])];
  const pixels = bytes.subarray(m[0].length);
  if (pixels.length !== width * height) throw new Error('PGM cut short');
  return { width, height, pixels };
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}

// RGB rows of the icon: paper, with the mark's coverage laid on in ink.
function icon(side, mark) {
  const offset = Math.floor((side - mark.width) / 2);
  const rows = Buffer.alloc(side * (1 + side * 3));
  for (let y = 0; y < side; y++) {
    const row = y * (1 + side * 3);
    for (let x = 0; x < side; x++) {
      const my = y - offset, mx = x - offset;
      const a = my >= 0 && my < mark.height && mx >= 0 && mx < mark.width ? mark.pixels[my * mark.width + mx] / 255 : 0;
      for (let c = 0; c < 3; c++) rows[row + 1 + x * 3 + c] = Math.round(INK[c] * a + PAPER[c] * (1 - a));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// The RGB pixels of one of these PNGs, for the test that keeps them equal
// to the mark: only the form icon() writes is read.
function readIcon(png) {
  const side = png.readUInt32BE(16);
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') data.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = zlib.inflateSync(Buffer.concat(data));
  return { side, at: (x, y) => Array.from(rows.subarray(y * (1 + side * 3) + 1 + x * 3, y * (1 + side * 3) + 4 + x * 3)) };
}

if (require.main === module) {
  if (process.argv[2] === '--mark') {
    process.stdout.write(`${markSide(Number(process.argv[3]))}\n`);
  } else {
    const side = Number(process.argv[2]);
    const chunks = [];
    process.stdin.on('data', (d) => chunks.push(d));
    process.stdin.on('end', () => process.stdout.write(icon(side, readPgm(Buffer.concat(chunks)))));
  }
}

module.exports = { icon, readPgm, readIcon, markSide, INK, PAPER };

'use strict';

// What one phone may send, all told. Every frame counts (messages, each
// fragment of one, pings, pongs, closes) and so does every byte, read from
// the socket before the WebSocket end parses it: a frame the end never
// reports, such as an empty fragment or an unasked-for pong, costs the
// server as much as a command does.

// A person at the controls sends a few messages a second, a dragged tempo a
// few dozen; the page's own heartbeat adds one.
const { framesPerSecond: FRAMES_PER_SECOND, bytesPerSecond: BYTES_PER_SECOND } = require('./limits.json').budget;

// A bucket per phone that holds one second's allowance and refills at that
// rate. spend(frames, bytes) takes what a chunk costs and returns how far
// past its allowance the phone now is, in seconds of allowance: 0 while
// within it.
function createBudget({ now, frames = FRAMES_PER_SECOND, bytes = BYTES_PER_SECOND }) {
  let at = now();
  let frameLeft = frames;
  let byteLeft = bytes;
  return {
    spend(frameCost, byteCost) {
      const t = now();
      const seconds = Math.max(0, t - at) / 1000;
      at = t;
      frameLeft = Math.min(frames, frameLeft + seconds * frames) - frameCost;
      byteLeft = Math.min(bytes, byteLeft + seconds * bytes) - byteCost;
      return Math.max(0, -frameLeft / frames, -byteLeft / bytes);
    },
  };
}

// The length of a frame header whose first `held` bytes are in `head`, as
// far as those bytes tell: 2 until the length byte is there.
function headerLength(head, held) {
  if (held < 2) return 2;
  const short = head[1] & 0x7f;
  const extended = short === 126 ? 2 : short === 127 ? 8 : 0;
  const mask = head[1] & 0x80 ? 4 : 0;
  return 2 + extended + mask;
}

function payloadLength(head) {
  const short = head[1] & 0x7f;
  if (short === 126) return head.readUInt16BE(2);
  if (short === 127) return head.readUInt32BE(2) * 2 ** 32 + head.readUInt32BE(6);
  return short;
}

// Counts the frames that start in each chunk of one connection's bytes, in
// order. It reads only where each frame ends; whether a frame is allowed is
// the WebSocket end's to say.
function frameCounter() {
  const head = Buffer.alloc(14);
  let held = 0;
  let payloadLeft = 0;
  return function count(chunk) {
    let frames = 0;
    let i = 0;
    while (i < chunk.length) {
      if (payloadLeft > 0) {
        const n = Math.min(payloadLeft, chunk.length - i);
        payloadLeft -= n;
        i += n;
        continue;
      }
      if (held === 0) frames += 1;
      head[held] = chunk[i];
      held += 1;
      i += 1;
      if (held === headerLength(head, held)) {
        payloadLeft = payloadLength(head);
        held = 0;
      }
    }
    return frames;
  };
}

// Holds the WebSocket `ws` on `socket` to its budget, counted from the raw
// bytes ahead of the WebSocket end's own listener, from its first byte on.
// Past the allowance it is closed with 1008 and read no more, until the
// close's time-out ends it: cutting it off at once would reset the
// connection, and the reset could overtake the close frame. (The WebSocket
// end resumes reading once after a protocol error of its own: the next
// chunk stops it again.)
function watchBudget(ws, socket, now) {
  const budget = createBudget({ now });
  const count = frameCounter();
  socket.prependListener('data', (chunk) => {
    if (budget.spend(count(chunk), chunk.length) === 0) return;
    if (ws.readyState === ws.OPEN) ws.close(1008, 'Over budget');
    ws.pause();
  });
}

module.exports = { createBudget, frameCounter, watchBudget, FRAMES_PER_SECOND, BYTES_PER_SECOND };

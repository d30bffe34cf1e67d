'use strict';

// The page's link in a window whose clock moves only when the test says:
// what it stamps its messages with, and what an answer to them settles.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { loadLink } = require('./link-fixture');

describe("the page's link stamps", () => {
  it('gives each message a time of its own, so a heartbeat just before a command settles nothing of it', () => {
    const { link, socket, hear, tick } = loadLink();
    assert.equal(link.status(), 'open');
    const beat = socket.sent.at(-1);
    assert.equal(beat.type, 'heartbeat');
    assert.equal(link.send({ type: 'play' }), true);
    const command = socket.sent.at(-1);
    assert.equal(command.type, 'play');
    assert.ok(command.t > beat.t, `${command.t} after ${beat.t}, in the same millisecond`);
    tick(150);
    assert.ok(socket.sent.at(-1).type === 'heartbeat' && socket.sent.at(-1).t > command.t, 'a heartbeat follows the command');
    // The answer to the earlier heartbeat, then the command's drop: the
    // drop is still told.
    const drops = [];
    link.on('dropped', (m) => drops.push(m));
    hear({ type: 'heartbeat', t: beat.t });
    hear({ type: 'dropped', command: 'play', t: command.t, reason: 'late' });
    assert.deepEqual(drops.map((m) => m.t), [command.t]);
  });
});

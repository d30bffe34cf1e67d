'use strict';

// The phones' WebSocket end: the ws package, behind the checks of
// lib/routes. It is required at the first phone, not at start-up, so a
// server no phone has reached costs no more memory than a bare one.

const { MAX_MESSAGE } = require('./phones');
const { watchBudget } = require('./phone-budget');

// A phone never splits its few dozen bytes; a message of more frames than
// this is no phone's, and every fragment held costs memory until the last.
const MAX_FRAGMENTS = 64;

// How long a close the server starts waits for the phone's answer before
// ws destroys the socket; nothing else ends a phone that never answers.
const CLOSE_WAIT_MS = 1000;

let server = null;

function phoneServer() {
  if (!server) {
    const { WebSocketServer } = require('ws');
    server = new WebSocketServer({
      noServer: true,
      clientTracking: false,
      maxPayload: MAX_MESSAGE,
      maxFragments: MAX_FRAGMENTS,
      perMessageDeflate: false,
      // ws would otherwise agree to the first subprotocol offered.
      handleProtocols: () => false,
      closeTimeout: CLOSE_WAIT_MS,
    });
  }
  return server;
}

// Completes the handshake of an upgrade that passed every check and calls
// accepted(ws) at once, with the connection held to its budget on the clock
// now(); or answers a malformed one with its HTTP error.
function acceptPhone(req, socket, head, now, accepted) {
  phoneServer().handleUpgrade(req, socket, head, (ws) => {
    watchBudget(ws, socket, now);
    accepted(ws);
  });
}

module.exports = { acceptPhone };

'use strict';

// What the server answers: the pages, the app's /status and /quit, and the
// phones' WebSocket upgrade, each behind the checks of lib/addresses.

const {
  isAddressHost, fromThisMachine, fromBrowser, sameOrigin, phoneAddress,
} = require('./addresses');

const PHONE_PATH = '/phone';

function noop() {}

function send(res, status, type, body, extra) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    ...extra,
  });
  res.end(body);
}

function sendText(res, status, text, extra) {
  send(res, status, 'text/plain; charset=utf-8', text + '\n', extra);
}

// Whether a request says a body follows its head.
function hasBody(headers) {
  if (headers['transfer-encoding'] !== undefined) return true;
  const length = headers['content-length'];
  return length !== undefined && length !== '0';
}

function queryKey(url) {
  const question = url.indexOf('?');
  if (question < 0) return null;
  return new URLSearchParams(url.slice(question + 1)).get('key');
}

function refuseUpgrade(socket, status, extra = '') {
  socket.on('error', noop);
  socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\n${extra}Content-Length: 0\r\n\r\n`);
}

// port: the one phones reach this server on. keyMatches(text): whether a
// key someone offers is the pairing key. live, phones: lib/live and
// lib/phones. quit(res): the app asked this server to end. isStopping():
// true once the server has begun to close.
function createRoutes({ port, phoneKey, keyMatches, live, phones, quit, isStopping }) {
  function status(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    send(res, 200, 'application/json', JSON.stringify({ live: live.isLive(), phones: phones.count() }));
  }

  function quitRoute(req, res) {
    if (!fromThisMachine(req) || fromBrowser(req.headers)) return sendText(res, 403, 'Forbidden');
    quit(res);
    sendText(res, 200, 'Quitting', { Connection: 'close' });
  }

  // The page carries the key, so it is for this machine's own browser only.
  function connect(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    const address = phoneAddress();
    const url = `http://${address}:${port}/?key=${phoneKey}`;
    const { connectionPage, PAGE_HEADERS } = require('./pages');
    require('qrcode').toString(url, { type: 'svg', errorCorrectionLevel: 'M', margin: 2 }, (err, svg) => {
      if (err) return sendText(res, 500, 'The connection code could not be made');
      send(res, 200, 'text/html; charset=utf-8', connectionPage(url, svg, address !== '127.0.0.1'), PAGE_HEADERS);
    });
  }

  // With the key, the web remote; without it, how to get the key. The remote
  // is only served where its socket will be let in.
  function home(req, res) {
    const host = req.headers.host;
    if (isAddressHost(host) && keyMatches(queryKey(req.url))) {
      const { remotePage, remotePageHeaders } = require('./remote-page');
      return send(res, 200, 'text/html; charset=utf-8', remotePage(), remotePageHeaders(host));
    }
    const { LANDING_PAGE, PAGE_HEADERS } = require('./pages');
    send(res, 200, 'text/html; charset=utf-8', LANDING_PAGE, PAGE_HEADERS);
  }

  function request(req, res) {
    const path = req.url.split('?', 1)[0];
    // No answer here needs a body: one is refused unread and its connection
    // closed, so nobody holds a socket by sending a body slowly.
    if (hasBody(req.headers)) return sendText(res, 413, 'Content Too Large', { Connection: 'close' });
    if (req.method === 'GET') {
      if (path === '/') return home(req, res);
      if (path === '/status') return status(req, res);
      if (path === '/quit') return quitRoute(req, res);
      if (path === '/connect') return connect(req, res);
    }
    sendText(res, 404, 'Not found');
  }

  function upgrade(req, socket, head) {
    const path = req.url.split('?', 1)[0];
    if (path !== PHONE_PATH) return refuseUpgrade(socket, '404 Not Found');
    if (!isAddressHost(req.headers.host) || !keyMatches(queryKey(req.url)) || !sameOrigin(req.headers)) {
      return refuseUpgrade(socket, '403 Forbidden');
    }
    if (phones.full()) return refuseUpgrade(socket, '503 Service Unavailable');
    // ws also takes the draft version 8, which no phone speaks.
    if (req.headers['sec-websocket-version'] !== '13') {
      return refuseUpgrade(socket, '426 Upgrade Required', 'Sec-WebSocket-Version: 13\r\n');
    }
    // The handshake completes at once, so a burst cannot overshoot the cap.
    require('./phone-socket').acceptPhone(req, socket, head, (ws) => {
      if (isStopping()) ws.terminate();
      else phones.add(ws, live.stateText(), socket);
    });
  }

  return { request, upgrade };
}

module.exports = { createRoutes };

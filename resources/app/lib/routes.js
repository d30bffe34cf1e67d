'use strict';

// What the server answers: the pages, the app's /status and /quit, and the
// phones' WebSocket upgrade, each behind the checks of lib/addresses.

const {
  isAddressHost, fromThisMachine, fromBrowser, sameOrigin,
} = require('./addresses');
const { MAX_MESSAGE } = require('./phones');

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

function queryKey(url) {
  const question = url.indexOf('?');
  if (question < 0) return null;
  return new URLSearchParams(url.slice(question + 1)).get('key');
}

// A page in a browser cannot read the status of a refused upgrade, only that
// it failed: one that finds the house full is let in just to be told so in
// the close frame. The app, which sends no Origin, gets the 503 as before.
const FULL_CLOSE_CODE = 4503;

function refuseFull(req, socket, head) {
  if (req.headers.origin === undefined) return refuseUpgrade(socket, '503 Service Unavailable');
  const ws = require('./websocket').accept(req, socket, head, { maxPayload: MAX_MESSAGE });
  if (ws) ws.close(FULL_CLOSE_CODE, 'eight phones are connected already');
}

function refuseUpgrade(socket, status) {
  socket.on('error', noop);
  socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

// port: the one phones reach this server on. keyMatches(text): whether a
// key someone offers is the pairing key. live, phones: lib/live and
// lib/phones. quit(res): the app asked this server to end. isStopping():
// true once the server has begun to close.
// reachable: lib/reachable, the addresses phones can reach this server at.
function createRoutes({ port, phoneKey, keyMatches, live, phones, reachable, quit, isStopping }) {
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
  // A code for each address phones can reach this machine at, the
  // likeliest first; loopback alone when there is none.
  function connect(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    const list = reachable.list();
    const places = list.length ? list : [{ address: '127.0.0.1', name: 'lo' }];
    const { connectionPage, PAGE_HEADERS } = require('./pages');
    const qr = require('qrcode');
    Promise.all(places.map(({ address, name }) => {
      const url = `http://${address}:${port}/?key=${phoneKey}`;
      return qr.toString(url, { type: 'svg', errorCorrectionLevel: 'M', margin: 2 }).then((svg) => ({ name, url, svg }));
    })).then((codes) => {
      send(res, 200, 'text/html; charset=utf-8', connectionPage(codes, list.length > 0), PAGE_HEADERS);
    }, () => sendText(res, 500, 'The connection code could not be made'));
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
    if (req.method === 'GET') {
      if (path === '/') return home(req, res);
      if (path === '/status') return status(req, res);
      if (path === '/quit') return quitRoute(req, res);
      if (path === '/connect') return connect(req, res);
      const file = require('./page-files').pageFile(path);
      if (file) return send(res, 200, file.type, file.body, { 'Cache-Control': 'max-age=86400' });
    }
    sendText(res, 404, 'Not found');
  }

  function upgrade(req, socket, head) {
    const path = req.url.split('?', 1)[0];
    if (path !== PHONE_PATH) return refuseUpgrade(socket, '404 Not Found');
    if (!isAddressHost(req.headers.host) || !keyMatches(queryKey(req.url)) || !sameOrigin(req.headers)) {
      return refuseUpgrade(socket, '403 Forbidden');
    }
    if (phones.full()) return refuseFull(req, socket, head);
    // The handshake completes at once, so a burst cannot overshoot the cap.
    const ws = require('./websocket').accept(req, socket, head, { maxPayload: MAX_MESSAGE });
    if (ws && isStopping()) ws.terminate();
    else if (ws) {
      phones.add(ws, live.stateText());
      ws.send(require('./reachable').addressesMessage(reachable.list(), port), noop);
    }
  }

  return { request, upgrade };
}

module.exports = { createRoutes, FULL_CLOSE_CODE };

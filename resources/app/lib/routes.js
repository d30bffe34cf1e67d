'use strict';

// What the server answers: the pages, the app's /status and /quit, and the
// phones' WebSocket upgrade, each behind the checks of lib/addresses.

const {
  isAddressHost, isLoopback, fromThisMachine, fromBrowser, sameOrigin,
} = require('./addresses');
const { CLOSE } = require('./handshake');
const { fromConnectionPage, readForm, queryHas } = require('./connect-form');

const PHONE_PATH = '/phone';
const MAX_PAGE_ORIGINS = 16;

// A new code that would be lost at the next start is no new code: the old
// one, maybe the one that leaked, would pair again then.
const NOT_SAVED = 'The new code could not be saved, so nothing has changed: the code you have still works, '
  + 'and phones stay connected. Check that your Library folder can be written to, then try again.';
const NEW_CODE_PATH = '/connect/new-code';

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

// A link from before the key left the address: it must fail where the user
// sees it, not look like a remote that never connects.
const carriesKey = (url) => queryHas(url, 'key');

// A page in a browser cannot read the status of a refused upgrade, only that
// it failed: one that finds the house full is let in just to be told so in
// the close frame. The app, which sends no Origin, gets the 503 as before.
function refuseFull(req, socket, head, now) {
  if (req.headers.origin === undefined) return refuseUpgrade(socket, '503 Service Unavailable');
  return require('./phone-socket').acceptPhone(req, socket, head, now, (ws) => {
    ws.close(CLOSE.FULL, 'eight phones are connected already');
  });
}

function refuseUpgrade(socket, status, extra = '') {
  socket.on('error', noop);
  socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\n${extra}Content-Length: 0\r\n\r\n`);
}

// port: the one phones reach this server on. pairing: lib/pairing. live,
// phones: lib/live and lib/phones. quit(res): the app asked this server to
// end. isStopping(): true once the server has begun to close. reachable:
// lib/reachable, the addresses phones can reach this server at. now(): the
// clock, in milliseconds.
function createRoutes({ port, pairing, live, phones, reachable, quit, isStopping, now }) {
  // Where this server served the remote page at an address of its own in
  // this run: such a page looks for the server at its other addresses once
  // its own is gone (page/follow.js), and its origin is let in there.
  const pageOrigins = new Set();
  function servedAt(host) {
    if (!reachable.list().some(({ address }) => host === `${address}:${port}`)) return;
    pageOrigins.delete(`http://${host}`);
    pageOrigins.add(`http://${host}`);
    if (pageOrigins.size > MAX_PAGE_ORIGINS) pageOrigins.delete(pageOrigins.values().next().value);
  }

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
  // The key goes in the fragment, which a browser keeps to itself. A code
  // for each address phones can reach this machine at, the likeliest first;
  // loopback alone when there is none.
  function connect(req, res) {
    if (!fromThisMachine(req)) return sendText(res, 403, 'Forbidden');
    const list = reachable.list();
    const places = list.length ? list : [{ address: '127.0.0.1', name: 'lo' }];
    const renewed = queryHas(req.url, 'renewed');
    const { connectionPage, CONNECTION_HEADERS } = require('./pages');
    const qr = require('qrcode');
    Promise.all(places.map(({ address, name }) => {
      const url = `http://${address}:${port}/#key=${pairing.key()}`;
      return qr.toString(url, { type: 'svg', errorCorrectionLevel: 'M', margin: 2 }).then((svg) => ({ name, url, svg }));
    })).then((codes) => {
      const page = connectionPage(codes, list.length > 0, { token: pairing.issueToken(), renewed });
      send(res, 200, 'text/html; charset=utf-8', page, CONNECTION_HEADERS);
    }, () => sendText(res, 500, 'The connection code could not be made'));
  }

  // "New code" from the connection page: a form post from that very page on
  // this machine, with the token the page was given.
  function newCode(req, res) {
    if (!fromThisMachine(req) || !fromConnectionPage(req.headers)) {
      req.resume();
      return sendText(res, 403, 'Forbidden');
    }
    readForm(req, (form) => {
      if (!form) return sendText(res, 400, 'Bad request', { Connection: 'close' });
      // A token already spent (a second click while the first was on its
      // way) or from a page since replaced changes nothing: the page is
      // shown afresh with the code as it is.
      if (!pairing.takeToken(form.get('token'))) return sendText(res, 303, 'See /connect', { Location: '/connect' });
      if (!pairing.renew()) return sendText(res, 500, NOT_SAVED);
      phones.closeAll(CLOSE.RENEWED);
      sendText(res, 303, 'See /connect', { Location: '/connect?renewed' });
    });
  }

  // The web remote, to everyone: it holds nothing secret, and a phone
  // without the key is told there how to pair. It is only served where its
  // socket will be let in.
  function home(req, res) {
    const host = req.headers.host;
    if (carriesKey(req.url)) {
      const { OLD_LINK_PAGE, PAGE_HEADERS } = require('./pages');
      return send(res, 410, 'text/html; charset=utf-8', OLD_LINK_PAGE, PAGE_HEADERS);
    }
    if (isAddressHost(host)) {
      servedAt(host.toLowerCase());
      const { remotePage, remotePageHeaders } = require('./remote-page');
      return send(res, 200, 'text/html; charset=utf-8', remotePage(), remotePageHeaders(host));
    }
    const { LANDING_PAGE, PAGE_HEADERS } = require('./pages');
    send(res, 200, 'text/html; charset=utf-8', LANDING_PAGE, PAGE_HEADERS);
  }

  function request(req, res) {
    const path = req.url.split('?', 1)[0];
    // Only "New code" takes a body, a small form from this machine (which
    // it checks further), read within the request's time; any other is
    // refused unread and its connection closed, so nobody on the network
    // holds a socket by sending a body slowly.
    const takesBody = req.method === 'POST' && path === NEW_CODE_PATH && isLoopback(req.socket.remoteAddress);
    if (hasBody(req.headers) && !takesBody) return sendText(res, 413, 'Content Too Large', { Connection: 'close' });
    if (req.method === 'GET') {
      if (path === '/') return home(req, res);
      if (path === '/status') return status(req, res);
      if (path === '/quit') return quitRoute(req, res);
      if (path === '/connect') return connect(req, res);
      const file = require('./page-files').pageFile(path);
      if (file) return send(res, 200, file.type, file.body, { 'Cache-Control': 'max-age=86400' });
    }
    if (req.method === 'POST' && path === NEW_CODE_PATH) return newCode(req, res);
    sendText(res, 404, 'Not found');
  }

  function upgrade(req, socket, head) {
    const path = req.url.split('?', 1)[0];
    if (path !== PHONE_PATH) return refuseUpgrade(socket, '404 Not Found');
    if (carriesKey(req.url)) return refuseUpgrade(socket, '410 Gone');
    if (!isAddressHost(req.headers.host) || !sameOrigin(req.headers, [...pageOrigins])) {
      return refuseUpgrade(socket, '403 Forbidden');
    }
    const address = req.socket.remoteAddress;
    const wait = pairing.waitFor(address);
    if (wait > 0) return refuseUpgrade(socket, '429 Too Many Requests', `Retry-After: ${Math.ceil(wait / 1000)}\r\n`);
    // ws also takes the draft version 8, which no phone speaks.
    if (req.headers['sec-websocket-version'] !== '13') {
      return refuseUpgrade(socket, '426 Upgrade Required', 'Sec-WebSocket-Version: 13\r\n');
    }
    if (phones.full()) return refuseFull(req, socket, head, now);
    // A phone still proving itself holds no place (lib/handshake caps those
    // apart); a right proof finds the house full as it is then.
    require('./phone-socket').acceptPhone(req, socket, head, now, (ws) => {
      if (isStopping()) return ws.terminate();
      return pairing.begin(ws, address, () => {
        phones.add(ws, [live.stateText(), live.sessionText(), live.positionText()].filter(Boolean));
        ws.send(require('./reachable').addressesMessage(reachable.list(), port), noop);
      }, () => phones.full());
    });
  }

  return { request, upgrade };
}

module.exports = { createRoutes };

'use strict';

// Who is asking: the checks on peer addresses, Host and Origin that decide
// what this machine, a phone on the Wi-Fi and a web page elsewhere may reach.
// Pure functions of what a request carries.

const net = require('net');

// Eight 16-bit groups of an IPv6 address already validated by net.isIPv6,
// with any dotted IPv4 tail folded into the last two groups.
function ipv6Groups(address) {
  let text = address;
  const lastColon = text.lastIndexOf(':');
  const tail = text.slice(lastColon + 1);
  if (tail.includes('.')) {
    const o = tail.split('.').map(Number);
    text = text.slice(0, lastColon + 1) +
      ((o[0] << 8) | o[1]).toString(16) + ':' + ((o[2] << 8) | o[3]).toString(16);
  }
  const parse = (part) => (part === '' ? [] : part.split(':').map((h) => parseInt(h, 16)));
  const halves = text.split('::');
  if (halves.length === 1) return parse(halves[0]);
  const head = parse(halves[0]);
  const rest = parse(halves[1]);
  return [...head, ...new Array(8 - head.length - rest.length).fill(0), ...rest];
}

// True for a peer on this machine: 127.0.0.0/8, ::1, or 127.x mapped into IPv6
// (which is how an IPv4 loopback peer shows up on a dual-stack listener).
function isLoopback(address) {
  if (typeof address !== 'string') return false;
  const bare = address.split('%', 1)[0].toLowerCase();
  if (net.isIPv4(bare)) return bare.split('.')[0] === '127';
  if (!net.isIPv6(bare)) return false;
  const g = ipv6Groups(bare);
  if (g.length !== 8) return false;
  if (g.slice(0, 5).some((x) => x !== 0)) return false;
  if (g[5] === 0 && g[6] === 0) return g[7] === 1;
  return g[5] === 0xffff && g[6] >> 8 === 127;
}

// A web page elsewhere can point a browser at a name that resolves to
// 127.0.0.1 (DNS rebinding); its requests then come from a loopback peer and
// look same-origin, but their Host is that foreign name. The app sends
// "127.0.0.1" (with or without the port); a bare HTTP/1.0 request may send none.
function isLoopbackHost(host) {
  if (host === undefined) return true;
  if (typeof host !== 'string') return false;
  let name = host.trim().toLowerCase();
  let port = '';
  if (name.startsWith('[')) {
    const close = name.indexOf(']');
    if (close < 0) return false;
    port = name.slice(close + 1);
    name = name.slice(1, close);
    if (!net.isIPv6(name)) return false;
  } else {
    const colon = name.indexOf(':');
    if (colon >= 0) {
      port = name.slice(colon);
      name = name.slice(0, colon);
    }
    if (name.endsWith('.')) name = name.slice(0, -1);
    if (name === 'localhost') name = '127.0.0.1';
    if (!net.isIPv4(name)) return false;
  }
  if (port !== '' && !/^:[0-9]{1,5}$/.test(port)) return false;
  return isLoopback(name);
}

// A browser acting for some other site marks its request with Origin, or with
// Sec-Fetch-Site other than same-origin/none.
function isCrossSite(headers) {
  if (headers.origin !== undefined) return true;
  const site = headers['sec-fetch-site'];
  if (site === undefined) return false;
  const value = String(site).trim().toLowerCase();
  return value !== 'same-origin' && value !== 'none';
}

// Headers every browser adds to a request by itself, whatever page asked for
// it, and older ones without Fetch Metadata too. The app's /quit is a bare
// HTTP/1.0 request with a Host line and nothing else, in every build so far.
const BROWSER_HEADERS = ['user-agent', 'accept', 'referer', 'origin', 'cookie'];

function fromBrowser(headers) {
  return Object.keys(headers).some((name) => BROWSER_HEADERS.includes(name) || name.startsWith('sec-'));
}

// A Host a phone may use: an IP literal or localhost, with an optional port.
// A name would let a page elsewhere rebind it to this machine's address.
function isAddressHost(host) {
  if (typeof host !== 'string') return false;
  const match = /^(?:\[([0-9a-f:.]+)\]|([^:\[\]]+))(?::([0-9]{1,5}))?$/i.exec(host);
  if (!match) return false;
  if (match[1] !== undefined) return net.isIPv6(match[1]);
  return match[2].toLowerCase() === 'localhost' || net.isIPv4(match[2]);
}

function fromThisMachine(req) {
  return isLoopback(req.socket.remoteAddress) && isLoopbackHost(req.headers.host);
}

// Only a page this server served may connect from a browser; the phone app
// sends no Origin.
// others: the origins of this server at its other addresses, whose pages
// look for it here when their own address is lost (page/follow.js).
function sameOrigin(headers, others = []) {
  if (headers.origin === undefined) return !isCrossSite({ 'sec-fetch-site': headers['sec-fetch-site'] });
  const origin = String(headers.origin).toLowerCase();
  return origin === `http://${String(headers.host).toLowerCase()}` || others.includes(origin);
}

module.exports = {
  isLoopback,
  isLoopbackHost,
  isCrossSite,
  fromBrowser,
  isAddressHost,
  fromThisMachine,
  sameOrigin,
};

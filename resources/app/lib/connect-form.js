'use strict';

// The connection page's one form, "New code", as the server takes it in.
// Throwing the key away is harmless to an attacker but a nuisance to the
// user, so only that page, in this machine's browser, may ask: a form post
// from another site carries its own Origin (or "null"), or a Sec-Fetch-Site
// other than same-origin.

const { sameOrigin } = require('./addresses');

// Far more than a token needs; a larger body is not the page's.
const MAX_FORM = 1024;

// headers: a request already known to come from this machine with a Host
// naming it.
function fromConnectionPage(headers) {
  if (typeof headers.origin !== 'string' || !sameOrigin(headers)) return false;
  const site = headers['sec-fetch-site'];
  if (site !== undefined && String(site).trim().toLowerCase() !== 'same-origin') return false;
  const type = String(headers['content-type'] || '').split(';', 1)[0].trim().toLowerCase();
  return type === 'application/x-www-form-urlencoded';
}

// done(form): the body's fields as URLSearchParams, or null when the body is
// larger than any the page sends. A request that breaks off gets no call.
function readForm(req, done) {
  const chunks = [];
  let size = 0;
  let over = false;
  req.on('data', (chunk) => {
    if (over) return;
    size += chunk.length;
    if (size > MAX_FORM) {
      over = true;
      done(null);
      return;
    }
    chunks.push(chunk);
  });
  req.on('end', () => {
    if (!over) done(new URLSearchParams(Buffer.concat(chunks).toString('utf8')));
  });
  req.on('error', () => {});
}

// Whether a request's query names the field, as in /connect?renewed.
function queryHas(url, name) {
  const question = url.indexOf('?');
  return question >= 0 && new URLSearchParams(url.slice(question + 1)).has(name);
}

module.exports = { fromConnectionPage, readForm, queryHas };

'use strict';

// The web remote, served to a phone that came with the pairing key. It speaks
// the same WebSocket protocol as the phone app, so any browser on the Wi-Fi
// can drive Live without installing a thing.
//
// Its parts are real files in ../page: remote.html names its style sheets and
// scripts, and each is put inline in its place when the page is first asked
// for, so the page is one self-contained answer. They are allowed by their
// hashes alone; nothing else may load or run, and the only place the page may
// connect to is this server.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const { PAGE_FOLDER } = require('./page-files');

// Only plain names of files beside remote.html: a tag cannot reach elsewhere.
const PART = '([a-z0-9][a-z0-9-]*\\.(?:css|js))';
const STYLE_TAG = new RegExp(`<link rel="stylesheet" href="${PART}">`, 'g');
const SCRIPT_TAG = new RegExp(`<script src="${PART}"></script>`, 'g');

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// Parts made here rather than read: the limits, the handshake's contexts and
// the close codes the server keeps too, so the page and the server cannot
// disagree on them.
const MADE = {
  'limits.js': () => {
    const { tempo, link, pairing, budget, close } = require('./limits.json');
    return `var Vesk = window.Vesk || (window.Vesk = {});\nVesk.limits = ${JSON.stringify({ tempo, link, pairing, budget, close })};\n`;
  },
};

// A part's text, safe to put between <style> or <script> tags: none of our
// files closes its own tag early, and one that did would break the page, so
// it is refused here rather than served half-run.
function part(name, tag) {
  const text = Object.prototype.hasOwnProperty.call(MADE, name)
    ? MADE[name]() : fs.readFileSync(path.join(PAGE_FOLDER, name), 'utf8');
  if (text.toLowerCase().includes(`</${tag}`)) throw new Error(`${name} closes its own <${tag}>`);
  return text;
}

// The whole page and the hashes of what it runs, built from the files once.
function build() {
  const styles = [];
  const scripts = [];
  const html = fs.readFileSync(path.join(PAGE_FOLDER, 'remote.html'), 'utf8')
    .replace(STYLE_TAG, (_, name) => {
      const text = part(name, 'style');
      styles.push(hash(text));
      return `<style>${text}</style>`;
    })
    .replace(SCRIPT_TAG, (_, name) => {
      const text = part(name, 'script');
      scripts.push(hash(text));
      return `<script>${text}</script>`;
    });
  return { html, styles, scripts };
}

let built = null;
const page = () => built || (built = build());

function remotePage() {
  return page().html;
}

// The port of a Host header already checked to be an address with an
// optional port; 80 when it names none.
function portOf(host) {
  const m = /:([0-9]{1,5})$/.exec(host);
  return m && !host.endsWith(']') ? m[1] : '80';
}

// host: the request's Host, already checked to be an IP literal or localhost.
// 'self' alone does not cover ws: in older WebKit, so the socket's own
// address is named as well.
function remotePageHeaders(host) {
  const { styles, scripts } = page();
  return {
    'Content-Security-Policy': [
      "default-src 'none'",
      `script-src ${scripts.join(' ')}`,
      `style-src ${styles.join(' ')}`,
      // Any host at this port too: the page looks for this server at its
      // other addresses when its own is lost, by the pairing handshake
      // (page/follow.js). Those addresses cannot be named here: the one the
      // server moves to is most often one it did not have when the page
      // was served.
      `connect-src 'self' ws://${host} ws://*:${portOf(host)}`,
      // The manifest and icons for "Add to Home Screen", and the silent
      // video that keeps the screen on, which the page carries inline.
      "manifest-src 'self'",
      "img-src 'self'",
      'media-src data:',
      "base-uri 'none'",
      "form-action 'none'",
      "frame-ancestors 'none'",
    ].join('; '),
    'Referrer-Policy': 'no-referrer',
  };
}

module.exports = { remotePage, remotePageHeaders };

'use strict';

// The files a phone's browser fetches by itself beside the web remote: the
// web app manifest and the home-screen icons. None holds anything secret.
// Read once, at the first request for each.

const fs = require('fs');
const path = require('path');

// Where the web remote's files are, for lib/remote-page too.
const PAGE_FOLDER = path.join(__dirname, '..', 'page');

const FILES = {
  '/manifest.webmanifest': 'application/manifest+json',
  '/icon-192.png': 'image/png',
  '/icon-512.png': 'image/png',
  '/apple-touch-icon.png': 'image/png',
};

const read = new Map();

// The file for a request path, as { type, body }, or null for none.
function pageFile(urlPath) {
  if (!Object.prototype.hasOwnProperty.call(FILES, urlPath)) return null;
  if (!read.has(urlPath)) read.set(urlPath, fs.readFileSync(path.join(PAGE_FOLDER, urlPath.slice(1))));
  return { type: FILES[urlPath], body: read.get(urlPath) };
}

module.exports = { pageFile, PAGE_FOLDER };

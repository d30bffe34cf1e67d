'use strict';

// The server's end of a WebSocket (RFC 6455), as much of it as phones need:
// the opening handshake, masked frames in, unmasked frames out, text and
// binary messages (fragmented or not) up to a size cap, ping and pong, and
// the closing handshake. No extensions and no subprotocols are offered.
//
// It lives here rather than in a package because a general WebSocket library
// loads TLS, HTTPS, zlib and a dozen modules of its own at the first phone,
// which costs the server more resident memory than all its phones together.
//
// Anything a phone sends that breaks the protocol closes that connection with
// the status code the protocol names for it; nothing a phone sends can throw.

const { EventEmitter } = require('events');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

const OP_CONTINUATION = 0x0;
const OP_TEXT = 0x1;
const OP_BINARY = 0x2;
const OP_CLOSE = 0x8;
const OP_PING = 0x9;
const OP_PONG = 0xa;

const CLOSE_NORMAL = 1000;
const CLOSE_PROTOCOL_ERROR = 1002;
const CLOSE_NO_STATUS = 1005;
const CLOSE_ABNORMAL = 1006;
const CLOSE_INVALID_DATA = 1007;
const CLOSE_TOO_BIG = 1009;

// How long a close we started waits for the peer's before the socket goes.
const CLOSE_WAIT_MS = 5000;

const isUtf8 = require('buffer').isUtf8;

// The codes a peer may put in its close frame: 1004-1006 and 1015 are for
// reporting only, and the rest below 3000 are not assigned.
function isSendableCode(code) {
  return (code >= 1000 && code <= 1014 && code !== 1004 && code !== CLOSE_NO_STATUS && code !== CLOSE_ABNORMAL) ||
    (code >= 3000 && code <= 4999);
}

// A frame's header as far as it has arrived: null until it is complete, or
// { error } for a header no conforming client sends.
function parseHeader(data, maxPayload) {
  if (data.length < 2) return null;
  const fin = (data[0] & 0x80) !== 0;
  const opcode = data[0] & 0x0f;
  if ((data[0] & 0x70) !== 0) return { error: CLOSE_PROTOCOL_ERROR };
  if (![OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG].includes(opcode)) {
    return { error: CLOSE_PROTOCOL_ERROR };
  }
  // Every frame from a client is masked.
  if ((data[1] & 0x80) === 0) return { error: CLOSE_PROTOCOL_ERROR };
  const control = opcode >= OP_CLOSE;
  let length = data[1] & 0x7f;
  let offset = 2;
  if (control && (!fin || length > 125)) return { error: CLOSE_PROTOCOL_ERROR };
  if (length === 126) {
    if (data.length < 4) return null;
    length = data.readUInt16BE(2);
    offset = 4;
    if (length < 126) return { error: CLOSE_PROTOCOL_ERROR };
  } else if (length === 127) {
    if (data.length < 10) return null;
    const high = data.readUInt32BE(2);
    const low = data.readUInt32BE(6);
    if (high >= 0x80000000) return { error: CLOSE_PROTOCOL_ERROR };
    if (high !== 0 || low > maxPayload) return { error: CLOSE_TOO_BIG };
    length = low;
    offset = 10;
    if (length < 0x10000) return { error: CLOSE_PROTOCOL_ERROR };
  }
  if (length > maxPayload) return { error: CLOSE_TOO_BIG };
  if (data.length < offset + 4) return null;
  return { fin, opcode, length, maskAt: offset, payloadAt: offset + 4 };
}

function frame(opcode, payload) {
  const length = payload.length;
  let head;
  if (length < 126) {
    head = Buffer.from([0x80 | opcode, length]);
  } else if (length < 0x10000) {
    head = Buffer.from([0x80 | opcode, 126, length >> 8, length & 0xff]);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeUInt32BE(Math.floor(length / 0x100000000), 2);
    head.writeUInt32BE(length >>> 0, 6);
  }
  return Buffer.concat([head, payload]);
}

function closePayload(code, reason) {
  if (code === undefined) return Buffer.alloc(0);
  const text = Buffer.from(reason || '', 'utf8');
  const payload = Buffer.alloc(2 + text.length);
  payload.writeUInt16BE(code, 0);
  text.copy(payload, 2);
  return payload;
}

// One accepted connection. Events: 'message' (data, isBinary), 'ping',
// 'pong', 'close' (code), 'error' (never emitted by the protocol itself; a
// socket error just ends in 'close').
class ServerSocket extends EventEmitter {
  constructor(socket, maxPayload) {
    super();
    this.socket = socket;
    this.maxPayload = maxPayload;
    this.input = Buffer.alloc(0);
    this.fragments = null;
    this.fragmentsBinary = false;
    this.fragmentsLength = 0;
    this.closeSent = false;
    this.closeReceived = false;
    this.failed = false;
    this.code = CLOSE_ABNORMAL;
    socket.setNoDelay(true);
    socket.setTimeout(0);
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('error', () => socket.destroy());
    socket.on('end', () => socket.end());
    socket.once('close', () => {
      if (this.closeTimer) clearTimeout(this.closeTimer);
      this.emit('close', this.code);
    });
  }

  get bufferedAmount() {
    return this.socket.writableLength;
  }

  get open() {
    return !this.closeSent && !this.socket.destroyed && this.socket.writable;
  }

  send(text, callback) {
    if (!this.open) return;
    this.socket.write(frame(OP_TEXT, Buffer.from(text, 'utf8')), callback);
  }

  ping() {
    if (this.open) this.socket.write(frame(OP_PING, Buffer.alloc(0)));
  }

  close(code, reason) {
    if (!this.open) return;
    this.closeSent = true;
    this.socket.write(frame(OP_CLOSE, closePayload(code, reason)));
    if (this.closeReceived) {
      this.socket.end();
      return;
    }
    this.closeTimer = setTimeout(() => this.socket.destroy(), CLOSE_WAIT_MS);
    this.closeTimer.unref();
  }

  terminate() {
    this.socket.destroy();
  }

  // Fails the connection: the close code goes out and nothing more is read.
  fail(code) {
    this.failed = true;
    this.input = Buffer.alloc(0);
    if (!this.closeSent && this.socket.writable) {
      this.closeSent = true;
      this.socket.write(frame(OP_CLOSE, closePayload(code)));
    }
    this.socket.end();
    this.closeTimer = setTimeout(() => this.socket.destroy(), CLOSE_WAIT_MS);
    this.closeTimer.unref();
  }

  receive(chunk) {
    if (this.failed || this.closeReceived) return;
    this.input = this.input.length === 0 ? chunk : Buffer.concat([this.input, chunk]);
    while (!this.failed && !this.closeReceived) {
      const header = parseHeader(this.input, this.maxPayload);
      if (header === null) return;
      if (header.error) return this.fail(header.error);
      const end = header.payloadAt + header.length;
      // The whole message counts against the cap, not each fragment alone.
      if (header.opcode < OP_CLOSE && this.fragments !== null &&
          this.fragmentsLength + header.length > this.maxPayload) {
        return this.fail(CLOSE_TOO_BIG);
      }
      if (this.input.length < end) return;
      const payload = Buffer.from(this.input.subarray(header.payloadAt, end));
      const mask = this.input.subarray(header.maskAt, header.payloadAt);
      for (let i = 0; i < payload.length; i += 1) payload[i] ^= mask[i & 3];
      this.input = this.input.subarray(end);
      this.onFrame(header.fin, header.opcode, payload);
    }
  }

  onFrame(fin, opcode, payload) {
    if (opcode === OP_PING) {
      if (this.open) this.socket.write(frame(OP_PONG, payload));
      return this.emit('ping', payload);
    }
    if (opcode === OP_PONG) return this.emit('pong', payload);
    if (opcode === OP_CLOSE) return this.onClose(payload);
    if (opcode === OP_CONTINUATION) {
      if (this.fragments === null) return this.fail(CLOSE_PROTOCOL_ERROR);
    } else {
      if (this.fragments !== null) return this.fail(CLOSE_PROTOCOL_ERROR);
      this.fragments = [];
      this.fragmentsLength = 0;
      this.fragmentsBinary = opcode === OP_BINARY;
    }
    this.fragments.push(payload);
    this.fragmentsLength += payload.length;
    if (!fin) return undefined;
    const data = this.fragments.length === 1 ? this.fragments[0] : Buffer.concat(this.fragments);
    const isBinary = this.fragmentsBinary;
    this.fragments = null;
    if (!isBinary && !isUtf8(data)) return this.fail(CLOSE_INVALID_DATA);
    // After our close only the peer's close matters.
    if (this.closeSent) return undefined;
    return this.emit('message', data, isBinary);
  }

  onClose(payload) {
    let code = CLOSE_NO_STATUS;
    if (payload.length === 1) return this.fail(CLOSE_PROTOCOL_ERROR);
    if (payload.length >= 2) {
      code = payload.readUInt16BE(0);
      if (!isSendableCode(code)) return this.fail(CLOSE_PROTOCOL_ERROR);
      if (!isUtf8(payload.subarray(2))) return this.fail(CLOSE_INVALID_DATA);
    }
    this.closeReceived = true;
    this.code = code;
    if (this.closeSent) {
      this.socket.end();
      return undefined;
    }
    // Echo the peer's code, then hang up: the server closes the TCP side.
    this.closeSent = true;
    this.socket.write(frame(OP_CLOSE, code === CLOSE_NO_STATUS ? Buffer.alloc(0) : closePayload(code)));
    this.socket.end();
    return undefined;
  }
}

function refuse(socket, status, extra = '') {
  socket.on('error', () => {});
  socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\n${extra}Content-Length: 0\r\n\r\n`);
}

function hasToken(value, token) {
  return typeof value === 'string' && value.toLowerCase().split(',').some((t) => t.trim() === token);
}

// Completes the opening handshake of an upgrade request the server has
// already let in, and returns the connection; or answers a malformed
// handshake with its HTTP error and returns null.
function accept(req, socket, head, { maxPayload }) {
  const h = req.headers;
  const key = h['sec-websocket-key'];
  if (req.method !== 'GET' || !hasToken(h.upgrade, 'websocket') || !hasToken(h.connection, 'upgrade') ||
      typeof key !== 'string' || !/^[A-Za-z0-9+/]{21}[AQgw]==$/.test(key)) {
    refuse(socket, '400 Bad Request');
    return null;
  }
  if (h['sec-websocket-version'] !== '13') {
    refuse(socket, '426 Upgrade Required', 'Sec-WebSocket-Version: 13\r\n');
    return null;
  }
  if (!socket.writable || socket.destroyed) {
    socket.destroy();
    return null;
  }
  const answer = require('crypto').createHash('sha1').update(key + GUID).digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    `Sec-WebSocket-Accept: ${answer}\r\n\r\n`);
  const ws = new ServerSocket(socket, maxPayload);
  // Frames that came with the request wait until the caller has listened.
  if (head && head.length) process.nextTick(() => ws.receive(head));
  socket.resume();
  return ws;
}

module.exports = { accept, parseHeader, CLOSE_NORMAL };

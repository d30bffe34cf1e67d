'use strict';

// What someone on the Wi-Fi sees: the server in one network namespace (the
// Mac), a phone-sized Chromium in another (the phone), and tcpdump on the
// phone's end of the link between them while the phone pairs, plays,
// relaunches from the Home Screen and plays again. Nothing in the capture,
// read as it crossed the air or with the WebSocket masks taken off, may hold
// the pairing key in any form.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const s = require('./support');
const { CHROMIUM, launchChromium } = require('./chromium');
const { waitFor, within, run, namespacesRefused, makeWifi } = require('./namespaces');

const MAC_ADDRESS = '10.213.9.1';
const PHONE_ADDRESS = '10.213.9.2';

// The TCP payloads of a pcap file (Ethernet, IPv4), joined per direction in
// sequence order: { 'a:p>b:q': Buffer }.
function tcpStreams(file) {
  const pcap = fs.readFileSync(file);
  assert.equal(pcap.readUInt32LE(0), 0xa1b2c3d4, 'a little-endian pcap file');
  assert.equal(pcap.readUInt32LE(20), 1, 'Ethernet frames');
  const segments = {};
  for (let at = 24; at + 16 <= pcap.length;) {
    const length = pcap.readUInt32LE(at + 8);
    const frame = pcap.subarray(at + 16, at + 16 + length);
    at += 16 + length;
    if (frame.length < 34 || frame.readUInt16BE(12) !== 0x0800) continue;
    const ip = frame.subarray(14);
    if (ip[9] !== 6) continue;
    const tcp = ip.subarray((ip[0] & 0x0f) * 4, ip.readUInt16BE(2));
    const payload = tcp.subarray((tcp[12] >> 4) * 4);
    if (payload.length === 0) continue;
    const name = `${[...ip.subarray(12, 16)].join('.')}:${tcp.readUInt16BE(0)}>${[...ip.subarray(16, 20)].join('.')}:${tcp.readUInt16BE(2)}`;
    (segments[name] ||= new Map()).set(tcp.readUInt32BE(4), payload);
  }
  // Sequence numbers wrap at 2^32: order by the distance from the first.
  return Object.fromEntries(Object.entries(segments).map(([name, bySeq]) => {
    const first = bySeq.keys().next().value;
    const offset = (seq) => (seq - first) >>> 0;
    return [name, Buffer.concat([...bySeq.entries()].sort((a, b) => offset(a[0]) - offset(b[0])).map(([, p]) => p))];
  }));
}

// The payloads of the WebSocket frames after the HTTP head of a stream,
// unmasked where the phone masked them.
function framePayloads(stream) {
  const head = stream.indexOf('\r\n\r\n');
  if (head < 0 || !/^(GET \/phone |HTTP\/1\.1 101 )/.test(stream.subarray(0, 16).toString('latin1'))) return [];
  const payloads = [];
  let at = head + 4;
  while (at + 2 <= stream.length) {
    let n = stream[at + 1] & 0x7f;
    let start = at + 2;
    if (n === 126) { n = stream.readUInt16BE(start); start += 2; }
    else if (n === 127) { n = Number(stream.readBigUInt64BE(start)); start += 8; }
    const mask = stream[at + 1] & 0x80 ? stream.subarray(start, start + 4) : null;
    if (mask) start += 4;
    const payload = Buffer.from(stream.subarray(start, start + n));
    if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    payloads.push(payload);
    at = start + n;
  }
  return payloads;
}

const refused = (process.getuid() !== 0 && 'needs root for network namespaces')
  || namespacesRefused(['tcpdump', 'curl']) || (!CHROMIUM && 'no Chromium installed');
if (refused) console.log(`# skipped: ${refused}`);

describe('what the Wi-Fi carries while a phone pairs and plays', { skip: refused }, () => {
  let wifi;
  let server;
  let dump;
  let browser;
  const capture = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-capture-')), 'phone.pcap');
  const home = s.tempHome();

  before(async () => {
    wifi = await makeWifi(MAC_ADDRESS, PHONE_ADDRESS);
    server = s.spawnServer({ prefix: within(wifi.mac), env: { HOME: home } });
    await waitFor(() => {
      try {
        return run(wifi.phone, ['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', `http://${MAC_ADDRESS}:${s.PORT}/`]) === '200';
      } catch {
        return false;
      }
    }, 10000, 'the server on the Wi-Fi');
    const tcpdump = [...within(wifi.phone), 'tcpdump', '-i', 'wifi1', '-U', '-s', '0', '-w', capture, 'tcp'];
    dump = spawn(tcpdump[0], tcpdump.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    dump.stderr.on('data', (d) => { said += d; });
    await waitFor(() => said.includes('listening on'), 10000, `tcpdump to listen: ${said}`);
  });

  after(async () => {
    if (browser) await browser.close();
    for (const child of [dump, server]) if (child && child.exitCode === null) child.kill('SIGKILL');
    if (wifi) wifi.close();
    fs.rmSync(path.dirname(capture), { recursive: true, force: true });
  });

  it('never holds the key, in hex, base64 or raw bytes', async () => {
    const key = fs.readFileSync(s.keyFile(home), 'latin1');
    // Live's state, from the remote script's side on the Mac.
    const report = `require('dgram').createSocket('udp4').send(Buffer.from('${s.liveState(0, 120, 0).toString('hex')}', 'hex'), ${s.PORT}, '127.0.0.1', () => process.exit(0))`;
    browser = await launchChromium({ prefix: within(wifi.phone) });
    const page = await browser.newPage({ width: 390, height: 844 });
    const base = `http://${MAC_ADDRESS}:${s.PORT}/`;
    for (const address of [`${base}#key=${key}`, base]) {
      await page.goto(address);
      await page.waitFor("Vesk.link.status() === 'open'", 8000);
      run(wifi.mac, [process.execPath, '-e', report]);
      await page.waitFor("document.getElementById('tempo').value === '120.0'", 5000);
      await page.tap('#stop');
      await page.tap('#up');
    }
    const read = () => {
      const streams = tcpStreams(capture);
      const sent = Object.entries(streams).filter(([name]) => name.endsWith(`>${MAC_ADDRESS}:${s.PORT}`)).map(([, b]) => b);
      const received = Object.entries(streams).filter(([name]) => name.startsWith(`${MAC_ADDRESS}:${s.PORT}>`)).map(([, b]) => b);
      const messages = [...sent, ...received].flatMap(framePayloads);
      return { sent, received, messages, said: messages.map((m) => m.toString('latin1')).join('\n') };
    };
    // A tap's frame leaves a moment after the tap; tcpdump writes each packet
    // as it comes.
    await waitFor(() => read().said.split('"type":"tempo"').length - 1 >= 2, 5000, 'the last tap on the Wi-Fi');
    dump.kill('SIGINT');
    await new Promise((resolve) => (dump.exitCode === null ? dump.once('exit', resolve) : resolve()));

    // The capture is whole and read right: both page loads, both sockets,
    // and the handshake and the commands once unmasked.
    const { sent, received, messages, said } = read();
    const requests = sent.map((b) => b.toString('latin1')).join('\n');
    assert.equal(requests.split('GET / HTTP/1.1').length - 1, 2, requests);
    assert.equal(requests.split('GET /phone HTTP/1.1').length - 1, 2, requests);
    for (const word of ['"type":"hello"', '"type":"proof"', '"type":"stop"', '"type":"tempo"']) {
      assert.equal(said.split(word).length - 1 >= 2, true, `${word} twice in ${said}`);
    }
    for (const form of s.keyForms(key)) {
      for (const bytes of [...sent, ...received, ...messages]) assert.ok(!bytes.includes(form), `the key as ${form.toString('latin1')}`);
    }
  });
});

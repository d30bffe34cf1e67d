'use strict';

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const dgram = require('dgram');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const s = require('./support');

describe('lifecycle', () => {
  let server;
  afterEach(async () => { await s.stopServer(server); server = null; });

  describe('the leash on standard input', () => {
    const cases = [
      { name: 'VESK_PARENT_PIPE=1', value: '1', exits: true },
      { name: 'VESK_PARENT_PIPE empty', value: '', exits: false },
      { name: 'VESK_PARENT_PIPE unset', value: undefined, exits: false },
    ];
    for (const { name, value, exits } of cases) {
      it(`${exits ? 'exits' : 'keeps running'} at end of file with ${name}`, async () => {
        server = await s.startServer({ env: { VESK_PARENT_PIPE: value } });
        await s.sleep(100);
        assert.ok(s.running(server), 'runs while the pipe is open');
        server.stdin.end();
        if (exits) {
          const { code } = await s.waitExit(server, 1000);
          assert.equal(code, 0);
          assert.equal(await s.canConnect(), false);
        } else {
          await s.sleep(500);
          assert.ok(s.running(server));
          assert.equal((await s.get('/status')).status, 200);
        }
        assert.equal(server.output, '');
      });
    }
  });

  describe('signals', () => {
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      it(`exits with 0 on ${signal} without waiting for its phones and idle clients to hang up`, async () => {
        server = await s.startServer({ env: { VESK_PARENT_PIPE: '1' } });
        const phone = await s.connectPhone();
        const phoneClosed = new Promise((resolve) => phone.once('close', resolve));
        // A keep-alive client that has sent nothing, as the app's poller
        // leaves one between polls; neither it nor the phone ever hangs up.
        const idle = net.connect({ port: s.PORT, host: '127.0.0.1' });
        idle.on('error', () => {});
        const idleEnded = new Promise((resolve) => idle.once('end', resolve));
        await new Promise((resolve) => idle.once('connect', resolve));

        server.kill(signal);
        // Generous: the bound only tells a hang from an exit.
        const { code, signal: killedBy } = await s.waitExit(server, 5000);
        assert.equal(code, 0);
        assert.equal(killedBy, null);
        assert.equal(server.output, '');
        // The phone is told the server is going away rather than left guessing,
        // and the idle connection is ended by the server, not by the client.
        assert.equal(await Promise.race([phoneClosed, s.sleep(1000)]), 1001);
        assert.equal(await Promise.race([idleEnded.then(() => 'ended'), s.sleep(1000)]), 'ended');
        idle.destroy();
      });
    }
  });

  describe('a port already taken', () => {
    const occupants = {
      'TCP on every interface': (done) => net.createServer().listen(s.PORT, done),
      'TCP on 127.0.0.1': (done) => net.createServer().listen(s.PORT, '127.0.0.1', done),
      'UDP on 127.0.0.1': (done) => dgram.createSocket('udp4').bind(s.PORT, '127.0.0.1', done),
    };
    for (const [name, occupy] of Object.entries(occupants)) {
      it(`exits with a failure status when ${name} is taken`, async () => {
        let holder;
        await new Promise((resolve) => { holder = occupy(resolve); });
        try {
          server = s.spawnServer();
          const { code } = await s.waitExit(server, 3000);
          assert.notEqual(code, 0);
          assert.notEqual(code, null);
          assert.equal(server.output, '');
        } finally {
          await new Promise((resolve) => holder.close(resolve));
        }
      });
    }
  });

  describe('the browser', () => {
    let dir;
    let log;
    before(() => {
      dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-opener-'));
      fs.mkdirSync(path.join(dir, 'bin'));
      fs.mkdirSync(path.join(dir, 'empty'));
      for (const name of ['xdg-open', 'open']) {
        fs.writeFileSync(path.join(dir, 'bin', name), '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$OPENED_LOG"\n', { mode: 0o755 });
      }
      log = path.join(dir, 'opened.log');
    });
    after(() => fs.rmSync(dir, { recursive: true, force: true }));
    afterEach(() => fs.rmSync(log, { force: true }));

    const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');

    it('opens the connection page once when VESK_NO_BROWSER is unset', async () => {
      server = await s.startServer({
        env: { VESK_NO_BROWSER: undefined, OPENED_LOG: log, PATH: `${dir}/bin:${process.env.PATH}` },
      });
      await s.waitFor(() => opened() !== '', 2000, 'the opener to run');
      await s.sleep(300);
      assert.equal(opened(), `http://localhost:${s.PORT}/connect\n`);
      // The page it opens is there to be had.
      assert.equal((await s.get('/connect')).status, 200);
      assert.equal(server.output, '');
    });

    it('opens no browser when VESK_NO_BROWSER is set', async () => {
      server = await s.startServer({
        env: { VESK_NO_BROWSER: '1', OPENED_LOG: log, PATH: `${dir}/bin:${process.env.PATH}` },
      });
      await s.sleep(500);
      assert.equal(opened(), '');
    });

    it('keeps running quietly when there is no opener to run', async () => {
      server = await s.startServer({
        env: { VESK_NO_BROWSER: undefined, OPENED_LOG: log, PATH: `${dir}/empty` },
      });
      await s.sleep(300);
      assert.ok(s.running(server));
      assert.equal((await s.get('/status')).status, 200);
      assert.equal(server.output, '');
    });
  });
});

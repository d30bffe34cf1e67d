// The floor for the server's memory: Node's own HTTP server answering the
// status address with the same body shape and nothing else.
'use strict';
const http = require('http');

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{"live":false,"phones":0}');
});
// The bench names the port, the same one the app's server is given.
const port = Number(process.env.VESK_PORT);
if (!Number.isInteger(port) || port < 1 || port > 65535) {
  process.stderr.write('bare-server: VESK_PORT must name the port to listen on\n');
  process.exit(2);
}
server.listen(port, '127.0.0.1');
process.on('SIGTERM', () => server.close(() => process.exit(0)));

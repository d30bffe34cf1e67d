// The floor for the server's memory: Node's own HTTP server answering the
// status address with the same body shape and nothing else.
'use strict';
const http = require('http');

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{"live":false,"phones":0}');
});
server.listen(8096, '127.0.0.1');
process.on('SIGTERM', () => server.close(() => process.exit(0)));

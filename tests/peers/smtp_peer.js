// A recording SMTP server on loopback for the e-mail tests, built on the npm smtp-server.
//
//   node smtp_peer.js <config.json>
//
// config: { "record": <file>, "secure": bool (TLS from the first byte), "starttls": bool (offer
// STARTTLS), "key": <PEM file>, "cert": <PEM file>, "auth": ["PLAIN", "LOGIN"] (offered methods;
// empty: no AUTH), "users": { "<user>": "<password>" }, "reject_rcpt": "<address>" }
//
// Prints "port <n>" on its standard output once it listens on 127.0.0.1, then serves until it is
// ended. Every message received appends one JSON line to the record file:
//   { "ehlo", "secure", "method", "user", "from", "to": [...], "data": the bytes in hexadecimal }
'use strict';
const fs = require('fs');
const path = require('path');
const { SMTPServer } = require(path.join(__dirname, 'node_modules', 'smtp-server'));

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const tls = config.key ? { key: fs.readFileSync(config.key), cert: fs.readFileSync(config.cert) } : {};
const auth = config.auth || [];
const disabled = [];
if (!config.starttls) disabled.push('STARTTLS');
if (auth.length === 0) disabled.push('AUTH');

const server = new SMTPServer({
  ...tls,
  secure: !!config.secure,
  disabledCommands: disabled,
  authMethods: auth,
  authOptional: true,
  allowInsecureAuth: true,
  logger: false,
  size: 10 * 1024 * 1024,
  onAuth(login, session, callback) {
    const users = config.users || {};
    if (Object.prototype.hasOwnProperty.call(users, login.username) && users[login.username] === login.password) {
      session.vardokMethod = login.method;
      return callback(null, { user: login.username });
    }
    return callback(new Error('Invalid username or password'));
  },
  onRcptTo(address, session, callback) {
    if (config.reject_rcpt && address.address === config.reject_rcpt) {
      const error = new Error('No such user here');
      error.responseCode = 550;
      return callback(error);
    }
    return callback();
  },
  onData(stream, session, callback) {
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    stream.on('end', () => {
      const line = JSON.stringify({
        ehlo: session.hostNameAppearsAs,
        secure: !!session.secure,
        method: session.vardokMethod || null,
        user: session.user || null,
        from: session.envelope.mailFrom ? session.envelope.mailFrom.address : null,
        to: session.envelope.rcptTo.map((r) => r.address),
        data: Buffer.concat(chunks).toString('hex'),
      });
      fs.appendFileSync(config.record, line + '\n');
      callback();
    });
  },
});
server.on('error', () => {});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('port ' + server.server.address().port + '\n');
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));

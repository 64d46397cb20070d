'use strict';
// An S3-compatible server for the tests: s3rver on 127.0.0.1, on a free port, path-style, behind a
// check of every request's Signature Version 4 header (s3rver 3.7 itself only looks up the access
// key of a V4 request). Its one account has the access key and secret "S3RVER".
//
//   node --openssl-legacy-provider s3rver_peer.js <data folder> <bucket> [<key prefix> <count>]
//
// (s3rver's continuation tokens use DES, which OpenSSL 3 keeps in its legacy provider.)
// Creates the bucket (and, when asked, <count> one-byte objects named <key prefix><n>, n from
// 0000 up), prints "port <n>" on standard output once it listens, and stops when its standard
// input ends, so a test that dies takes the server with it.

const crypto = require('crypto');
const http = require('http');
const S3rver = require('s3rver');
const S3Object = require('s3rver/lib/models/object');

const SECRETS = { S3RVER: 'S3RVER' };

function rfc3986(text) {
  return encodeURIComponent(text).replace(
    /[!'()*]/g,
    (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase(),
  );
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text, 'utf8').digest();
}

function compare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The service's own view of the request: the path and query as it decodes them, encoded again by
// the rules of the signature, so a URL that differs from what was signed is refused too.
function signatureError(req) {
  const auth = req.headers['authorization'] || '';
  const match =
    /^AWS4-HMAC-SHA256 Credential=([^/]*)\/(\d{8})\/([^/]+)\/s3\/aws4_request, SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$/.exec(
      auth,
    );
  if (!match) {
    return ['AccessDenied', 'Access Denied'];
  }
  const [, access, date, region, signedHeaders, signature] = match;
  if (!(access in SECRETS)) {
    return [
      'InvalidAccessKeyId',
      'The AWS Access Key Id you provided does not exist in our records.',
    ];
  }
  const names = signedHeaders.split(';');
  const amzDate = req.headers['x-amz-date'] || '';
  const payload = req.headers['x-amz-content-sha256'] || '';
  const mismatch = [
    'SignatureDoesNotMatch',
    'The request signature we calculated does not match the signature you provided. ' +
      'Check your key and signing method.',
  ];
  if (
    !['host', 'x-amz-content-sha256', 'x-amz-date'].every((h) => names.includes(h)) ||
    !amzDate.startsWith(date)
  ) {
    return mismatch;
  }
  let path;
  let query;
  try {
    const mark = req.url.indexOf('?');
    const rawPath = mark < 0 ? req.url : req.url.slice(0, mark);
    const rawQuery = mark < 0 ? '' : req.url.slice(mark + 1);
    path = rawPath
      .split('/')
      .map((segment) => rfc3986(decodeURIComponent(segment)))
      .join('/');
    query = rawQuery
      .split('&')
      .filter((pair) => pair !== '')
      .map((pair) => {
        const eq = pair.indexOf('=');
        const name = eq < 0 ? pair : pair.slice(0, eq);
        const value = eq < 0 ? '' : pair.slice(eq + 1);
        return [rfc3986(decodeURIComponent(name)), rfc3986(decodeURIComponent(value))];
      })
      .sort((a, b) => compare(a[0], b[0]) || compare(a[1], b[1]))
      .map(([name, value]) => `${name}=${value}`)
      .join('&');
  } catch (err) {
    return mismatch;
  }
  const headers = names
    .map((name) => `${name}:${String(req.headers[name] || '').trim().replace(/\s+/g, ' ')}\n`)
    .join('');
  const canonical = [req.method, path, query, headers, signedHeaders, payload].join('\n');
  const scope = `${date}/${region}/s3/aws4_request`;
  const toSign = [
    'AWS4-HMAC-SHA256',
    amzDate,
    scope,
    crypto.createHash('sha256').update(canonical, 'utf8').digest('hex'),
  ].join('\n');
  let key = hmac('AWS4' + SECRETS[access], date);
  key = hmac(key, region);
  key = hmac(key, 's3');
  key = hmac(key, 'aws4_request');
  return hmac(key, toSign).toString('hex') === signature ? null : mismatch;
}

async function main() {
  const [directory, bucket, seedPrefix, seedCount] = process.argv.slice(2);
  const server = new S3rver({
    silent: true,
    directory,
    vhostBuckets: false,
    allowMismatchedSignatures: false,
    configureBuckets: [{ name: bucket, configs: [] }],
  });
  await server.configureBuckets();
  const count = seedCount ? Number(seedCount) : 0;
  const keys = Array.from({ length: count }, (_, n) => seedPrefix + String(n).padStart(4, '0'));
  for (let start = 0; start < keys.length; start += 100) {
    await Promise.all(
      keys
        .slice(start, start + 100)
        .map((key) => server.store.putObject(new S3Object(bucket, key, Buffer.from('x'), {}))),
    );
  }

  const app = server.callback();
  const front = http.createServer((req, res) => {
    const error = signatureError(req);
    if (!error) {
      app(req, res);
      return;
    }
    // Read the whole body first, so the client sees the answer rather than a reset.
    req.resume();
    req.on('end', () => {
      const body =
        '<?xml version="1.0" encoding="UTF-8"?>\n' +
        `<Error><Code>${error[0]}</Code><Message>${error[1]}</Message></Error>`;
      res.writeHead(403, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    });
  });
  await new Promise((resolve, reject) => {
    front.once('error', reject);
    front.listen(0, '127.0.0.1', resolve);
  });
  process.stdout.write(`port ${front.address().port}\n`);
  process.stdin.on('data', () => {});
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

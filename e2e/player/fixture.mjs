// Loopback fixture of the player-page tests: invented hoster and provider pages
// under host names, served as an HTTP proxy (Chromium's --proxy-server, the
// test shell's TOVEL_FIXTURE_PROXY) and recording every request, plus video-only
// H.264 clips made by ffmpeg at test time (cached under build/e2e-clips).
//   node e2e/player/fixture.mjs --serve   prints "PORT <n>", serves until stdin ends
// GET /__requests on 127.0.0.1 answers the recorded requests as JSON.
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, openSync, readSync, closeSync, statSync, readFileSync, renameSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pages } from './pages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.join(here, '..', '..');
export const buildDir = process.env.TOVEL_BUILD_DIR || path.join(repo, 'build');

/** A video-only H.264 clip of `seconds`, made once per build folder. */
export function clip(seconds) {
  const folder = path.join(buildDir, 'e2e-clips');
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `video-${seconds}s.mp4`);
  if (existsSync(file)) return file;
  const temporary = `${file}.${process.pid}.tmp.mp4`;
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=320x180:rate=5`, '-t', String(seconds),
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10', '-an', '-movflags', '+faststart', temporary]);
  renameSync(temporary, file);
  return file;
}

const clipSeconds = { '60': 60, '300': 300, '650': 650, '1200': 1200 };

function readRange(file, start, end) {
  const length = end - start + 1;
  const buffer = Buffer.alloc(length);
  const fd = openSync(file, 'r');
  try {
    readSync(fd, buffer, 0, length, start);
  } finally {
    closeSync(fd);
  }
  return buffer;
}

/** Serves a clip with single byte ranges; `cutAt` stops the body there and keeps the answer open. */
function serveClip(request, response, file, cutAt, held) {
  const size = statSync(file).size;
  let start = 0;
  let end = size - 1;
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
  if (range) {
    if (range[1] !== '') start = Number(range[1]);
    if (range[2] !== '') end = Math.min(Number(range[2]), size - 1);
    if (range[1] === '' && range[2] !== '') {
      start = size - Number(range[2]);
      end = size - 1;
    }
    if (start > end || start >= size) {
      response.writeHead(416, { 'Content-Range': `bytes */${size}` });
      response.end();
      return;
    }
  }
  const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': String(end - start + 1),
    'Cache-Control': 'no-store' };
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  response.writeHead(range ? 206 : 200, headers);
  if (request.method === 'HEAD') {
    response.end();
    return;
  }
  if (cutAt !== undefined && end >= cutAt) {
    if (start < cutAt) response.write(readRange(file, start, cutAt - 1));
    held.push(response);
    return;
  }
  response.end(readRange(file, start, end));
}

export async function startFixture({ port = 0 } = {}) {
  const files = {};
  for (const [name, seconds] of Object.entries(clipSeconds)) files[name] = clip(seconds);
  const requests = [];
  const held = [];
  const beacons = [];
  const table = pages();
  const server = http.createServer((request, response) => {
    let url;
    try {
      url = new URL(request.url, `http://${request.headers.host || '127.0.0.1'}`);
    } catch {
      response.writeHead(400);
      response.end();
      return;
    }
    const host = url.hostname;
    if ((host === '127.0.0.1' || host === 'localhost') && url.pathname === '/__requests') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ requests, beacons }));
      return;
    }
    requests.push({ method: request.method, host, path: url.pathname, query: url.search, proxied: request.url.startsWith('http') });
    if (url.pathname === '/__beacon') {
      beacons.push({ host, query: url.search, at: Date.now() });
      response.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
      response.end();
      return;
    }
    const clipMatch = /^\/clips\/(\d+)(-cut)?\.mp4$/.exec(url.pathname);
    if (clipMatch && files[clipMatch[1]]) {
      const file = files[clipMatch[1]];
      serveClip(request, response, file, clipMatch[2] ? Math.floor(statSync(file).size / 80) : undefined, held);
      return;
    }
    if (url.pathname.startsWith('/scripts/')) {
      const name = path.basename(url.pathname);
      const source = name === 'overlay.js' ? path.join(repo, 'web/player-page', name) : path.join(repo, 'web/public', name);
      if (/^player-[a-z-]+\.js$|^overlay\.js$/.test(name) && existsSync(source)) {
        response.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
        response.end(readFileSync(source));
        return;
      }
    }
    const page = table[`${host}${url.pathname}`];
    if (!page) {
      response.writeHead(404, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': page.type || 'text/html; charset=utf-8', 'Cache-Control': 'no-store',
      'Access-Control-Allow-Origin': '*' });
    response.end(page.body);
  });
  // Nothing is tunnelled: an https request through the proxy is recorded and refused.
  server.on('connect', (request, socket) => {
    requests.push({ method: 'CONNECT', host: String(request.url).split(':')[0], path: '', proxied: true });
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests,
    beacons,
    close: () => {
      for (const response of held) response.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

if (process.argv.includes('--serve')) {
  const fixture = await startFixture();
  process.stdout.write(`PORT ${fixture.port}\n`);
  process.stdin.resume();
  process.stdin.on('end', async () => {
    await fixture.close();
    process.exit(0);
  });
}

// Shared set-up for the page's browser tests: the real Debian chromium driven by
// playwright-core, the built page served from web/dist, and a fake command bridge.
//
//   import { launchBrowser, openPage, emptySnapshot } from './harness.mjs';
//   const browser = await launchBrowser();          // also builds dist if stale, starts the server
//   const { page, context, calls } = await openPage(browser, { width: 1280, height: 760 });
//   ...
//   await browser.close();                           // closes chromium and the server
//
// openPage options:
//   width, height, deviceScaleFactor   viewport (defaults 1280 × 760 at 1)
//   storage                            local-storage entries present before the first load,
//                                      e.g. { 'quorvane-language': 'en' } (kept across reloads)
//   bridge                             how the fake window.quorvane.invoke answers, per command:
//                                        { get_capture_snapshot: snapshotObject,
//                                          set_capture_enabled: { reject: 'boom' } }
//                                      A value is the JSON result; { reject: x } makes it reject
//                                      with x; { pending: true } never answers (a quiet engine:
//                                      no readout refresh overwrites what a test sets). Commands not named keep the default answers
//                                      (set_capture_enabled → null, clear_capture → null,
//                                      get_capture_snapshot → emptySnapshot()).
//                                      In the page, window.__quorvaneFake.results can be changed
//                                      later and window.__quorvaneFake.calls lists every call as
//                                      [command, args]; the returned `calls()` reads that list.
//   initScript                         extra function (or source text) run before any page script
//   waitForStart                       wait until the page has localised itself (default true)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { fullSnapshot as emptySnapshot } from '../snapshot-fixture.js';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const distDir = path.join(webDir, 'dist');
export const artifactsDir = path.resolve(webDir, '..', 'artifacts');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const MIME = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json',
};

/** A snapshot with every key of the CaptureSnapshot record, nothing captured yet. */
export { emptySnapshot };

function newestMtime(p) {
  if (!fs.existsSync(p)) return 0;
  const st = fs.statSync(p);
  if (!st.isDirectory()) return st.mtimeMs;
  let newest = st.mtimeMs;
  for (const name of fs.readdirSync(p)) newest = Math.max(newest, newestMtime(path.join(p, name)));
  return newest;
}

const SOURCES = ['index.html', 'src', 'brand', 'vite.config.js', 'package.json'];

function distIsFresh() {
  const stamp = path.join(distDir, 'index.html');
  if (!fs.existsSync(stamp)) return false;
  const built = fs.statSync(stamp).mtimeMs;
  return SOURCES.every((s) => newestMtime(path.join(webDir, s)) <= built);
}

// Test files may run in parallel processes; a directory lock keeps to one build at a time,
// and whoever gets it second finds dist fresh and skips the build.
function sleepSync(ms) { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms); }

/** Builds web/dist with Vite unless it is newer than every source of the page. */
export function ensureBuilt() {
  if (distIsFresh()) return;
  const lock = path.join(os.tmpdir(), `quorvane-web-build-${Buffer.from(webDir).toString('hex').slice(-24)}.lock`);
  const deadline = Date.now() + 120_000;
  for (;;) {
    try { fs.mkdirSync(lock); break; } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      // A lock older than two minutes belongs to a build that died.
      try { if (Date.now() - fs.statSync(lock).mtimeMs > 120_000) fs.rmSync(lock, { recursive: true, force: true }); } catch { /* gone already */ }
      if (Date.now() > deadline) throw new Error('timed out waiting for another page build', { cause: e });
      sleepSync(200);
    }
  }
  try {
    if (!distIsFresh()) {
      execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: webDir, stdio: ['ignore', 'ignore', 'inherit'] });
    }
  } finally {
    fs.rmSync(lock, { recursive: true, force: true });
  }
}

/** Serves web/dist on 127.0.0.1 with an ephemeral port; `requests` lists every path asked for. */
export async function startServer(root = distDir) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(root, rel);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'content-type': MIME[path.extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

/**
 * Builds the page if needed, starts the server and launches chromium. Playwright gives every
 * launch its own temporary profile and every openPage() a fresh context, so no state leaks
 * between tests. The returned browser carries `origin`, `requests` and a close() that also
 * stops the server.
 */
export async function launchBrowser() {
  ensureBuilt();
  const server = await startServer();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const close = browser.close.bind(browser);
  browser.origin = server.origin;
  browser.requests = server.requests;
  browser.close = async () => {
    await close().catch(() => {});
    await server.close();
  };
  return browser;
}

// Runs in the page before any of its scripts: the fake shell bridge.
function installFakeBridge({ results, empty }) {
  const fake = { results: { set_capture_enabled: null, clear_capture: null, get_capture_snapshot: empty, ...results }, calls: [] };
  window.__quorvaneFake = fake;
  window.quorvane = {
    invoke(command, args) {
      fake.calls.push([command, args]);
      if (!(command in fake.results)) return Promise.reject(`unknown command ${command}`);
      const answer = fake.results[command];
      if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
      if (answer && typeof answer === 'object' && answer.pending === true) return new Promise(() => {});
      return Promise.resolve(JSON.parse(JSON.stringify(answer)));
    },
  };
}

/** Opens the page in a fresh context (fresh storage) with the fake bridge installed. */
export async function openPage(browser, options = {}) {
  const {
    width = 1280, height = 760, deviceScaleFactor = 1, storage = {}, bridge = {}, initScript,
    waitForStart = true, path: pagePath = '/',
  } = options;
  const context = await browser.newContext({
    viewport: { width, height },
    deviceScaleFactor,
    storageState: {
      cookies: [],
      origins: [{ origin: browser.origin, localStorage: Object.entries(storage).map(([name, value]) => ({ name, value })) }],
    },
  });
  await context.addInitScript(installFakeBridge, { results: bridge, empty: emptySnapshot() });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(browser.origin + pagePath);
  if (waitForStart) await waitForLocalised(page);
  return {
    page, context, errors,
    calls: () => page.evaluate(() => window.__quorvaneFake.calls),
    close: () => context.close(),
  };
}

/** Waits until start-up has replaced the markup's initial status "READY". */
export async function waitForLocalised(page) {
  await page.waitForFunction(() => {
    const el = document.getElementById('capture-status');
    return el && el.textContent !== 'READY';
  });
}

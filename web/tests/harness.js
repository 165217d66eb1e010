// Test harness for the page: serves web/build on 127.0.0.1, drives Debian's Chromium through
// playwright-core, and replaces the desktop shell's command bridge with a scripted one that
// records every call and answers from a per-test script.
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const BUILD = join(WEB, 'build');
/** Screenshots land in the repository's build/artifacts/. */
export const ARTIFACTS = resolve(WEB, '..', 'build', 'artifacts');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml'
};

function ensureBuild() {
  if (!existsSync(join(BUILD, 'index.html'))) {
    execFileSync('npm', ['run', 'build'], { cwd: WEB, stdio: 'inherit' });
  }
}

/** Starts the static server; resolves with { url, close }. */
export async function serveBuild() {
  ensureBuild();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(BUILD, path));
    if (file !== BUILD && !file.startsWith(BUILD + sep)) {
      res.writeHead(403).end();
      return;
    }
    if (!existsSync(file) || statSync(file).isDirectory()) file = join(BUILD, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((ok) => server.close(ok))
  };
}

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

/**
 * A fresh browser profile (its own user-data dir) with the given locale. Every request that
 * does not go to the local server is refused, as on a machine without the web-font service.
 */
export async function openBrowser({ locale = 'en-US' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'lumora-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...FLAGS, `--lang=${locale}`],
    // Headless Chromium hides scroll bars by default; the window shows them, and they take width.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    locale,
    viewport: { width: 1280, height: 800 }
  });
  await context.route('**/*', (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === '127.0.0.1' ? route.continue() : route.abort();
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    }
  };
}

// Runs in the page before any of its scripts. `script.answers` maps a command to one answer or a
// list consumed in order (the last one repeats). An answer is { result }, { error } or { hold: true }
// (kept pending until the test calls window.__release(cmd, answer)). With `script.clock` the
// page's high-resolution clock stands still and an answer's `advanceMs` moves it on before the
// answer is delivered, so elapsed times are exact.
function installBridge(script) {
  const calls = [];
  const pending = {};
  const queues = {};
  for (const [cmd, a] of Object.entries(script.answers ?? {})) queues[cmd] = Array.isArray(a) ? [...a] : [a];
  let now = 1000;
  if (script.clock) performance.now = () => now;

  const settle = (answer, resolve, reject) => {
    if (answer.advanceMs) now += answer.advanceMs;
    if ('error' in answer) reject(answer.error);
    else resolve(answer.result ?? null);
  };

  window.__calls = calls;
  window.__release = (cmd, answer) => {
    const waiter = pending[cmd].shift();
    settle(answer, waiter.resolve, waiter.reject);
  };
  window.__LUMORA__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const q = queues[cmd];
      const answer = q ? (q.length > 1 ? q.shift() : q[0]) : { result: null };
      return new Promise((resolve, reject) => {
        if (answer.hold) (pending[cmd] ??= []).push({ resolve, reject });
        else setTimeout(() => settle(answer, resolve, reject), 0);
      });
    }
  };
  // The shell's dialog plugin turns alert() into a message-box command that returns at once.
  window.alert = (message) => {
    window.__LUMORA__.invoke('plugin:dialog|message', { message: String(message) });
  };
  Object.defineProperty(navigator, 'clipboard', {
    value: { writeText: (text) => (calls.push({ cmd: 'clipboard', args: { text } }), Promise.resolve()) }
  });
}

/**
 * Opens the page with a scripted bridge. Returns the page and helpers to read the recorded calls
 * and the console.
 */
export async function openPage(browser, baseUrl, script = {}, viewport = { width: 1280, height: 800 }) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push(msg.text()));
  page.on('pageerror', (err) => consoleLines.push('pageerror: ' + err.message));
  await page.addInitScript(installBridge, script);
  await page.goto(baseUrl);
  await page.getByText('EXTRACT NETWORK IOCs').waitFor();
  const calls = () => page.evaluate(() => window.__calls);
  const callsOf = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
  return { page, calls, callsOf, consoleLines };
}

/** Polls `fn` until it returns a truthy value or the time runs out; returns the last value. */
export async function until(fn, ms = 10000) {
  const stop = Date.now() + ms;
  let v = await fn();
  while (!v && Date.now() < stop) {
    await new Promise((r) => setTimeout(r, 20));
    v = await fn();
  }
  return v;
}

/** An `IpResult` row with defaults. */
export function row(ip, count, extra = {}) {
  return { ip, count, country_code: null, country_name: null, is_noise: false, top_files: [], ...extra };
}

/** An `ExtractionResult` answer for the rows, totals defaulting to the rows themselves. */
export function answer(results, extra = {}) {
  return {
    results,
    total_unique: results.length,
    total_hits: results.reduce((s, r) => s + r.count, 0),
    truncated: false,
    ...extra
  };
}

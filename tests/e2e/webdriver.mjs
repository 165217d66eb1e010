// A small WebDriver client over plain fetch, for WebKitWebDriver driving our GTK window.
// The driver starts the program itself (capability "webkitgtk:browserOptions"), passing
// "--automation", and the program hands its own web view to the session.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// A fresh folder for the programs a suite writes (stand-ins, wrappers), removed when the run ends.
// It lies beside the program under test (run.mjs --binary) where it may, else in the temporary
// folder: that may be mounted noexec, and a stand-in there would not run.
export function programFolder(prefix) {
  const at = process.argv.indexOf('--binary');
  const beside = at >= 0 ? path.dirname(path.resolve(process.argv[at + 1])) : os.tmpdir();
  let dir;
  try {
    dir = fs.mkdtempSync(path.join(beside, prefix));
  } catch {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  }
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}


function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `cond` (it may be async) until it answers something truthy, and answers that; after
// `timeout` ms fails naming `what` and the last answer or error. The deadline is generous: on a
// loaded machine a step that takes milliseconds alone can take seconds.
export async function waitUntil(cond, what, timeout = 60000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await cond();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

// Does `act`, then gives `cond` `each` ms to hold, again and again until it holds; fails after
// `timeout` ms. For input to a window that drops what comes before it is ready to take it.
export async function retryUntil(act, cond, what, { each = 3000, timeout = 60000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    await act();
    try {
      return await waitUntil(cond, what, Math.max(0, Math.min(each, end - Date.now())));
    } catch {
      if (Date.now() >= end) throw new Error(`timed out after ${timeout} ms of tries waiting for ${what}`);
    }
  }
}

export class Driver {
  constructor(proc, port) {
    this.proc = proc;
    this.base = `http://127.0.0.1:${port}`;
    this.output = ''; // the driver's and the program's standard output
    proc.stdout.on('data', (d) => {
      this.output += d.toString();
    });
    proc.stderr.on('data', (d) => {
      this.errors = (this.errors ?? '') + d.toString();
    });
  }

  // `env`: extra environment for the driver and the program it starts.
  static async start(env = {}) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      // GSETTINGS_BACKEND: no dconf/D-Bus session under Xvfb, so settings stay in memory.
      env: { ...process.env, GSETTINGS_BACKEND: 'memory', ...env },
    });
    const driver = new Driver(proc, port);
    for (let i = 0; i < 100; i++) {
      try {
        const res = await fetch(`${driver.base}/status`);
        if (res.ok) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    await driver.stop();
    throw new Error('WebKitWebDriver did not start');
  }

  async request(method, path, body, timeoutMs) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error}: ${v.message}`);
    }
    return json.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    }, 120000);
    return new Session(this, value.sessionId);
  }

  // Stops the driver and waits until the program it started has gone too: a program still
  // closing would leave a second window with the same title for the next test to find.
  // Returns, for the log, how the program ended when that took long or needed SIGKILL.
  async stop(timeout = 20000) {
    const program = children(this.proc.pid);
    const start = Date.now();
    this.proc.kill('SIGTERM');
    while (program.some(alive) && Date.now() < start + timeout) await sleep(100);
    const stuck = program.filter(alive);
    for (const pid of stuck) process.kill(pid, 'SIGKILL');
    while (stuck.some(alive)) await sleep(100);
    if (stuck.length > 0) return `killed ${stuck.join(' ')} after ${timeout} ms`;
    const took = Date.now() - start;
    return took > 5000 ? `ended after ${took} ms` : '';
  }
}

// The processes `pid` started (none: an empty list).
export function children(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').map(Number);
  } catch {
    return []; // pgrep: no children
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    // A zombie still answers kill(0): it has closed its windows, which is what matters here.
    return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  // Runs `body` (a function body) in the page and returns its value.
  execute(body, args = []) {
    return this.req('POST', '/execute/sync', { script: body, args });
  }

  // Calls window.__LUMORA__.invoke in the page; answers {ok, value} or {ok: false, error}.
  invoke(cmd, args) {
    const body = `
      const done = arguments[arguments.length - 1];
      window.__LUMORA__.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error }));`;
    return this.req('POST', '/execute/async', { script: body, args: [cmd, args ?? {}] });
  }

  // Like invoke, but the answer as the page's JSON text, so member order can be checked (WebDriver's
  // own serialisation does not keep it).
  invokeText(cmd, args) {
    const body = `
      const done = arguments[arguments.length - 1];
      window.__LUMORA__.invoke(arguments[0], arguments[1]).then(
        (value) => done('ok ' + JSON.stringify(value)),
        (error) => done('err ' + JSON.stringify(error)));`;
    return this.req('POST', '/execute/async', { script: body, args: [cmd, args ?? {}] });
  }

  async waitFor(body, { timeout = 20000, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.execute(body, args);
        if (last) return last;
      } catch (err) {
        last = err;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for: ${body} (last: ${last})`);
  }

  setTimeouts(t) {
    return this.req('POST', '/timeouts', t);
  }

  windowRect() {
    return this.req('GET', '/window/rect');
  }

  url() {
    return this.req('GET', '/url');
  }

  async close() {
    try {
      await this.driver.request('DELETE', `/session/${this.id}`);
    } catch {
      // the program may already be gone
    }
  }
}

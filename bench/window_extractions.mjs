// The real window's memory over repeated extractions: starts app/lumora under WebKitWebDriver,
// saves the sources and the storage mode, then sends extract_ips_cmd ROUNDS times from the page
// (mode both) and prints, after each answer, the program's own RssAnon and its peak resident size
// during that extraction (from /proc/PID/status; WebKit's processes are not counted).
//
// usage (under xvfb-run -a): node bench/window_extractions.mjs BINARY ssd|hdd ROUNDS SOURCE...
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { children, Driver } from '../tests/e2e/webdriver.mjs';

const [binary, storage, roundsText, ...sources] = process.argv.slice(2);
const rounds = Number(roundsText);
if (!binary || !storage || !(rounds > 0) || sources.length === 0) {
  console.error('usage: node bench/window_extractions.mjs BINARY ssd|hdd ROUNDS SOURCE...');
  process.exit(2);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-window-bench-'));
const driver = await Driver.start({ HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') });
let session;
try {
  session = await driver.newSession(path.resolve(binary));
  await session.setTimeouts({ script: 600000 });
  await session.execute('return document.readyState === "complete" && !!window.__LUMORA__');
  const [pid] = children(driver.proc.pid);
  const kib = (field) =>
    Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))[1]);
  const settings = { folders: sources.map((s) => path.resolve(s)), hardware_mode: storage, max_results: 200 };
  const saved = await session.invoke('save_settings', { settings });
  if (!saved.ok) throw new Error(saved.error);
  console.log(`before: RssAnon ${(kib('RssAnon') / 1024).toFixed(1)} MiB`);
  const anon = [];
  for (let round = 1; round <= rounds; round++) {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const started = Date.now();
    // Only the answer's length comes back: the page keeps nothing of it.
    const length = await session.req('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__LUMORA__.invoke('extract_ips_cmd', { mode: 'both' }).then(
          (value) => done(JSON.stringify(value).length), (error) => done('error ' + error));`,
      args: [],
    });
    if (typeof length !== 'number') throw new Error(String(length));
    anon.push(kib('RssAnon') / 1024);
    console.log(`round ${round}: RssAnon ${anon.at(-1).toFixed(1)} MiB, peak RSS ${(kib('VmHWM') / 1024).toFixed(1)} MiB, ` +
      `${((Date.now() - started) / 1000).toFixed(3)} s, answer ${length} characters`);
  }
  console.log(`RssAnon after each extraction (MiB): ${anon.map((a) => a.toFixed(0)).join(' ')}`);
} finally {
  if (session) await session.close();
  await driver.stop();
  fs.rmSync(home, { recursive: true, force: true });
}

// The end-to-end runner: node run.mjs --binary <program> <suite.mjs>
// Starts WebKitWebDriver, then runs each test of the suite against a fresh instance of the
// program (one WebDriver session each). Exit codes: 0 all passed, 1 a failure, 77 skipped because
// the program is not built (said on stdout; ctest shows the test as skipped, never as passed).
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { Driver } from './webdriver.mjs';

const argv = process.argv.slice(2);
const binIdx = argv.indexOf('--binary');
const binary = binIdx >= 0 ? path.resolve(argv[binIdx + 1]) : undefined;
const suites = argv.filter((a, i) => i !== binIdx && i !== binIdx + 1);

if (!binary || suites.length === 0) {
  console.error('usage: node run.mjs --binary <program> <suite.mjs>...');
  process.exit(2);
}
if (!fs.existsSync(binary)) {
  console.log(`SKIPPED: ${binary} is not built, so its end-to-end tests cannot run`);
  process.exit(77);
}
if (!process.env.DISPLAY) {
  console.error('no X display: run under xvfb-run -a');
  process.exit(1);
}

// A program that cannot start (seen on a loaded machine: Xvfb refusing a connection) is tried
// again with a fresh driver; a test that ran and failed is never retried.
async function startSession(env) {
  for (let attempt = 1; ; attempt++) {
    const driver = await Driver.start(env);
    try {
      return { driver, session: await driver.newSession(binary) };
    } catch (err) {
      const errors = driver.errors;
      await driver.stop();
      if (attempt === 3) {
        err.driverErrors = errors;
        throw err;
      }
      console.log(`     the program did not start (${err.message}); trying again`);
    }
  }
}

let failed = 0;
let passed = 0;
for (const suite of suites) {
  const { tests, environment } = await import(pathToFileURL(path.resolve(suite)).href);
  for (const { name, fn } of tests) {
    // LUMORA_E2E_ONLY=<text>: run only the tests whose name holds the text (for debugging).
    if (process.env.LUMORA_E2E_ONLY && !name.includes(process.env.LUMORA_E2E_ONLY)) continue;
    let driver;
    let session;
    const started = Date.now();
    try {
      ({ driver, session } = await startSession(environment ? environment() : {}));
      await session.setTimeouts({ script: 60000 });
      await fn({ session, driver, binary });
      passed++;
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${name}\n     ${String(err?.stack ?? err).replaceAll('\n', '\n     ')}`);
      const errors = driver ? driver.errors : err?.driverErrors;
      if (errors) console.log(`     driver stderr:\n${errors}`);
    } finally {
      if (session) await session.close();
      if (driver) {
        const how = await driver.stop();
        if (how) console.log(`     (the program, after its driver stopped: ${how})`);
      }
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

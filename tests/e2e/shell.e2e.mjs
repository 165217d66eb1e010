// End-to-end tests of the shell alone, against its demo program (shell/tests/demo_app.cpp):
// the window, the asset scheme, the command bridge, the capability check and the plugins.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { programFolder, sleep, waitUntil } from './webdriver.mjs';
import { findWindow, iconSizes, screenSize, windowGeometry, windowState } from './x11.mjs';

const ready = 'return document.getElementById("status")?.textContent.startsWith("ready") && document.readyState === "complete"';

async function loaded(session) {
  await session.waitFor(ready);
}

// A stand-in `xdg-open` first on PATH: it records each argument on its own line, then "--".
const stubDir = programFolder('lumora-e2e-');
const openLog = path.join(stubDir, 'opened.log');
fs.writeFileSync(
  path.join(stubDir, 'xdg-open'),
  `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> "${openLog}"\necho -- >> "${openLog}"\n`,
  { mode: 0o755 },
);
export function environment() {
  fs.rmSync(openLog, { force: true });
  return { PATH: `${stubDir}:${process.env.PATH}` };
}
const opened = () => (fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8') : '');
// The log once it holds `n` records (or after 60 s).
async function openedRecords(n) {
  const end = Date.now() + 60000;
  while (opened().split('--\n').length - 1 < n && Date.now() < end) await sleep(100);
  return opened();
}
// The processes below `root` as "pid ppid stat comm".
function processesBelow(root) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,stat=,comm='], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((l) => l.trim().split(/\s+/));
  const below = new Set([String(root)]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of rows) {
      if (below.has(ppid) && !below.has(pid)) {
        below.add(pid);
        grew = true;
      }
    }
  }
  return rows.filter(([pid]) => below.has(pid) && pid !== String(root)).map((r) => r.join(' '));
}
const zombiesBelow = (root) => processesBelow(root).filter((p) => p.split(' ')[2].startsWith('Z'));
// The stand-in handlers still running below `root`, zombies aside.
const handlersBelow = (root) =>
  processesBelow(root).filter((p) => p.endsWith(' xdg-open') && !p.split(' ')[2].startsWith('Z'));
async function clickById(session, id) {
  const el = await session.req('POST', '/element', { using: 'css selector', value: `#${id}` });
  await session.req('POST', `/element/${Object.values(el)[0]}/click`, {});
}

export const tests = [
  {
    name: 'the window opens centred, sized and kept above, showing the page from the asset scheme',
    async fn({ session }) {
      await loaded(session);
      const id = await findWindow('Shell Demo');
      assert.match(windowState(id), /_NET_WM_STATE_ABOVE/);
      assert.deepEqual(iconSizes(id), ['32x32']);
      const geo = windowGeometry(id);
      assert.equal(geo.width, 640);
      assert.equal(geo.height, 480);
      const screen = screenSize();
      assert.ok(Math.abs(geo.x - (screen.width - 640) / 2) <= 1, `x ${geo.x}`);
      assert.ok(Math.abs(geo.y - (screen.height - 480) / 2) <= 1, `y ${geo.y}`);
      assert.equal(await session.url(), 'lumora://localhost/');
      // The module script ran and its non-ASCII text came back through the bridge unchanged.
      const status = await session.execute('return document.getElementById("status").textContent');
      assert.equal(status, 'ready: héllo ✓');
    },
  },
  {
    name: 'the scheme serves exact paths with content types and answers 404 otherwise',
    async fn({ session }) {
      await loaded(session);
      const probe = await session.req('POST', '/execute/async', {
        script: `
          const done = arguments[0];
          const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), (await r.text()).length]; };
          Promise.all(['/', '/index.html', '/_app/demo.js', '/_app/missing.js', '/_app/', '/INDEX.HTML'].map(get))
            .then(done, (e) => done(String(e)));`,
        args: [],
      });
      const [root, index, script, missing, folder, upper] = probe;
      assert.equal(root[0], 200);
      assert.match(root[1], /^text\/html/);
      assert.deepEqual(root, index);
      assert.equal(script[0], 200);
      assert.match(script[1], /^text\/javascript/);
      assert.equal(missing[0], 404);
      assert.equal(folder[0], 404);
      assert.equal(upper[0], 404);
    },
  },
  {
    name: 'application commands answer through the bridge, with managed state and argument errors',
    async fn({ session }) {
      await loaded(session);
      // The page's own call counted 1.
      assert.deepEqual(await session.invoke('demo_echo', { text: 'a "quoted"\ntext' }), {
        ok: true,
        value: { text: 'a "quoted"\ntext', calls: 2 },
      });
      assert.deepEqual(await session.invoke('demo_fail'), { ok: false, error: 'demo failure' });
      assert.deepEqual(await session.invoke('demo_echo', {}), {
        ok: false,
        error: 'invalid args `text` for command `demo_echo`: command demo_echo missing required key text',
      });
      assert.deepEqual(await session.invoke('demo_echo', { text: 5 }), {
        ok: false,
        error: 'invalid args `text` for command `demo_echo`: invalid type: integer `5`, expected a string',
      });
      for (const name of ['Demo_echo', 'demo_echo ', 'demo_ech', 'nothing']) {
        const r = await session.invoke(name, { text: 'x' });
        assert.equal(r.ok, false, name);
        assert.match(r.error, new RegExp(`not found`));
        assert.ok(r.error.includes(name), r.error);
      }
    },
  },
  {
    name: 'tasks answer from worker threads; a task that throws is contained and the call still settles',
    async fn({ session }) {
      await loaded(session);
      assert.deepEqual(await session.invoke('demo_task', { text: 'worker' }), {
        ok: true,
        value: { text: 'worker', thread_differs: true },
      });
      const thrown = await session.invoke('demo_throw');
      assert.equal(thrown.ok, false);
      assert.match(thrown.error, /demo_throw/);
      // Many calls at once: every one answered, each with its own value.
      const many = await session.req('POST', '/execute/async', {
        script: `
          const done = arguments[0];
          Promise.all(Array.from({ length: 40 }, (_, i) =>
            window.__LUMORA__.invoke(i % 2 ? 'demo_task' : 'demo_echo', { text: 't' + i }).then((v) => v.text)))
            .then(done, (e) => done('rejected: ' + e));`,
        args: [],
      });
      assert.deepEqual(many, Array.from({ length: 40 }, (_, i) => `t${i}`));
    },
  },
  {
    name: 'framework commands go through the capability',
    async fn({ session }) {
      await loaded(session);
      const refused = await session.invoke('plugin:window|start_dragging');
      assert.equal(refused.ok, false);
      assert.ok(refused.error.includes('plugin:window|start_dragging'), refused.error);
      assert.match(refused.error, /not allowed/);
      for (const cmd of ['plugin:window|close', 'plugin:global-shortcut|register', 'plugin:dialog|open']) {
        const r = await session.invoke(cmd, {});
        assert.equal(r.ok, false, cmd);
        assert.match(r.error, /not allowed/, cmd);
      }
      assert.deepEqual(await session.invoke('plugin:window|internal_toggle_maximize'), { ok: true, value: null });
      assert.deepEqual(await session.invoke('plugin:window|internal_toggle_maximize'), { ok: true, value: null });
      assert.deepEqual(await session.invoke('plugin:menu|new'), {
        ok: false,
        error: 'plugin:menu|new is not supported',
      });
      const scoped = await session.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
      assert.equal(scoped.ok, false);
      assert.match(scoped.error, /scope/);
    },
  },
  {
    name: 'alert shows a native message box without blocking the page',
    async fn({ session }) {
      await loaded(session);
      const before = Date.now();
      assert.equal(await session.execute('alert("from the page"); return "returned";'), 'returned');
      assert.ok(Date.now() - before < 5000);
      assert.deepEqual(await session.invoke('plugin:dialog|message', { message: 'second box' }), {
        ok: true,
        value: null,
      });
      // The page stays responsive while the boxes are open.
      assert.equal((await session.invoke('demo_echo', { text: 'still here' })).ok, true);
    },
  },
  {
    name: 'the window never navigates away from its own content',
    async fn({ session, driver }) {
      await loaded(session);
      // Both navigations are asked for before the page's next task, and the program decides on
      // them in the order it hears of them: once a call made in that task has been handled, so
      // have they. Then a short look, since the window must stay where it is.
      const mark = `after-navigation-${process.pid}`;
      await session.execute(
        `const mark = arguments[0];
        document.getElementById("outside").click();
        location.href = "https://example.invalid/x";
        setTimeout(() => window.__LUMORA__.invoke('demo_print', { text: mark }));`,
        [mark],
      );
      await printed(driver, mark);
      await sleep(500);
      assert.equal(await session.url(), 'lumora://localhost/');
      assert.equal((await session.invoke('demo_echo', { text: 'same page' })).ok, true);
    },
  },
  {
    name: 'dragging the marked region leaves the window where it is',
    async fn({ session }) {
      await loaded(session);
      const id = await findWindow('Shell Demo');
      const before = windowGeometry(id);
      await session.execute('window.__released = false; document.addEventListener("mouseup", () => (window.__released = true));');
      const el = await session.req('POST', '/element', { using: 'css selector', value: '#bar' });
      const ref = Object.values(el)[0];
      await session.req('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': ref }, x: 0, y: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerMove', origin: 'pointer', x: 120, y: 80, duration: 200 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
      // The press asked to drag before the page saw the release, and the window thread takes
      // messages in order: once a later call is answered, that ask has been handled. Then a short
      // look, since the window must stay where it is.
      await session.waitFor('return window.__released', { timeout: 60000 });
      assert.equal((await session.invoke('demo_echo', { text: 'after the drag' })).ok, true);
      await sleep(300);
      assert.deepEqual(windowGeometry(id), before);
    },
  },
  {
    name: 'what the program prints reaches its standard output',
    async fn({ session, driver }) {
      await loaded(session);
      const mark = `e2e-mark-${process.pid}`;
      assert.deepEqual(await session.invoke('demo_print', { text: mark }), { ok: true, value: null });
      const end = Date.now() + 5000;
      while (!driver.output.includes(mark) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.ok(driver.output.includes(mark), `stdout was: ${driver.output}`);
    },
  },
  {
    name: 'the opener hands addresses and folders to the default handler as one argument each',
    async fn({ session, driver }) {
      await loaded(session);
      const url = 'https://example.invalid/a b;$(touch pwned)|`id`';
      assert.deepEqual(await session.invoke('plugin:opener|open_url', { url }), { ok: true, value: null });
      // Each handler is its own process: the next starts once this one has written, so the log
      // keeps the order of the calls.
      assert.equal(await openedRecords(1), `${url}\n--\n`);
      const file = path.join(stubDir, 'report.csv');
      fs.writeFileSync(file, 'x');
      assert.deepEqual(await session.invoke('plugin:opener|reveal_item_in_dir', { path: file }), {
        ok: true,
        value: null,
      });
      const missing = await session.invoke('plugin:opener|reveal_item_in_dir', { path: path.join(stubDir, 'nope') });
      assert.equal(missing.ok, false);
      assert.match(missing.error, /os error 2/);
      assert.equal(await openedRecords(2), `${url}\n--\n${stubDir}\n--\n`);
      assert.equal(fs.existsSync('pwned'), false);
      // The handlers have ended and are reaped: no zombie stays below the driver.
      const reaped = () => zombiesBelow(driver.proc.pid).length === 0;
      await waitUntil(reaped, 'no zombie below the driver').catch(() => {}); // the check names them
      assert.deepEqual(zombiesBelow(driver.proc.pid), []);
    },
  },
  {
    name: 'links to outside addresses open in the default handler only when meant for a new window',
    async fn({ session, driver }) {
      await loaded(session);
      await clickById(session, 'outside'); // a plain click: neither followed nor opened
      await clickById(session, 'blank-file'); // new window, but not an opener scheme
      await clickById(session, 'blank');
      // The program decides on the clicks in order, so a handler for either earlier link would
      // have started before the last link's: once that one has written and no handler runs, the
      // log is whole. Then a short look for a late one all the same.
      await waitUntil(() => opened().includes('--') && handlersBelow(driver.proc.pid).length === 0,
        'the handler of the last link to write and end');
      await sleep(300);
      assert.equal(opened(), 'https://example.invalid/blank?a=1&b=$(touch%20x);\n--\n');
      assert.equal(await session.url(), 'lumora://localhost/');
    },
  },
  {
    name: 'the drag region: a press asks to drag (refused), a double press toggles maximize; children do not count',
    async fn({ session }) {
      await loaded(session);
      const ref = async (css) =>
        Object.values(await session.req('POST', '/element', { using: 'css selector', value: css }))[0];
      const presses = async (css, count) => {
        const origin = { 'element-6066-11e4-a52e-4f735466cecf': await ref(css) };
        const actions = [{ type: 'pointerMove', origin, x: 0, y: 0 }];
        for (let i = 0; i < count; i++) actions.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 });
        const seen = await session.execute('return window.__presses');
        await session.req('POST', '/actions', {
          actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
        });
        await session.req('DELETE', '/actions');
        // Our listener runs after the bridge's (both on the document, the bridge's first), so once
        // it has seen the presses the bridge has made its calls; the window thread takes messages
        // in order, so the record read next holds them.
        await session.waitFor('return window.__presses >= arguments[0]', { args: [seen + count], timeout: 60000 });
        return (await session.invoke('demo_window_calls')).value;
      };
      await session.execute('window.__presses = 0; document.addEventListener("mousedown", () => window.__presses++);');
      await session.invoke('demo_window_calls'); // start from an empty record
      // Only the maximize toggle passes the capability; start_dragging is refused before the area.
      assert.deepEqual(await presses('#bar', 1), []);
      assert.deepEqual(await presses('#bar', 2), ['internal_toggle_maximize']);
      assert.deepEqual(await presses('#label', 2), []);
      assert.deepEqual(await presses('#status', 2), []);
    },
  },
];

// Runs `body` in the page as an async script; its last argument is the function that answers.
function inPage(session, body, args = []) {
  return session.req('POST', '/execute/async', { script: body, args });
}

// Waits until the program has printed `mark`; what it read before the call that printed it has
// been handled by then, since the window thread takes messages in order.
async function printed(driver, mark) {
  try {
    await waitUntil(() => driver.output.includes(mark), `"${mark}" on the program's standard output`);
  } catch (err) {
    throw new Error(`${err.message}; stdout was: ${driver.output}`);
  }
}
async function printedThrough(session, driver, mark) {
  assert.deepEqual(await session.invoke('demo_print', { text: mark }), { ok: true, value: null });
  await printed(driver, mark);
}

tests.push(
  {
    name: 'after a reload, answers meant for the earlier page are dropped; same-document navigation keeps them',
    async fn({ session }) {
      await loaded(session);
      // Held calls of the first load take ids 2 to 6 (the page's own call was 1).
      await session.execute(`for (let i = 0; i < 5; i++) window.__LUMORA__.invoke('demo_hold', { text: 'old ' + i });`);
      await session.req('POST', '/refresh', {});
      await loaded(session);
      // The new page's calls take the same ids; a hash change and a pushed history entry are no new load.
      await session.execute(`
        window.__answers = [];
        for (let i = 0; i < 10; i++) {
          window.__LUMORA__.invoke('demo_hold', { text: 'new ' + i }).then(
            (v) => window.__answers.push([i, v]), (e) => window.__answers.push([i, 'rejected ' + e]));
        }
        location.hash = '#moved';
        history.pushState({}, '', '/pushed');`);
      assert.deepEqual(await session.invoke('demo_release'), { ok: true, value: 15 });
      await session.waitFor('return window.__answers.length === 10');
      const answers = await session.execute('return window.__answers');
      assert.deepEqual(answers.sort((a, b) => a[0] - b[0]), Array.from({ length: 10 }, (_, i) => [i, `new ${i}`]));
    },
  },
  {
    name: 'a call whose arguments cannot be read is answered once with an error; deep ones never crash the program',
    async fn({ session, driver }) {
      await loaded(session);
      for (const text of ['\ud800', 'a\udc00b', '\udfff\ud800']) {
        const r = await session.invoke('demo_echo', { text });
        assert.equal(r.ok, false, JSON.stringify(text));
        assert.match(r.error, /^the call of `demo_echo` could not be read: .*surrogate/);
      }
      // A surrogate pair is a character like any other.
      assert.equal((await session.invoke('demo_echo', { text: 'a\ud83d\ude00b' })).value.text, 'a😀b');

      // Deeper than the native side reads: an error answer, once.
      const deep = await inPage(session, `
        const done = arguments[0];
        let deep = 1; for (let i = 0; i < 1000; i++) deep = [deep];
        let answers = 0;
        window.__LUMORA__.invoke('demo_echo', { text: 'x', deep }).then(
          (v) => { answers++; done({ ok: true, v }); }, (e) => { answers++; done({ ok: false, e, answers }); });`);
      assert.deepEqual(deep, {
        ok: false,
        e: 'the call of `demo_echo` could not be read: its arguments nest deeper than 128 levels',
        answers: 1,
      });
      // Too deep for the page to write out: rejected on the page side.
      const deeper = await inPage(session, `
        const done = arguments[0];
        let deep = 1; for (let i = 0; i < 100000; i++) deep = [deep];
        window.__LUMORA__.invoke('demo_echo', { text: 'x', deep }).then((v) => done('resolved'), (e) => done(String(e)));`);
      assert.match(deeper, /RangeError/);
      // A raw message nesting 100,000 levels (about 200 KB), straight to the handler.
      await session.execute(`
        const text = '{"id":1,"cmd":"demo_echo","args":{"text":"x","deep":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
        window.webkit.messageHandlers.lumora.postMessage(text);`);
      await printedThrough(session, driver, `alive-${process.pid}`);
    },
  },
  {
    name: "a child frame's messages are refused, same-origin or not",
    async fn({ session, driver }) {
      await loaded(session);
      const mark = `from-child-${process.pid}`;
      await inPage(session, `
        const [mark, done] = arguments;
        const blank = document.createElement('iframe');
        document.body.appendChild(blank);
        const same = document.createElement('iframe');
        same.src = '/index.html';
        same.onload = () => {
          for (const frame of [blank, same]) {
            const post = (m) => frame.contentWindow.webkit.messageHandlers.lumora.postMessage(JSON.stringify(m));
            post({ id: 1, cmd: 'demo_print', args: { text: mark } });
            post({ key: '', load: 'x', id: 1, cmd: 'demo_print', args: { text: mark } });
          }
          done();
        };
        document.body.appendChild(same);`, [mark]);
      await printedThrough(session, driver, `after-child-${process.pid}`);
      assert.ok(!driver.output.includes(mark), `stdout was: ${driver.output}`);
      // The page's own calls go on as before.
      assert.equal((await session.invoke('demo_echo', { text: 'main' })).value.text, 'main');
    },
  },
);

// End-to-end tests of the extraction page in the real application window (app/lumora): the
// analyst's paths through the page's own controls, the native choosers and message box driven
// with xdotool, the lookup handler, and screenshots of the whole window for a person to look at.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { columnDrift, expectedSlice, layoutOverflow, listState, noDrift, pathCut } from '../../web/tests/layout-checks.js';
import { children, programFolder, sleep, waitUntil } from './webdriver.mjs';
import {
  chooseFolder,
  chooseSaveFile,
  findWindow,
  screenSize,
  untilGone,
  visibleWindows,
  windowGeometry,
  xdotool,
} from './x11.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, 'fixtures', 'page');
const access = path.join(fixture, 'access.log');
const auth = path.join(fixture, 'auth.log');
const dns = path.join(fixture, 'dns.log');
const artifacts = path.resolve(here, '..', '..', 'build', 'artifacts');
fs.mkdirSync(artifacts, { recursive: true });

// What the small fixture holds, mode "both": rank order, counts, per-file origins and the flag
// with its tooltip (only the public resolver is in the country database).
const white = ['🏳️', 'Unknown'];
const expectedRows = [
  { ip: '8.8.8.8', count: 5, files: [[dns, 5]], flag: ['🇺🇸', 'United States'] },
  { ip: '10.0.0.1', count: 4, files: [[access, 3], [auth, 1]], flag: white },
  { ip: '203.0.113.7', count: 3, files: [[auth, 2], [access, 1]], flag: white },
  { ip: '198.51.100.23', count: 2, files: [[auth, 2]], flag: white },
  { ip: '2001:db8::5', count: 1, files: [[access, 1]], flag: white },
];

// Scratch space of this run: the stand-in lookup handler, exported reports, the large fixture.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-page-e2e-'));
const openLog = path.join(scratch, 'opened.log');
const bin = programFolder('lumora-page-e2e-bin-');
// Records each argument on its own line, then "--", so the argument count shows.
fs.writeFileSync(
  path.join(bin, 'xdg-open'),
  `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> "${openLog}"\necho -- >> "${openLog}"\n`,
  { mode: 0o755 },
);
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

export function environment() {
  fs.rmSync(openLog, { force: true });
  return { PATH: `${bin}:${process.env.PATH}` };
}

// A folder large enough that an extraction of it runs for seconds: many small files, each with
// its own addresses. Made once per run; its hit count is known by construction.
const LARGE_FILES = 40000;
const LARGE_LINES = 20;
let largeDir;
function largeFixture() {
  if (largeDir) return largeDir;
  largeDir = path.join(scratch, 'large');
  for (let d = 0; d < LARGE_FILES / 1000; d++) {
    const sub = path.join(largeDir, `d${d}`);
    fs.mkdirSync(sub, { recursive: true });
    for (let f = 0; f < 1000; f++) {
      const n = d * 1000 + f;
      let text = '';
      for (let l = 0; l < LARGE_LINES; l++) {
        text += `2026-03-01T10:00:00 flow src=10.${n >> 8 & 255}.${n & 255}.${l + 1} dst=198.51.100.${l} bytes=1500\n`;
      }
      fs.writeFileSync(path.join(sub, `f${f}.log`), text);
    }
  }
  return largeDir;
}
const LARGE_HITS = LARGE_FILES * LARGE_LINES * 2;

// Does program `pid` hold a file or folder under `dir` open? (/proc names them by their real path.)
function readsUnder(pid, dir) {
  const under = `${fs.realpathSync(dir)}/`;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(under)) return true;
    } catch {
      // closed meanwhile
    }
  }
  return false;
}

// A source folder whose path is exactly `length` characters, holding copies of the small
// fixture's files, so that its origins are longer still.
function longSource(length) {
  const base = path.join(scratch, 'long');
  const name = 'incident-2026-117-host-42-exported-firewall-and-proxy-logs-'.repeat(8);
  const dir = path.join(base, name.slice(0, length - base.length - 1));
  fs.mkdirSync(dir, { recursive: true });
  for (const file of [access, auth, dns]) fs.copyFileSync(file, path.join(dir, path.basename(file)));
  assert.equal(dir.length, length);
  return dir;
}

// One file with 1,200 distinct addresses, so that the answer holds the full 1,000 rows.
function thousandRows() {
  const dir = path.join(scratch, 'many');
  fs.mkdirSync(dir, { recursive: true });
  let text = '';
  for (let i = 0; i < 1200; i++) {
    for (let n = 0; n <= i % 5; n++) text += `2026-03-01T10:00:00 deny src=198.18.${i >> 8}.${i & 255} port=445\n`;
  }
  fs.writeFileSync(path.join(dir, 'flows.log'), text);
  return dir;
}

// ---- page helpers -------------------------------------------------------------------------

// Runs one of the page tests' in-page checks in the window's web view.
const inPage = (session, check, ...args) => session.execute(`return (${check})(...arguments)`, args);

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function loaded(session) {
  await session.waitFor('return document.readyState === "complete" && !!document.querySelector(".add-btn")');
}

// A button found by its exact visible text, waited for.
async function button(session, text, timeout = 20000) {
  const xpath = `//button[normalize-space(.)=${JSON.stringify(text)}]`;
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const found = await session.req('POST', '/element', { using: 'xpath', value: xpath });
      return found[ELEMENT];
    } catch (err) {
      if (Date.now() > end) throw new Error(`no button "${text}": ${err.message}`);
      await sleep(100);
    }
  }
}
async function click(session, text) {
  await session.req('POST', `/element/${await button(session, text)}/click`, {});
}

async function clickCss(session, css) {
  const found = await session.req('POST', '/element', { using: 'css selector', value: css });
  await session.req('POST', `/element/${found[ELEMENT]}/click`, {});
}

// Moves the real pointer over an element (found by CSS selector), then to a second one inside
// it and clicks there. The second is found by its place on screen: it shows only under the
// pointer, so WebDriver would call it not interactable before the hover.
async function hoverClick(session, hoverCss, targetCss) {
  const centre = (css) =>
    session.execute(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
      [css],
    );
  await session.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', [hoverCss]);
  const o = await centre(hoverCss);
  const r = await centre(targetCss);
  await session.req('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: o[0], y: o[1] },
          { type: 'pause', duration: 100 },
          { type: 'pointerMove', origin: 'viewport', x: r[0], y: r[1] },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await session.req('DELETE', '/actions');
}

// The list's offset, height and rendered positions once they agree: the page renders the slice
// of a new offset or height a frame after it sees it. Compare the result with `expectedSlice`.
async function settledList(session, length) {
  const end = Date.now() + 20000;
  for (;;) {
    const list = await inPage(session, listState);
    if (JSON.stringify(list.shown) === JSON.stringify(expectedSlice(list, length)) || Date.now() > end) return list;
    await sleep(100);
  }
}

// The rendered rows as the analyst reads them.
function readRows(session) {
  return session.execute(`
    return [...document.querySelectorAll('.virtual-list .row')]
      .sort((a, b) => a.offsetTop - b.offsetTop)
      .map((r) => ({
        rank: r.querySelector('.rank').textContent.trim(),
        flag: r.querySelector('.flag').textContent.trim(),
        flagTip: r.querySelector('.flag').title,
        ip: r.querySelector('.ip').textContent.trim(),
        count: r.querySelector('.count').textContent.trim(),
        bar: r.querySelector('.freq-bar').style.width,
        chevron: r.querySelector('.chevron').textContent.trim(),
      }));`);
}

const textOf = (session, css) =>
  session.execute('return document.querySelector(arguments[0])?.innerText.trim()', [css]);
const answered = 'return !!document.querySelector(".status-bar") && !document.querySelector(".stop-btn")';
const statusText = (session) => session.execute('return document.querySelector(".status-bar")?.innerText ?? null');

// EXTRACT, then wait for the list to leave the scanning state with a status bar.
async function extract(session, timeout = 60000) {
  await click(session, 'EXTRACT NETWORK IOCs');
  await session.waitFor(answered, { timeout });
}

// Puts the settings in the back end directly, then reloads: the page picks them up through its
// own start-up call, as after any reload.
async function withSources(session, folders) {
  const settings = { folders, hardware_mode: 'ssd', max_results: 200 };
  assert.deepEqual(await session.invoke('save_settings', { settings }), { ok: true, value: null });
  await session.execute('location.reload()');
  await session.waitFor('return document.querySelectorAll(".source-item").length === arguments[0]', {
    args: [folders.length],
  });
}

// ---- X11 helpers --------------------------------------------------------------------------

// The main window of this test's own program (started by this test's driver): the window of
// the previous test's program may still be closing under the same title.
async function appWindow(driver, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const programs = children(driver.proc.pid);
      if (programs.length === 0) throw new Error('the program has not started');
      const pid = String(programs[0]);
      const ids = xdotool('search', '--all', '--onlyvisible', '--pid', pid, '--name', '^Lumora$').trim().split('\n');
      if (process.env.LUMORA_E2E_DEBUG) {
        console.log(`     (children of the driver: ${programs.join(' ')}; windows of ${pid}: ${ids.join(' ')})`);
        for (const w of visibleWindows()) {
          let name = '';
          try { name = xdotool('getwindowname', w).trim(); } catch {}
          console.log(`     (visible ${w} "${name}" ${JSON.stringify(windowGeometry(w))})`);
        }
      }
      if (ids[0]) return ids[0];
    } catch {
      // not started or not mapped yet
    }
    if (Date.now() > end) throw new Error('no window of this test\'s program');
    await sleep(100);
  }
}

function capture(id, name, minBytes = 10000) {
  const file = path.join(artifacts, name);
  execFileSync('import', ['-window', id, file]);
  assert.ok(fs.statSync(file).size > minBytes, `${file} looks empty`);
  return file;
}

// The window as X shows it, once it shows what the web view has rendered: the web view paints
// the window a while after the page settles, so poll until the X picture matches WebDriver's own
// picture of the page (to within a few pixels). How soon X shows a repaint depends on the X server
// and its (absent) compositor, not on us: a window that still differs after the wait keeps both
// pictures, the web view's own beside it, and the test goes on with the web view's.
async function screenshot(session, id, name) {
  const rendered = path.join(artifacts, `webview-${name}`);
  // Two animation frames: the page's last change has then been rendered.
  await session.req('POST', '/execute/async', {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
  const end = Date.now() + 20000;
  for (let attempt = 1; ; attempt++) {
    fs.writeFileSync(rendered, Buffer.from(await session.req('GET', '/screenshot'), 'base64'));
    const file = capture(id, name, 0);
    // X holds only the part of the window that lies on the screen (the top left one, for a
    // window moved to the screen's corner): compare that part.
    const [w, h] = imageSize(file);
    const onScreen = `${rendered}[${w}x${h}+0+0]`;
    const cmp = spawnSync('compare', ['-metric', 'AE', '-fuzz', '10%', onScreen, file, 'null:'], { encoding: 'utf8' });
    const differing = Number(cmp.stderr.trim().split(/\s/)[0]);
    if (process.env.LUMORA_E2E_DEBUG) console.log(`     (${name} attempt ${attempt}: ${cmp.stderr.trim()})`);
    if (cmp.status !== 2 && differing <= (w * h) / 500) {
      if (imageSize(rendered).join('x') === `${w}x${h}`) {
        fs.rmSync(rendered);
        return file;
      }
      console.log(`     (${name}: the window is larger than the screen, which shows ${w} x ${h} of it; kept webview-${name})`);
      return rendered;
    }
    if (Date.now() > end) {
      console.log(`     (${name}: X still shows ${cmp.stderr.trim()} pixels unlike the web view; kept webview-${name})`);
      return rendered;
    }
    // Without a compositor a moved window can keep the screen's old pixels until something
    // redraws it: a one-pixel size change and back makes the page and the window draw afresh.
    // Give each redraw time.
    if (attempt % 8 === 4) {
      const { width, height } = windowGeometry(id);
      await session.req('POST', '/window/rect', { width, height: height - 1 });
      await session.req('POST', '/window/rect', { width, height });
    }
    await sleep(250);
  }
}

function imageSize(file) {
  return execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
}

// How many distinct colours a picture holds: a page drawn with its text and panels has thousands,
// a window left blank or black a handful.
function colourCount(file) {
  return Number(execFileSync('identify', ['-format', '%k', file], { encoding: 'utf8' }));
}

async function resize(session, id, width, height) {
  // Moved to the top left only when the whole window would not lie on the screen otherwise.
  const geo = windowGeometry(id);
  const screen = screenSize();
  const move = geo.x + width > screen.width || geo.y + height > screen.height;
  await session.req('POST', '/window/rect', move ? { x: 0, y: 0, width, height } : { width, height });
  await session.waitFor('return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]', {
    args: [width, height],
  });
}

// ---- the tests ----------------------------------------------------------------------------

export const tests = [
  {
    name: 'a folder added through the real chooser is saved, extracted and shown ranked with its origins',
    async fn({ session }) {
      await loaded(session);
      await click(session, '+ Add Directory');
      await chooseFolder('Select Data Source', fixture);
      await session.waitFor('return document.querySelector(".source-item .path")?.title === arguments[0]', {
        args: [fixture],
      });
      const saved = { folders: [fixture], hardware_mode: 'ssd', max_results: 200 };
      assert.deepEqual(await session.invoke('get_settings'), { ok: true, value: saved });

      // The same folder again keeps one entry and sends no save: a save would put back the
      // storage mode that the back end was given behind the page's back.
      const marked = { ...saved, hardware_mode: 'hdd' };
      assert.deepEqual(await session.invoke('save_settings', { settings: marked }), { ok: true, value: null });
      await click(session, '+ Add Directory');
      await chooseFolder('Select Data Source', fixture);
      // The chooser's answer left in the same turn of the window thread that closed it, so once
      // a later call is answered the page has handled it; then a short look, since the page
      // must stay as it is.
      await session.invoke('get_settings');
      await sleep(500);
      assert.equal(await session.execute('return document.querySelectorAll(".source-item").length'), 1);
      assert.deepEqual(await session.invoke('get_settings'), { ok: true, value: marked });

      await extract(session);
      const rows = await readRows(session);
      assert.deepEqual(
        rows.map((r) => [r.rank, r.ip, r.count, r.flag, r.flagTip, r.chevron]),
        expectedRows.map((e, i) => [`#${i + 1}`, e.ip, String(e.count), ...e.flag, '▼']),
      );
      assert.deepEqual(
        rows.map((r) => r.bar),
        ['100%', '80%', '60%', '40%', '20%'],
      );
      const status = await statusText(session);
      assert.match(status, /⏱ \d+\.\d\ds/);
      assert.match(status, /🌐 5 Unique IPs/);
      assert.match(status, /📊 15 Total Hits/);

      // Expand the third row: its origins, largest first (not in name order), under the heading.
      await clickCss(session, '.row[data-pos="2"] .row-main');
      await session.waitFor('return !!document.querySelector(".row[data-pos=\\"2\\"] .origins")');
      const origins = await session.execute(`
        const row = document.querySelector('.row[data-pos="2"]');
        return {
          title: row.querySelector('.origins-title').textContent.trim(),
          lines: [...row.querySelectorAll('.origin')].map((o) => [
            o.querySelector('.origin-icon').textContent,
            o.querySelector('.path').title,
            o.querySelector('.origin-count').textContent.trim(),
          ]),
          chevron: row.querySelector('.chevron').textContent.trim(),
        };`);
      assert.deepEqual(origins, {
        title: 'Tracked File Origins (Top 2)',
        lines: expectedRows[2].files.map(([p, n]) => ['📄', p, `${n} hits`]),
        chevron: '▲',
      });
    },
  },
  {
    name: 'STOP SCANNING during a long extraction answers with a partial result and leaves the scanning state',
    async fn({ session, driver }) {
      await loaded(session);
      // The same folder three times: the back end tests the cancel before each source, so even a
      // stop that lands after a fast machine finished the first source still cuts the run.
      const large = largeFixture();
      await withSources(session, [large, large, large]);
      const fullHits = 3 * LARGE_HITS;
      const [program] = children(driver.proc.pid);
      // Either stop control, each during its own run.
      for (const stop of ['⏹ STOP SCANNING', 'Abort Process']) {
        await click(session, 'EXTRACT NETWORK IOCs');
        await session.waitFor('return !!document.querySelector(".stop-btn")');
        assert.deepEqual(
          await session.execute(`
            const b = document.querySelector('.extract-btn');
            return [b.textContent.trim(), b.disabled, !!document.querySelector('.status-bar'),
                    document.querySelector('.list-area').innerText.includes('Carving raw data blocks')];`),
          ['SCANNING DATA SET...', true, false, true],
        );
        // A stop before the run has started is cleared by its start: wait until the program
        // reads the folder.
        await waitUntil(() => readsUnder(program, large), 'the extraction to read the large folder');
        await click(session, stop);
        await session.waitFor(answered, { timeout: 120000 });
        const status = await statusText(session);
        const hits = Number(status.match(/📊 ([\d,.\s]+) Total Hits/)[1].replace(/\D/g, ''));
        assert.ok(hits < fullHits, `${stop}: ${hits} hits of ${fullHits}`);
        assert.equal(await textOf(session, '.extract-btn'), 'EXTRACT NETWORK IOCs');
        const rows = await readRows(session);
        if (hits > 0) {
          assert.equal(rows[0]?.rank, '#1', stop);
          assert.match(status, /💾 Export CSV/);
        } else {
          assert.equal(rows.length, 0);
          assert.equal(await textOf(session, '.list-area'), 'Scan complete. No IPs found in the dataset.');
        }
        console.log(`     (${stop}: ${hits} of ${fullHits} hits)`);
      }

      // A partial answer past the row limit: the notice, and a list that renders only its slice.
      const unique = Number((await statusText(session)).match(/🌐 ([\d,.\s]+) Unique IPs/)[1].replace(/\D/g, ''));
      if (unique > 1000) {
        // Grouped in the web view's own locale (none under the C locale).
        const grouped = await session.execute('return new Intl.NumberFormat().format(arguments[0])', [unique]);
        const notice = `Showing top 1,000 of ${grouped} unique IPs — Export CSV for full dataset.`;
        assert.ok((await statusText(session)).includes(notice), await statusText(session));
        // The rows that show in the list area, five more on each side, and no other.
        let list = await settledList(session, 1000);
        assert.deepEqual(list.shown, expectedSlice({ scrollTop: 0, height: list.height }, 1000));
        await session.execute('document.querySelector(".list-area").scrollTop = 4600');
        await session.waitFor('return document.querySelector(".virtual-list .row[data-pos=\\"95\\"]") !== null');
        list = await settledList(session, 1000);
        assert.deepEqual(list.shown, expectedSlice({ scrollTop: 4600, height: list.height }, 1000));
        await screenshot(session, await appWindow(driver), 'window-partial-scrolled-760x700.png');
      }
    },
  },
  {
    name: 'Export CSV through the real save dialog writes every received row in order and shows the saved box',
    async fn({ session }) {
      await loaded(session);
      await withSources(session, [fixture]);
      await extract(session);
      // A view that differs from the received list: the report must not follow it.
      await clickCss(session, '.private-check input');
      await click(session, 'IP Address');
      await session.waitFor(`const ips = [...document.querySelectorAll('.row .ip')].map((e) => e.textContent);
                             return ips.length === 4 && !ips.includes('10.0.0.1');`);

      const before = visibleWindows();
      const report = path.join(scratch, 'exported report.csv');
      await click(session, '💾 Export CSV');
      const id = await chooseSaveFile('Export IOC Report', report);

      const expected =
        'IP Address,Total Hits,Origins\n' +
        expectedRows
          .map((r) => `"${r.ip}",${r.count},"${r.files.map(([p, n]) => `${p} (${n})`).join(' | ')}"\n`)
          .join('');
      const end = Date.now() + 20000;
      const written = () => fs.existsSync(report) && fs.statSync(report).size >= expected.length;
      while (!written() && Date.now() < end) await sleep(100);
      assert.deepEqual(fs.readFileSync(report), Buffer.from(expected, 'utf8'));

      // The native message box: a new window of its own, closed with its default button.
      let box;
      while (!box) {
        if (Date.now() > end + 20000) throw new Error('no message box appeared');
        box = visibleWindows().find((w) => !before.includes(w) && w !== id);
        if (!box) await sleep(100);
      }
      assert.match(execFileSync('xprop', ['-id', box, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }), /DIALOG/);
      capture(box, 'window-export-saved-box.png', 1000);
      // Its OK button spans the bottom; a click that lands before the box takes input is lost,
      // so click again until the box goes.
      const geo = windowGeometry(box);
      await untilGone(box, async () => {
        xdotool('mousemove', '--sync', '--window', box, String(Math.round(geo.width / 2)), String(geo.height - 20));
        await sleep(200);
        xdotool('click', '1');
      });
    },
  },
  {
    name: 'the row lookups hand exactly one https address with the ip to the desktop handler',
    async fn({ session }) {
      await loaded(session);
      await withSources(session, [fixture]);
      await extract(session);
      const opened = async (n) => {
        const end = Date.now() + 20000;
        for (;;) {
          const text = fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8') : '';
          if (text.split('--\n').length - 1 >= n || Date.now() > end) return text;
          await sleep(100);
        }
      };
      await hoverClick(session, '.row[data-pos="0"] .rank', '.row[data-pos="0"] .act.vt');
      assert.equal(await opened(1), 'https://www.virustotal.com/gui/ip-address/8.8.8.8\n--\n');
      await hoverClick(session, '.row[data-pos="4"] .rank', '.row[data-pos="4"] .act.abuse');
      assert.equal(
        await opened(2),
        'https://www.virustotal.com/gui/ip-address/8.8.8.8\n--\nhttps://www.abuseipdb.com/check/2001:db8::5\n--\n',
      );
      // The action buttons leave the rows folded.
      assert.equal(await session.execute('return document.querySelectorAll(".origins").length'), 0);
    },
  },
  {
    name: 'screenshots of the whole window at 760 x 700 and 1280 x 800, idle and with results',
    async fn({ session, driver }) {
      await loaded(session);
      const id = await appWindow(driver);
      // Fonts and images settle after the load event; the logo is the last to arrive.
      await session.waitFor(
        'return document.fonts.status === "loaded" && [...document.images].every((i) => i.complete)',
      );
      const shots = [];
      for (const [w, h] of [[760, 700], [1280, 800]]) {
        await resize(session, id, w, h);
        shots.push(await screenshot(session, id, `window-idle-${w}x${h}.png`));
      }
      await withSources(session, [fixture]);
      await extract(session);
      await clickCss(session, '.row[data-pos="1"] .row-main');
      await session.waitFor('return !!document.querySelector(".origins")');
      for (const [w, h] of [[1280, 800], [760, 700]]) {
        await resize(session, id, w, h);
        shots.push(await screenshot(session, id, `window-results-${w}x${h}.png`));
      }
      // Each picture has the size of the window it was taken of and shows a drawn page.
      for (const file of shots) {
        assert.equal(imageSize(file).join('x'), path.basename(file, '.png').split('-').pop(), file);
        assert.ok(colourCount(file) > 200, `${file} looks blank`);
      }
    },
  },
  {
    name: 'at 760 x 700 a 130-character source and its file paths stay inside the window, cut at their beginning',
    async fn({ session, driver }) {
      await loaded(session);
      const id = await appWindow(driver);
      await resize(session, id, 760, 700);
      const source = longSource(130);
      await withSources(session, [source]);
      await extract(session);
      await clickCss(session, '.row[data-pos="1"] .row-main');
      await session.waitFor('return !!document.querySelector(".origins")');
      await session.waitFor('return document.fonts.status === "loaded"');
      // Taken first, so that a failure leaves the picture of it.
      const shot = await screenshot(session, id, 'window-long-source-760x700.png');
      assert.equal(imageSize(shot).join('x'), '760x700');

      assert.deepEqual(await inPage(session, layoutOverflow), []);
      const cut = { overflows: true, direction: 'rtl', textOverflow: 'ellipsis' };
      assert.deepEqual(await inPage(session, pathCut, '.source-item .path'), cut, 'the source');
      assert.deepEqual(await inPage(session, pathCut, '.origin .path'), cut, 'an origin');
      assert.equal(await session.execute('return document.querySelector(".origin .path").title'), path.join(source, 'access.log'));
    },
  },
  {
    name: 'at 1280 x 1500 the list of 1,000 rows scrolled to 4,600 px is rendered to the bottom of its area',
    async fn({ session, driver }) {
      await loaded(session);
      const id = await appWindow(driver);
      await resize(session, id, 1280, 1500);
      await withSources(session, [thousandRows()]);
      await extract(session);
      await session.execute('document.querySelector(".list-area").scrollTop = 4600');
      const list = await settledList(session, 1000);
      const shot = await screenshot(session, id, 'window-scrolled-1280x1500.png');
      assert.equal(imageSize(shot).join('x'), '1280x1500');

      assert.ok(list.height > 1200, `list area ${list.height} px`);
      const blank = list.scrollTop + list.height - (list.shown.at(-1) + 1) * 46;
      assert.ok(blank < 0, `${blank} px of the list area left blank`);
      assert.deepEqual(list.shown, expectedSlice({ scrollTop: 4600, height: list.height }, 1000));
      // The header leaves room for the list's scroll bar.
      assert.deepEqual(await inPage(session, columnDrift), noDrift(true));
    },
  },
];

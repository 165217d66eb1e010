// End-to-end tests of the real application window (app/lumora) driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { children, Driver, programFolder, sleep } from './webdriver.mjs';
import {
  chooseFolder,
  chooseSaveFile,
  findWindow,
  iconSizes,
  screenSize,
  untilGone,
  windowGeometry,
  windowState,
} from './x11.mjs';


const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, 'fixtures', 'extract');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-app-e2e-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

// The helper that closes a window as a window manager would (there is none under Xvfb); ctest
// names it, else it is found in the build tree of the program.
const closeWindow = (binary) =>
  process.env.LUMORA_E2E_CLOSE_WINDOW ?? path.join(path.dirname(binary), '..', 'shell', 'lumora-e2e-close-window');

// Every test's program gets a home of its own, so whatever GTK would record there is seen, and
// nothing lands in the real one.
let home;
export function environment() {
  home = fs.mkdtempSync(path.join(scratch, 'home-'));
  return { HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') };
}

async function loaded(session) {
  await session.waitFor('return document.readyState === "complete" && !!window.__LUMORA__');
}

export const tests = [
  {
    name: 'the window opens titled Lumora, 760 x 700, centred and kept above, showing the page',
    async fn({ session }) {
      await loaded(session);
      const id = await findWindow('Lumora');
      assert.match(windowState(id), /_NET_WM_STATE_ABOVE/);
      assert.deepEqual(iconSizes(id), ['32x32']);
      const geo = windowGeometry(id);
      assert.equal(geo.width, 760);
      assert.equal(geo.height, 700);
      const screen = screenSize();
      assert.ok(Math.abs(geo.x - (screen.width - 760) / 2) <= 1, `x ${geo.x}`);
      assert.ok(Math.abs(geo.y - (screen.height - 700) / 2) <= 1, `y ${geo.y}`);
      assert.equal(await session.url(), 'lumora://localhost/');
      // The page rendered from the embedded assets: its header carries the drag-region marker.
      await session.waitFor('return !!document.querySelector("[data-lumora-drag-region]")');
    },
  },
  {
    name: 'get_settings on a fresh process answers the empty settings',
    async fn({ session }) {
      await loaded(session);
      const r = await session.invoke('get_settings');
      assert.deepEqual(r, { ok: true, value: { folders: [], hardware_mode: '', max_results: 200 } });
      // Member order as the back end writes it.
      assert.equal(await session.invokeText('get_settings'), 'ok {"folders":[],"hardware_mode":"","max_results":200}');
    },
  },
  {
    name: 'framework commands outside the capability are refused; allowed ones answer',
    async fn({ session }) {
      await loaded(session);
      for (const cmd of ['plugin:window|start_dragging', 'plugin:window|close', 'plugin:global-shortcut|register']) {
        const r = await session.invoke(cmd, {});
        assert.equal(r.ok, false, cmd);
        assert.ok(r.error.includes(cmd), r.error);
      }
      assert.deepEqual(await session.invoke('plugin:window|internal_toggle_maximize'), { ok: true, value: null });
      const opener = await session.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
      assert.equal(opener.ok, false);
      const unknown = await session.invoke('get_setting');
      assert.equal(unknown.ok, false);
      assert.ok(unknown.error.includes('get_setting'), unknown.error);
    },
  },
  {
    name: 'an extraction over a small folder answers the ranked table and prints the timing line',
    async fn({ session, driver }) {
      await loaded(session);
      const settings = { folders: [fixture], hardware_mode: 'ssd', max_results: 200 };
      assert.deepEqual(await session.invoke('save_settings', { settings }), { ok: true, value: null });
      assert.deepEqual(await session.invoke('get_settings'), { ok: true, value: settings });
      const r = await session.invoke('extract_ips_cmd', { mode: 'v4' });
      assert.deepEqual(r, {
        ok: true,
        value: {
          results: [
            {
              ip: '10.0.0.1',
              count: 4,
              country_code: null,
              country_name: null,
              is_noise: false,
              top_files: [
                { path: path.join(fixture, 'a.log'), count: 3 },
                { path: path.join(fixture, 'b.txt'), count: 1 },
              ],
            },
            {
              ip: '192.168.1.20',
              count: 1,
              country_code: null,
              country_name: null,
              is_noise: false,
              top_files: [{ path: path.join(fixture, 'b.txt'), count: 1 }],
            },
          ],
          total_unique: 2,
          total_hits: 5,
          truncated: false,
        },
      });
      const text = await session.invokeText('extract_ips_cmd', { mode: 'v4' });
      assert.ok(
        text.startsWith('ok {"results":[{"ip":"10.0.0.1","count":4,"country_code":null,"country_name":null,' +
          '"is_noise":false,"top_files":[{"path":'),
        text,
      );
      assert.ok(text.endsWith('],"total_unique":2,"total_hits":5,"truncated":false}'), text);
      const line = /🚀 \[BACKEND\] Cálculo completado en: \S+\. IPs Únicas: 2 \| Hits: 5 \| Truncado: false\n/;
      const end = Date.now() + 5000;
      while (!line.test(driver.output) && Date.now() < end) await new Promise((res) => setTimeout(res, 100));
      assert.match(driver.output, line);
    },
  },
  {
    name: 'an extraction without sources is rejected with its text',
    async fn({ session }) {
      await loaded(session);
      assert.deepEqual(await session.invoke('extract_ips_cmd', { mode: 'both' }), {
        ok: false,
        error: 'No directories configured for extraction.',
      });
    },
  },
  {
    name: 'the file dialogs open as native windows and a cancelled chooser answers null',
    async fn({ session }) {
      await loaded(session);
      for (const [cmd, args, title] of [
        ['plugin:dialog|open', { directory: true, multiple: false, title: 'Select Data Source' }, 'Select Data Source'],
        ['plugin:dialog|save', { title: 'Export IOC Report', filters: [{ name: 'CSV Report', extensions: ['csv'] }] },
          'Export IOC Report'],
      ]) {
        const answer = session.invoke(cmd, args);
        const id = await findWindow(title);
        // No window manager under Xvfb: give the dialog the focus ourselves, then press Escape,
        // again until it goes: an Escape that comes before the dialog takes keys is lost.
        await untilGone(id, () => {
          execFileSync('xdotool', ['windowfocus', '--sync', id]);
          execFileSync('xdotool', ['key', 'Escape']);
        });
        assert.deepEqual(await answer, { ok: true, value: null }, cmd);
      }
    },
  },
  {
    name: "after a reload, answers meant for the earlier page never settle the new page's calls",
    async fn({ session }) {
      await loaded(session);
      // A sparse file that takes far longer to sweep than this test runs: its extractions end only
      // when cancelled.
      const dir = fs.mkdtempSync(path.join(scratch, 'reload-'));
      const big = path.join(dir, 'sparse.bin');
      const fd = fs.openSync(big, 'w');
      fs.ftruncateSync(fd, 256 * 2 ** 30);
      fs.closeSync(fd);
      const settings = { folders: [big], hardware_mode: 'hdd', max_results: 200 };
      assert.deepEqual(await session.invoke('save_settings', { settings }), { ok: true, value: null });
      // More extractions than the runtime has workers (one per processor, at least 4): the later
      // ones wait their turn, and so does everything queued after them.
      const extractions = Math.max(4, os.cpus().length) + 4;
      await session.execute(`for (let i = 0; i < ${extractions}; i++) window.__LUMORA__.invoke('extract_ips_cmd', { mode: 'v4' });`);
      await session.req('POST', '/refresh', {});
      await loaded(session);
      // The new page's calls take the ids the old ones had; its reports wait behind the old extractions.
      const reports = 2 * extractions + 16;
      await session.execute(
        `const [dir, count] = arguments;
        window.__answers = [];
        for (let i = 0; i < count; i++) {
          window.__LUMORA__.invoke('save_report_cmd', { path: dir + '/r' + i + '.csv', content: 'report ' + i }).then(
            (v) => window.__answers.push([i, v]), (e) => window.__answers.push([i, 'rejected ' + e]));
        }`,
        [dir, reports],
      );
      // Stop the old extractions one round after another (each clears the flag as it starts),
      // until every report has been answered.
      const end = Date.now() + 120000;
      while ((await session.execute('return window.__answers.length')) < reports && Date.now() < end) {
        await session.invoke('cancel_scan');
      }
      const answers = await session.execute('return window.__answers');
      assert.deepEqual(answers.sort((a, b) => a[0] - b[0]), Array.from({ length: reports }, (_, i) => [i, null]));
      for (let i = 0; i < reports; i++) assert.equal(fs.readFileSync(path.join(dir, `r${i}.csv`), 'utf8'), `report ${i}`);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  },
  {
    name: 'started with its standard output closed, the program keeps its window and drops the timing line',
    async fn({ binary }) {
      const wrapper = path.join(programFolder('lumora-app-e2e-'), 'closed-stdout.sh');
      fs.writeFileSync(wrapper, `#!/bin/sh\nexec ${JSON.stringify(binary)} "$@" >&-\n`, { mode: 0o755 });
      const driver = await Driver.start(environment());
      let session;
      try {
        session = await driver.newSession(wrapper);
        await session.setTimeouts({ script: 60000 });
        await loaded(session);
        const settings = { folders: [fixture], hardware_mode: 'ssd', max_results: 200 };
        assert.deepEqual(await session.invoke('save_settings', { settings }), { ok: true, value: null });
        for (let round = 0; round < 3; round++) {
          const r = await session.invoke('extract_ips_cmd', { mode: 'v4' });
          assert.equal(r.ok, true, JSON.stringify(r));
          assert.equal(r.value.total_hits, 5);
          // The round trip after the timing line: the display connection still answers.
          assert.deepEqual(await session.invoke('get_settings'), { ok: true, value: settings });
          assert.equal(await session.execute('return document.title.length > 0'), true);
        }
        assert.equal(driver.output.includes('[BACKEND]'), false);
        const [program] = children(driver.proc.pid);
        assert.equal(fs.readlinkSync(`/proc/${program}/fd/1`), '/dev/null');
      } finally {
        if (session) await session.close();
        await driver.stop();
      }
    },
  },
  {
    name: "the file choosers leave the desktop's recently-used list as it was, to the program's end",
    async fn({ session, driver, binary }) {
      await loaded(session);
      // Another program's entry, recent enough for GTK to keep it.
      const list = path.join(home, '.local', 'share', 'recently-used.xbel');
      fs.mkdirSync(path.dirname(list), { recursive: true });
      const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
      const earlier = `<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///srv/earlier.txt" added="${now}" modified="${now}" visited="${now}">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/><bookmark:applications><bookmark:application name="other" exec="&apos;other %u&apos;" modified="${now}" count="1"/></bookmark:applications></metadata></info>
  </bookmark>
</xbel>
`;
      fs.writeFileSync(list, earlier);
      const report = path.join(scratch, `chosen-${process.pid}.csv`);
      for (const [cmd, args, title, typed, want] of [
        ['plugin:dialog|open', { directory: true, multiple: false, title: 'Select Data Source' }, 'Select Data Source',
          fixture, fixture],
        ['plugin:dialog|save', { title: 'Export IOC Report', filters: [{ name: 'CSV Report', extensions: ['csv'] }] },
          'Export IOC Report', report, report],
      ]) {
        const answer = session.invoke(cmd, args);
        await (cmd === 'plugin:dialog|open' ? chooseFolder(title, typed) : chooseSaveFile(title, typed));
        assert.deepEqual(await answer, { ok: true, value: want }, cmd);
      }
      // GTK writes the list a moment after an item is added, and again when its loop ends: close the
      // window and wait for the program to end.
      const [program] = children(driver.proc.pid);
      execFileSync(closeWindow(binary), [await findWindow('Lumora')]);
      const end = Date.now() + 20000;
      while (fs.existsSync(`/proc/${program}`) && !/\) Z/.test(fs.readFileSync(`/proc/${program}/stat`, 'utf8')) &&
        Date.now() < end) {
        await sleep(100);
      }
      assert.ok(Date.now() < end, 'the program did not end with its window');
      assert.equal(fs.readFileSync(list, 'utf8'), earlier);
    },
  },
];

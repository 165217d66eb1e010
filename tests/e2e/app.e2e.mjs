// End-to-end tests of the real application window (app/lumora) driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { findWindow, iconSizes, screenSize, windowGeometry, windowState } from './x11.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, 'fixtures', 'extract');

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
        // No window manager under Xvfb: give the dialog the focus ourselves, then press Escape.
        await new Promise((r) => setTimeout(r, 500));
        execFileSync('xdotool', ['windowfocus', id]);
        execFileSync('xdotool', ['key', 'Escape']);
        assert.deepEqual(await answer, { ok: true, value: null }, cmd);
      }
    },
  },
];

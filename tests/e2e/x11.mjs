// What the X server says about a top-level window: found by its exact title with xdotool, its
// state atoms with xprop, its geometry with xdotool. And the native choosers, driven with xdotool:
// there is no window manager under Xvfb.
import { execFileSync } from 'node:child_process';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const xdotool = (...args) => run('xdotool', args);

export async function findWindow(title, timeout = 15000) {
  const end = Date.now() + timeout;
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  while (Date.now() < end) {
    try {
      const ids = run('xdotool', ['search', '--onlyvisible', '--name', pattern]).trim().split('\n').filter(Boolean);
      if (ids.length > 0) return ids[0];
    } catch {
      // not mapped yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no visible window titled ${title}`);
}

export function windowState(id) {
  return run('xprop', ['-id', id, '_NET_WM_STATE']);
}

// The sizes of the icons the window carries, e.g. ["32x32"].
export function iconSizes(id) {
  const out = run('xprop', ['-id', id, '_NET_WM_ICON']);
  return [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
}

export function windowGeometry(id) {
  const out = run('xdotool', ['getwindowgeometry', '--shell', id]);
  const get = (k) => Number(out.match(new RegExp(`^${k}=(\\d+)`, 'm'))[1]);
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

export function screenSize() {
  const out = run('xdpyinfo', []);
  const m = out.match(/dimensions:\s+(\d+)x(\d+) pixels/);
  return { width: Number(m[1]), height: Number(m[2]) };
}

export function visibleWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '.*').trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export async function waitGone(id, timeout = 15000) {
  const end = Date.now() + timeout;
  while (visibleWindows().includes(id)) {
    if (Date.now() > end) throw new Error(`window ${id} still shown`);
    await sleep(100);
  }
}

// Does `act` until window `id` goes, at most five times, each given 3 s to take effect.
export async function untilGone(id, act) {
  for (let attempt = 1; ; attempt++) {
    await act();
    try {
      await waitGone(id, 3000);
      return;
    } catch (err) {
      if (attempt === 5) throw err;
    }
  }
}

// Return in the chooser's text field until the chooser goes: a Return that meets the field's
// completion pop-up is taken by the pop-up.
async function accept(id) {
  await untilGone(id, () => {
    xdotool('windowfocus', '--sync', id);
    xdotool('key', 'Return');
  });
}

// The chooser titled `title`, once it takes input: its window id.
async function chooser(title) {
  const id = await findWindow(title);
  await sleep(300); // the chooser maps before its widgets take input; no state to poll from X
  xdotool('windowfocus', '--sync', id);
  return id;
}

// Types a folder into the folder chooser's location field (ctrl+L) and accepts it.
export async function chooseFolder(title, folder) {
  const id = await chooser(title);
  // Out of the "Recent" view first: there a folder chooser keeps its Open button disabled and
  // ignores a typed folder.
  xdotool('key', '--clearmodifiers', 'alt+Home');
  await sleep(500); // the home folder loads; nothing to poll from X
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  xdotool('type', '--delay', '5', folder);
  await accept(id);
}

// Types a path over the name the save chooser proposes and accepts it; returns the chooser's
// window id.
export async function chooseSaveFile(title, file) {
  const id = await chooser(title);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '5', file);
  await accept(id);
  return id;
}

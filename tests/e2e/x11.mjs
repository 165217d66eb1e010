// What the X server says about a top-level window: found by its exact title with xdotool, its
// state atoms with xprop, its geometry with xdotool. And the native choosers, driven with xdotool:
// there is no window manager under Xvfb.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { retryUntil, sleep } from './webdriver.mjs';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });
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
    await sleep(100);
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

// Does `act` until window `id` goes, giving each try 3 s to take effect.
export async function untilGone(id, act) {
  const gone = () => !visibleWindows().includes(id);
  const tryOnce = async () => {
    try {
      await act();
    } catch (err) {
      if (!gone()) throw err; // else it went while we acted on it
    }
  };
  await retryUntil(tryOnce, gone, `window ${id} to go`);
}

// Return in the chooser's text field until the chooser goes: a Return that meets the field's
// completion pop-up is taken by the pop-up.
async function accept(id) {
  await untilGone(id, () => {
    xdotool('windowfocus', '--sync', id);
    xdotool('key', 'Return');
  });
}

// The folders that program `pid` watches, by inode: a file chooser watches the folder it shows.
function watchedFolders(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`) !== 'anon_inode:inotify') continue;
      const info = fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8');
      for (const m of info.matchAll(/^inotify wd:\S+ ino:([0-9a-f]+)/gm)) inodes.add(BigInt(`0x${m[1]}`));
    } catch {
      // closed meanwhile
    }
  }
  return inodes;
}

// The home folder of program `pid`, as GLib finds it.
function homeOf(pid) {
  const home = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((v) => v.startsWith('HOME='));
  return home ? home.slice('HOME='.length) : os.userInfo().homedir;
}

// The chooser titled `title`, once it takes keys: its window id. The chooser maps before its
// widgets take keys, and X shows nothing that tells when they do; so alt+Home until the chooser
// shows the home folder, which it watches then. That also takes a folder chooser out of its
// "Recent" view, where its Open button stays disabled and a typed folder is ignored.
async function chooser(title) {
  const id = await findWindow(title);
  const pid = Number(xdotool('getwindowpid', id).trim());
  const home = fs.statSync(homeOf(pid), { bigint: true }).ino;
  await retryUntil(
    () => {
      xdotool('windowfocus', '--sync', id);
      xdotool('key', '--clearmodifiers', 'alt+Home');
    },
    () => watchedFolders(pid).has(home),
    `the chooser "${title}" to show the home folder`,
  );
  return id;
}

// Types a folder into the folder chooser's location field (ctrl+L) and accepts it.
export async function chooseFolder(title, folder) {
  const id = await chooser(title);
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

// What the X server says about a top-level window: found by its exact title with xdotool, its
// state atoms with xprop, its geometry with xdotool.
import { execFileSync } from 'node:child_process';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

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

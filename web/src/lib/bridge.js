// The page's only way to the native side: the desktop shell injects `window.__LUMORA__.invoke`
// at document start. Every call answers a Promise that resolves with the command's parsed JSON
// result or rejects with its parsed JSON error (a string).

/**
 * @param {string} cmd a command name, or "plugin:AREA|CMD" for a framework command
 * @param {object} [args]
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}) {
  const bridge = typeof window !== 'undefined' ? window.__LUMORA__ : undefined;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('command bridge unavailable');
  }
  return bridge.invoke(cmd, args);
}

/**
 * The single-selection folder or file chooser.
 * @param {{ directory: boolean, title: string }} opts
 * @returns {Promise<string | null>}
 */
export function chooseOpenPath({ directory, title }) {
  return invoke('plugin:dialog|open', { directory, multiple: false, title });
}

/**
 * The save-path chooser with one file-type filter.
 * @param {{ title: string, filterName: string, extensions: string[] }} opts
 * @returns {Promise<string | null>}
 */
export function chooseSavePath({ title, filterName, extensions }) {
  return invoke('plugin:dialog|save', { title, filters: [{ name: filterName, extensions }] });
}

// The page side of the command bridge, injected at document start into the top frame.
// invoke(cmd, args) posts {id, cmd, args} to the native side and returns a Promise; the native side
// answers each id exactly once through __settle(id, ok, jsonText).
(() => {
  if (window.__LUMORA__) return;
  const post = window.webkit.messageHandlers.lumora;
  const pending = new Map();
  let nextId = 1;

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post.postMessage(JSON.stringify({ id, cmd, args }));
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  }

  function settle(id, ok, jsonText) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(jsonText);
    } catch (err) {
      entry.reject(`malformed answer: ${err}`);
      return;
    }
    (ok ? entry.resolve : entry.reject)(value);
  }

  Object.defineProperty(window, '__LUMORA__', {
    value: Object.freeze({ invoke, __settle: settle }),
    writable: false,
    configurable: false,
  });

  // The drag-region marker: a primary press on the marked element itself (not its children) asks
  // to start dragging the window, a double press to toggle maximize.
  const swallow = () => {};
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-lumora-drag-region')) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(cmd).catch(swallow);
  });
})();

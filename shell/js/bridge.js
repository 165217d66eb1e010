// The page side of the command bridge, injected at document start into the top frame only, as a
// function that the native side calls with its key.
// invoke(cmd, args) posts one message per call and returns a Promise; the native side answers each
// call exactly once through __settle(load, id, ok, jsonText).
// - key: a secret of the native side. Child frames do not run this script and cannot read it, so
//   a message without it did not come from this bridge and is refused.
// - load: drawn afresh for every document. Ids restart at 1 on every load of the page; an answer
//   meant for an earlier load carries that load's value and settles nothing here.
(key) => {
  if (window.__LUMORA__) return;
  // Taken before any page script runs, so nothing the page replaces later sees a message.
  const handler = window.webkit.messageHandlers.lumora;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const load = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  // The call's own members come first: a message whose arguments cannot be read still names its call.
  const head = `{"key":${stringify(key)},"load":"${load}","id":`;
  const pending = new Map();
  let nextId = 1;

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        const argsText = stringify(args);
        const message = `${head}${id},"cmd":${stringify(cmd) ?? 'null'}${argsText === undefined ? '' : `,"args":${argsText}`}}`;
        post(message);
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  }

  function settle(answerLoad, id, ok, jsonText) {
    if (answerLoad !== load) return;
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let value;
    try {
      value = parse(jsonText);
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
}

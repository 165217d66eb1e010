// The dialog plugin's page script: alert() shows a native message box through the bridge and
// returns at once.
(() => {
  window.alert = (message) => {
    const text = message === undefined ? '' : String(message);
    window.__LUMORA__.invoke('plugin:dialog|message', { message: text }).catch(() => {});
  };
})();

// A module script, so the scheme must serve it as text/javascript for the page to reach "ready".
import { greeting } from './greeting.js';

const status = document.getElementById('status');
window.__LUMORA__
  .invoke('demo_echo', { text: greeting })
  .then((value) => {
    status.textContent = `ready: ${value.text}`;
  })
  .catch((err) => {
    status.textContent = `failed: ${err}`;
  });

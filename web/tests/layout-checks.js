// Layout checks shared by the page tests (Chromium) and the tests of the real window (WebKitGTK).
// Those marked "In the page" run there: each is self-contained, as it is sent as source text.

/**
 * In the page: what lies past the window's right edge or scrolls sideways, one line each; empty
 * when the layout fits the window.
 */
export function layoutOverflow() {
  const out = [];
  const right = document.documentElement.clientWidth;
  for (const sel of ['html', 'body', '.app', '.main-grid', '.controls', '.results', '.list-area', '.source-list']) {
    const e = document.querySelector(sel);
    if (e && e.scrollWidth > e.clientWidth) out.push(`${sel} scrolls sideways (${e.scrollWidth} > ${e.clientWidth})`);
  }
  const parts = ['.controls > *', '.remove-btn', '.stats > *', '.col-header > *', '.row-main > *', '.actions', '.origin-count'];
  for (const sel of parts) {
    for (const e of document.querySelectorAll(sel)) {
      const r = e.getBoundingClientRect();
      if (r.width > 0 && r.right > right + 0.5) out.push(`${sel} ends at ${Math.round(r.right)} > ${right}`);
    }
  }
  return out;
}

/**
 * In the page: how a path element is cut. A path cut at its beginning overflows its box, is laid
 * out right to left (so the overflow falls at its beginning) and ends its visible part with an
 * ellipsis. The engines disagree on the geometry of text cut by an ellipsis, so the styles are
 * read instead.
 * @param {string} selector
 */
export function pathCut(selector) {
  const e = document.querySelector(selector);
  const style = getComputedStyle(e);
  return { overflows: e.scrollWidth > e.clientWidth, direction: style.direction, textOverflow: style.textOverflow };
}

/** In the page: the list area's offset and visible height, and the positions rendered in it. */
export function listState() {
  const area = document.querySelector('.list-area');
  const shown = [...area.querySelectorAll('.row')].map((r) => Number(r.dataset.pos)).sort((a, b) => a - b);
  return { scrollTop: area.scrollTop, height: area.clientHeight, shown };
}

/**
 * The view positions the list must render for a `listState`: every row that shows in the list
 * area, and five more on each side (rows of 46 px).
 * @param {{ scrollTop: number, height: number }} state
 * @param {number} length the view length
 */
export function expectedSlice({ scrollTop, height }, length) {
  const first = Math.max(0, Math.floor(scrollTop / 46) - 5);
  const end = Math.min(length, Math.ceil((scrollTop + height) / 46) + 5);
  return Array.from({ length: end - first }, (_, i) => first + i);
}

const COLUMNS = ['.col-rank', '.col-ip', '.col-count', '.col-freq', '.col-chevron'];

/**
 * In the page: how far each column of the first rendered row lies from its header cell (left and
 * right edges, whole pixels), and whether the list scrolls (shows its scroll bar); null without
 * rows.
 */
export function columnDrift() {
  const area = document.querySelector('.list-area');
  const line = area.querySelector('.row .row-main');
  if (!line) return null;
  // COLUMNS again: this runs in the page, out of reach of the module.
  const cols = ['.col-rank', '.col-ip', '.col-count', '.col-freq', '.col-chevron'].map((c) => {
    const h = document.querySelector('.col-header ' + c).getBoundingClientRect();
    const r = line.querySelector(c).getBoundingClientRect();
    return [c, Math.round(r.left - h.left), Math.round(r.right - h.right)];
  });
  return { scrolls: area.scrollHeight > area.clientHeight, cols };
}

/** `columnDrift` when header and rows line up. */
export function noDrift(scrolls) {
  return { scrolls, cols: COLUMNS.map((c) => [c, 0, 0]) };
}

// Pure helpers behind the extraction page: address classes, flags, the filtered and sorted view,
// the virtual list's slice, the CSV report and the elapsed-time text.
//
// Every function here is free of page state and of the DOM, so the node tests call them directly.
// Rows are `IpResult` records as the back end sends them: { ip, count, country_code, country_name,
// is_noise, top_files: [{ path, count }] }. Nothing here mutates its arguments.

/** Height of one list row in CSS pixels. */
export const ROW_HEIGHT = 46;
/** The list area's height the slice assumes until the page has measured the real one. */
export const VIEWPORT_HEIGHT = 600;
/** Rows rendered beyond each edge of the assumed viewport. */
export const OVERSCAN = 5;

/**
 * True for the IPv4 private, loopback and link-local ranges the triage hides: 10/8, 127/8,
 * 172.16/12, 192.168/16 and 169.254/16. Any text that does not split into exactly four dotted
 * parts is not private, so no IPv6 text (mapped forms included) ever is.
 * @param {string} ip
 */
export function isPrivateIp(ip) {
  const parts = ip.split('.');
  if (parts.length !== 4) return false;
  const [a, b] = parts.map(Number);
  return (
    a === 10 ||
    a === 127 ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 169 && b === 254)
  );
}

/** The white flag shown for an address without a country. */
export const WHITE_FLAG = '\u{1F3F3}\u{FE0F}';

/**
 * The flag emoji of an ISO country code: each letter becomes its regional indicator symbol.
 * @param {string | null | undefined} code
 */
export function countryFlag(code) {
  if (!code) return WHITE_FLAG;
  let flag = '';
  for (const ch of code.toUpperCase()) flag += String.fromCodePoint(127397 + ch.charCodeAt(0));
  return flag;
}

/**
 * The flag's tooltip.
 * @param {string | null | undefined} name
 */
export function countryTooltip(name) {
  return name ? name : 'Unknown';
}

// 10.0.0.1 -> 010.000.000.001, so that a text collation orders dotted quads numerically.
function padOctets(ip) {
  return ip
    .split('.')
    .map((part) => part.padStart(3, '0'))
    .join('.');
}

/**
 * Builds the address-order comparator over a locale collator (the web view's by default).
 * IPv6 pairs are collated as they are; dotted texts are collated with every part padded to
 * three digits.
 * @param {Intl.Collator} [collator]
 * @returns {(a: string, b: string) => number}
 */
export function makeIpComparator(collator = new Intl.Collator()) {
  return (a, b) => {
    if (a.includes(':') || b.includes(':')) return collator.compare(a, b);
    return collator.compare(padOctets(a), padOctets(b));
  };
}

/**
 * The rows the page shows, in the chosen order. `results` is left in its received order.
 * @param {Array<object>} results
 * @param {{ hidePrivate: boolean, showNoise: boolean, searchQuery: string, sortOrder: string }} f
 * @param {(a: string, b: string) => number} [compareIp]
 */
export function filterAndSort(results, f, compareIp = makeIpComparator()) {
  const view = results.filter(
    (r) =>
      !(f.hidePrivate && isPrivateIp(r.ip)) &&
      (f.showNoise || !r.is_noise) &&
      r.ip.includes(f.searchQuery)
  );
  // Array.prototype.sort is stable, which keeps equal counts in their received order.
  if (f.sortOrder === 'ip') view.sort((a, b) => compareIp(a.ip, b.ip));
  else view.sort((a, b) => b.count - a.count);
  return view;
}

/**
 * How many noise rows "Reveal Hits" would add to the view: noise rows that pass the private
 * filter and the search.
 * @param {Array<object>} results
 * @param {{ hidePrivate: boolean, searchQuery: string }} f
 */
export function hiddenNoiseCount(results, f) {
  let k = 0;
  for (const r of results) {
    if (r.is_noise && !(f.hidePrivate && isPrivateIp(r.ip)) && r.ip.includes(f.searchQuery)) k++;
  }
  return k;
}

/**
 * The view positions the virtual list renders: first .. end - 1.
 * @param {number} scrollTop
 * @param {number} length the view length
 * @param {number} [viewportHeight] the visible height of the list area
 */
export function sliceBounds(scrollTop, length, viewportHeight = VIEWPORT_HEIGHT) {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(length, Math.ceil((scrollTop + viewportHeight) / ROW_HEIGHT) + OVERSCAN);
  return { first, end };
}

/**
 * The rendered slice: each row with its view position (`originalIdx`) and offset (`top`).
 * @param {Array<object>} view
 * @param {number} scrollTop
 * @param {number} [viewportHeight] the visible height of the list area
 */
export function visibleSlice(view, scrollTop, viewportHeight = VIEWPORT_HEIGHT) {
  const { first, end } = sliceBounds(scrollTop, view.length, viewportHeight);
  const rows = [];
  for (let i = first; i < end; i++) rows.push({ ...view[i], originalIdx: i, top: i * ROW_HEIGHT });
  return rows;
}

/** The report's header line, without its line feed. */
export const REPORT_HEADER = 'IP Address,Total Hits,Origins';

// A quoted CSV field (RFC 4180): Linux file names may hold double quotes, CR and LF; the quotes
// are doubled, line breaks are kept as they are inside the quotes.
function csvQuoted(text) {
  return '"' + text.replaceAll('"', '""') + '"';
}

/**
 * The CSV report of the rows as received: address and origins quoted, the count bare. Every
 * line ends with a single line feed.
 * @param {Array<object>} results
 */
export function buildIocReport(results) {
  let text = REPORT_HEADER + '\n';
  for (const r of results) {
    const origins = (r.top_files ?? []).map((f) => `${f.path} (${f.count})`).join(' | ');
    text += `${csvQuoted(r.ip)},${r.count},${csvQuoted(origins)}\n`;
  }
  return text;
}

/**
 * Seconds with two decimals and a decimal point under every locale (toFixed ignores the locale).
 * @param {number} ms
 */
export function formatElapsed(ms) {
  return (ms / 1000).toFixed(2);
}

/**
 * A number grouped in the web view's locale.
 * @param {number} n
 * @param {string | undefined} [locale]
 */
export function groupNumber(n, locale) {
  return Number(n).toLocaleString(locale);
}

/** The VirusTotal page of an address; the text goes in unchanged, IPv6 colons included. */
export function virusTotalUrl(ip) {
  return 'https://www.virustotal.com/gui/ip-address/' + ip;
}

/** The AbuseIPDB page of an address. */
export function abuseIpDbUrl(ip) {
  return 'https://www.abuseipdb.com/check/' + ip;
}

// The page's pure helpers, called directly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildIocReport,
  countryFlag,
  countryTooltip,
  filterAndSort,
  formatElapsed,
  groupNumber,
  hiddenNoiseCount,
  isPrivateIp,
  makeIpComparator,
  sliceBounds,
  visibleSlice,
  virusTotalUrl,
  abuseIpDbUrl
} from '../src/lib/ioc.js';

const row = (ip, count, extra = {}) => ({
  ip,
  count,
  country_code: null,
  country_name: null,
  is_noise: false,
  top_files: [],
  ...extra
});
const NO_FILTER = { hidePrivate: false, showNoise: true, searchQuery: '', sortOrder: 'hits' };
const ips = (rows) => rows.map((r) => r.ip);

test('isPrivateIp: the five IPv4 ranges and nothing else', () => {
  const cases = [
    ['10.0.0.1', true],
    ['10.255.255.255', true],
    ['127.0.0.1', true],
    ['172.16.0.1', true],
    ['172.31.255.255', true],
    ['192.168.1.1', true],
    ['169.254.1.1', true],
    ['172.15.0.1', false],
    ['172.32.0.1', false],
    ['100.64.0.1', false],
    ['192.169.0.1', false],
    ['169.253.0.1', false],
    ['11.0.0.1', false],
    ['8.8.8.8', false],
    // Not four dotted parts, or a first part that is no number: never private.
    ['10.0.0', false],
    ['10.0.0.1.5', false],
    ['::1', false],
    ['fe80::1', false],
    ['::ffff:10.0.0.1', false],
    ['::ffff:192.168.0.1', false],
    ['', false]
  ];
  for (const [ip, want] of cases) assert.equal(isPrivateIp(ip), want, ip);
});

test('countryFlag and its tooltip', () => {
  const cases = [
    [null, '\u{1F3F3}\u{FE0F}'],
    [undefined, '\u{1F3F3}\u{FE0F}'],
    ['', '\u{1F3F3}\u{FE0F}'],
    ['DE', '\u{1F1E9}\u{1F1EA}'],
    ['us', '\u{1F1FA}\u{1F1F8}'],
    ['Gb', '\u{1F1EC}\u{1F1E7}']
  ];
  for (const [code, want] of cases) assert.equal(countryFlag(code), want, String(code));
  assert.equal(countryTooltip(null), 'Unknown');
  assert.equal(countryTooltip(''), 'Unknown');
  assert.equal(countryTooltip('Germany'), 'Germany');
});

test('address order: dotted parts compare as numbers, IPv6 pairs as plain text', () => {
  const cmp = makeIpComparator(new Intl.Collator('en-US'));
  const less = [
    ['9.0.0.1', '10.0.0.1'],
    ['10.0.0.2', '10.0.0.10'],
    ['1.2.3.4', '1.2.30.4'],
    ['192.168.0.1', '192.168.0.100'],
    // With a colon on either side the texts are collated unpadded ("009.000..." would come first).
    ['10::1', '9.0.0.1'],
    ['2001:db8::10', '2001:db8::9']
  ];
  for (const [a, b] of less) {
    assert.ok(cmp(a, b) < 0, `${a} < ${b}`);
    assert.ok(cmp(b, a) > 0, `${b} > ${a}`);
  }
  assert.equal(cmp('8.8.8.8', '8.8.8.8'), 0);
});

test('view: the three filters and both orders', () => {
  const results = [
    row('8.8.8.8', 5),
    row('10.0.0.1', 9),
    row('fe80::1', 5, { is_noise: true }),
    row('9.9.9.9', 7),
    row('192.168.1.20', 5, { is_noise: true }),
    row('1.1.1.1', 5)
  ];
  const cases = [
    [{}, ['10.0.0.1', '9.9.9.9', '8.8.8.8', 'fe80::1', '192.168.1.20', '1.1.1.1']],
    [{ showNoise: false }, ['10.0.0.1', '9.9.9.9', '8.8.8.8', '1.1.1.1']],
    [{ hidePrivate: true }, ['9.9.9.9', '8.8.8.8', 'fe80::1', '1.1.1.1']],
    // Search is a plain, case-sensitive substring and is not trimmed.
    [{ searchQuery: 'fe80' }, ['fe80::1']],
    [{ searchQuery: 'FE80' }, []],
    [{ searchQuery: '.1' }, ['10.0.0.1', '192.168.1.20', '1.1.1.1']],
    [{ searchQuery: ' 8.8' }, []],
    [{ sortOrder: 'ip' }, ['1.1.1.1', '8.8.8.8', '9.9.9.9', '10.0.0.1', '192.168.1.20', 'fe80::1']],
    [{ sortOrder: 'ip', hidePrivate: true, showNoise: false }, ['1.1.1.1', '8.8.8.8', '9.9.9.9']]
  ];
  for (const [f, want] of cases) {
    const view = filterAndSort(results, { ...NO_FILTER, ...f }, makeIpComparator(new Intl.Collator('en-US')));
    assert.deepEqual(ips(view), want, JSON.stringify(f));
  }
  assert.equal(results[0].ip, '8.8.8.8', 'results keep their received order');
});

test('view sorted by hits keeps equal counts in received order, for many rows', () => {
  // Long enough that an unstable sort would show.
  const results = [];
  for (let i = 0; i < 600; i++) results.push(row(`10.${i >> 8}.${i & 255}.1`, i % 3));
  const view = filterAndSort(results, NO_FILTER);
  for (let i = 1; i < view.length; i++) {
    const [a, b] = [view[i - 1], view[i]];
    assert.ok(a.count > b.count || (a.count === b.count && results.indexOf(a) < results.indexOf(b)));
  }
});

test('hidden noise count follows the private filter and the search', () => {
  const results = [
    row('8.8.8.8', 9),
    row('10.0.0.1', 8),
    row('4.4.4.4', 3, { is_noise: true }),
    row('5.5.5.5', 2, { is_noise: true }),
    row('192.168.0.1', 1, { is_noise: true })
  ];
  const cases = [
    [{ hidePrivate: true, searchQuery: '' }, 2],
    [{ hidePrivate: false, searchQuery: '' }, 3],
    [{ hidePrivate: false, searchQuery: '5.5' }, 1],
    [{ hidePrivate: true, searchQuery: '192' }, 0]
  ];
  for (const [f, want] of cases) assert.equal(hiddenNoiseCount(results, f), want, JSON.stringify(f));
  assert.equal(hiddenNoiseCount([row('10.0.0.1', 1), row('8.8.8.8', 1)], { hidePrivate: true, searchQuery: '' }), 0);
});

test('virtual list slice', () => {
  const cases = [
    // [scrollTop, view length, first, end]
    [4600, 1000, 95, 119],
    [0, 1000, 0, 19],
    [0, 3, 0, 3],
    [0, 0, 0, 0],
    [45, 1000, 0, 20],
    [46, 1000, 0, 20],
    [46 * 990, 1000, 985, 1000]
  ];
  for (const [top, len, first, end] of cases) {
    assert.deepEqual(sliceBounds(top, len), { first, end }, `scrollTop ${top}, ${len} rows`);
  }
  const view = Array.from({ length: 1000 }, (_, i) => row(`1.1.${i >> 8}.${i & 255}`, 1000 - i));
  const slice = visibleSlice(view, 4600);
  assert.equal(slice.length, 24);
  assert.deepEqual(
    [slice[0].originalIdx, slice[0].top, slice.at(-1).originalIdx, slice.at(-1).top],
    [95, 95 * 46, 118, 118 * 46]
  );
  assert.equal(slice[0].ip, view[95].ip);
  assert.equal(view[95].originalIdx, undefined, 'the view rows are not modified');
});

test('CSV report: received order, raw quoted fields, LF endings', () => {
  const results = [
    row('8.8.8.8', 1234567, {
      top_files: [
        { path: 'C:\\logs\\fw,1.log', count: 1234000 },
        { path: '/var/log/a b.txt', count: 567 }
      ]
    }),
    row('2001:db8::1', 3),
    row('10.0.0.1', 12, { top_files: [{ path: 'x', count: 12 }] })
  ];
  assert.equal(
    buildIocReport(results),
    'IP Address,Total Hits,Origins\n' +
      '"8.8.8.8",1234567,"C:\\logs\\fw,1.log (1234000) | /var/log/a b.txt (567)"\n' +
      '"2001:db8::1",3,""\n' +
      '"10.0.0.1",12,"x (12)"\n'
  );
  assert.equal(buildIocReport([]), 'IP Address,Total Hits,Origins\n');
});

test('CSV report: double quotes inside a quoted field are doubled, line breaks kept', () => {
  const results = [
    row('8.8.8.8', 2, {
      top_files: [
        { path: '/evidence/we"ird.log', count: 1 },
        { path: '"/x"', count: 1 }
      ]
    }),
    row('10.0.0.1', 1, { top_files: [{ path: '/evidence/two\r\nlines', count: 1 }] })
  ];
  assert.equal(
    buildIocReport(results),
    'IP Address,Total Hits,Origins\n' +
      '"8.8.8.8",2,"/evidence/we""ird.log (1) | ""/x"" (1)"\n' +
      '"10.0.0.1",1,"/evidence/two\r\nlines (1)"\n'
  );
});

test('elapsed seconds: two decimals and a point', () => {
  const cases = [
    [50, '0.05'],
    [1, '0.00'],
    [1234.5, '1.23'],
    [61250, '61.25'],
    [999999, '1000.00']
  ];
  for (const [ms, want] of cases) assert.equal(formatElapsed(ms), want, String(ms));
});

test('grouping follows the locale', () => {
  assert.equal(groupNumber(1234567, 'en-US'), '1,234,567');
  assert.equal(groupNumber(1234567, 'de-DE'), '1.234.567');
  assert.equal(groupNumber(0, 'en-US'), '0');
});

test('lookup addresses keep the address text unchanged', () => {
  assert.equal(virusTotalUrl('2001:db8::1'), 'https://www.virustotal.com/gui/ip-address/2001:db8::1');
  assert.equal(abuseIpDbUrl('8.8.8.8'), 'https://www.abuseipdb.com/check/8.8.8.8');
});

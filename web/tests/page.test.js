// The built page in headless Chromium, against a scripted command bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, answer, openBrowser, openPage, row, serveBuild, until } from './harness.js';
import { columnDrift, expectedSlice, layoutOverflow, listState, noDrift, pathCut } from './layout-checks.js';

const EMPTY_SETTINGS = { result: { folders: [], hardware_mode: '', max_results: 200 } };
const ONE_SOURCE = { result: { folders: ['/data/logs'], hardware_mode: 'ssd', max_results: 200 } };

let server;
let browser;

before(async () => {
  server = await serveBuild();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const open = (script, viewport) => openPage(browser, server.url, script, viewport);
const extractButton = (page) => page.locator('.extract-btn');
const activeSegments = (page) => page.locator('.selector button.active').allInnerTexts();
const renderedPositions = (page) =>
  page.locator('.row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.pos)));

// Sets the list area's scroll offset (which the browser may clamp) and waits until the page has
// seen it: two animation frames, then the slice starting there.
async function scrollList(page, y) {
  const top = await page.locator('.list-area').evaluate(async (e, want) => {
    e.scrollTop = want;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return e.scrollTop;
  }, y);
  await until(async () => (await renderedPositions(page))[0] === Math.max(0, Math.floor(top / 46) - 5));
}

// Makes the list area exactly `px` tall (its visible height, inside its border) through the
// viewport's height: the list area takes what is left under the header and the status bar.
async function sizeListArea(page, px) {
  const height = () => page.locator('.list-area').evaluate((e) => e.clientHeight);
  const { width, height: viewport } = page.viewportSize();
  await page.setViewportSize({ width, height: viewport + px - (await height()) });
  assert.equal(await until(async () => (await height()) === px), true, `list area ${await height()} px`);
}

async function extract(page) {
  await extractButton(page).click();
  await page.locator('.extract-btn:not(.scanning)').waitFor();
}

describe('sources and storage mode', () => {
  test('adds, skips duplicates and cancelled choosers, removes, clears, switches mode', async () => {
    const { page, callsOf } = await open({
      answers: {
        get_settings: EMPTY_SETTINGS,
        'plugin:dialog|open': [
          { result: '/data/a' },
          { result: '/data/a' },
          { result: null },
          { result: 'C:\\cases\\dump.bin' }
        ]
      }
    });
    // A fresh back end reports an empty mode: the page shows SSD.
    assert.deepEqual(await activeSegments(page), ['Top Hits', 'Dual', 'M.2 / SSD']);
    assert.equal(await extractButton(page).isDisabled(), true);

    const addDir = page.getByRole('button', { name: '+ Add Directory' });
    for (let n = 1; n <= 3; n++) {
      await addDir.click();
      await until(async () => (await callsOf('plugin:dialog|open')).length === n);
    }
    await page.getByRole('button', { name: '+ Add File' }).click();
    await until(async () => (await callsOf('save_settings')).length === 2);
    assert.deepEqual(await page.locator('.source-item .path').evaluateAll((e) => e.map((x) => x.title)), [
      '/data/a',
      'C:\\cases\\dump.bin'
    ]);
    assert.equal(await extractButton(page).isDisabled(), false);

    await page.getByRole('button', { name: 'HDD (Stream)' }).click();
    await page.getByRole('button', { name: 'HDD (Stream)' }).click();
    await page.getByRole('button', { name: 'Remove source' }).first().click();
    await page.getByRole('button', { name: 'Clear All Sources' }).click();
    await until(async () => (await callsOf('save_settings')).length === 6);

    assert.deepEqual(await callsOf('plugin:dialog|open'), [
      { directory: true, multiple: false, title: 'Select Data Source' },
      { directory: true, multiple: false, title: 'Select Data Source' },
      { directory: true, multiple: false, title: 'Select Data Source' },
      { directory: false, multiple: false, title: 'Select Data File' }
    ]);
    const s = (folders, hardware_mode) => ({ settings: { folders, hardware_mode, max_results: 200 } });
    assert.deepEqual(await callsOf('save_settings'), [
      s(['/data/a'], 'ssd'),
      s(['/data/a', 'C:\\cases\\dump.bin'], 'ssd'),
      s(['/data/a', 'C:\\cases\\dump.bin'], 'hdd'),
      s(['/data/a', 'C:\\cases\\dump.bin'], 'hdd'),
      s(['C:\\cases\\dump.bin'], 'hdd'),
      s([], 'hdd')
    ]);
    assert.equal(await page.getByRole('button', { name: 'Clear All Sources' }).count(), 0);
    assert.equal(await extractButton(page).isDisabled(), true);
    await page.close();
  });

  test('shows the stored settings; a rejected load keeps the initial state', async () => {
    const loaded = await open({
      answers: { get_settings: { result: { folders: ['/x/one', '/y/two'], hardware_mode: 'hdd', max_results: 200 } } }
    });
    await loaded.page.locator('.source-item').nth(1).waitFor();
    assert.deepEqual(await activeSegments(loaded.page), ['Top Hits', 'Dual', 'HDD (Stream)']);
    assert.equal((await loaded.callsOf('get_settings')).length, 1);
    await loaded.page.close();

    const failed = await open({ answers: { get_settings: { error: 'settings lock broken' } } });
    await until(() => failed.consoleLines.some((l) => l.includes('settings lock broken')));
    assert.ok(failed.consoleLines.some((l) => l.includes('settings lock broken')));
    assert.equal(await failed.page.locator('.source-item').count(), 0);
    assert.deepEqual(await activeSegments(failed.page), ['Top Hits', 'Dual', 'M.2 / SSD']);
    assert.deepEqual(
      (await failed.calls()).map((c) => c.cmd),
      ['get_settings']
    );
    await failed.page.close();
  });

  test('a refused save leaves the change on the page and the failure on the console', async () => {
    const { page, callsOf, consoleLines } = await open({
      answers: {
        get_settings: EMPTY_SETTINGS,
        'plugin:dialog|open': { result: '/data/new' },
        save_settings: { error: 'invalid args `settings` for command `save_settings`: missing field `folders`' }
      }
    });
    await page.getByRole('button', { name: '+ Add Directory' }).click();
    await until(() => consoleLines.some((l) => l.includes('missing field `folders`')));
    assert.ok(consoleLines.some((l) => l.includes('missing field `folders`')));
    assert.equal((await callsOf('save_settings')).length, 1);
    assert.equal(await page.locator('.source-item .path').getAttribute('title'), '/data/new');
    assert.equal((await callsOf('plugin:dialog|message')).length, 0);
    await page.close();
  });
});

describe('extraction', () => {
  const rows = [
    row('8.8.8.8', 1500, {
      country_code: 'us',
      country_name: 'United States',
      top_files: [
        { path: '/data/logs/fw.log', count: 1234 },
        { path: '/data/logs/dns.log', count: 266 }
      ]
    }),
    row('10.0.0.1', 900),
    row('4.4.4.4', 300, { is_noise: true }),
    row('5.5.5.5', 200, { is_noise: true }),
    row('192.168.0.9', 100, { is_noise: true }),
    row('2001:db8::1', 50)
  ];
  const truncatedAnswer = answer(rows, { total_unique: 1234567, total_hits: 9876543, truncated: true });

  test('sends the radar mode, shows the rows, the status bar and both notices', async () => {
    const { page, callsOf } = await open({
      clock: true,
      answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: truncatedAnswer, advanceMs: 50 } }
    });
    await page.getByRole('button', { name: 'IPv4', exact: true }).click();
    assert.equal(await page.locator('.col-header .col-ip').innerText(), 'IP ADDRESS (V4)');
    await extract(page);
    assert.deepEqual(await callsOf('extract_ips_cmd'), [{ mode: 'v4' }]);

    assert.deepEqual(await page.locator('.chip').allInnerTexts(), [
      '⏱ 0.05s',
      '🌐 1,234,567 Unique IPs',
      '📊 9,876,543 Total Hits'
    ]);
    assert.deepEqual(await page.locator('.truncation-notice span').allInnerTexts(), [
      '⚠️',
      'Showing top 1,000 of 1,234,567 unique IPs — Export CSV for full dataset.'
    ]);
    const notice = page.locator('.noise-notice');
    const flat = async (loc) => (await loc.innerText()).replace(/\s+/g, ' ');
    assert.equal(await flat(notice), '🛡️ Smart Filter: 3 potential noise hits hidden. Reveal Hits');

    // Noise rows are out of the view; hiding private addresses takes one more noise row out of k.
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['8.8.8.8', '10.0.0.1', '2001:db8::1']);
    await page.getByLabel('Hide Private/Local IPs').check();
    assert.equal(await flat(notice), '🛡️ Smart Filter: 2 potential noise hits hidden. Reveal Hits');
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['8.8.8.8', '2001:db8::1']);

    await page.getByRole('button', { name: 'Reveal Hits' }).click();
    assert.equal(await page.getByLabel('Show Potential Noise').isChecked(), true);
    assert.equal(await notice.count(), 0);
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['8.8.8.8', '4.4.4.4', '5.5.5.5', '2001:db8::1']);
    assert.deepEqual(await page.locator('.row.noise .noise-badge').evaluateAll((e) => e.map((b) => b.title)), [
      'Detected in binary noise context',
      'Detected in binary noise context'
    ]);

    // Ranks are view positions; counts are grouped; flags and their tooltips.
    assert.deepEqual(await page.locator('.row .rank').allInnerTexts(), ['#1', '#2', '#3', '#4']);
    assert.equal(await page.locator('.row .count').first().innerText(), '1,500');
    const flags = await page.locator('.row .flag').evaluateAll((e) => e.map((f) => [f.textContent, f.title]));
    assert.deepEqual(flags[0], ['\u{1F1FA}\u{1F1F8}', 'United States']);
    assert.deepEqual(flags[3], ['\u{1F3F3}\u{FE0F}', 'Unknown']);

    // Bars scale to the first received row, whatever the order shown.
    await page.getByRole('button', { name: 'IP Address', exact: true }).click();
    const bars = await page
      .locator('.row')
      .evaluateAll((e) => e.map((r) => [r.querySelector('.ip').textContent, r.querySelector('.freq-bar').style.width]));
    // "2001:db8::1" against a dotted text is collated unpadded, so it comes first.
    assert.deepEqual(bars, [
      ['2001:db8::1', '3.33333%'],
      ['4.4.4.4', '20%'],
      ['5.5.5.5', '13.3333%'],
      ['8.8.8.8', '100%']
    ]);
    await page.close();
  });

  test('no noise notice when only private rows are hidden', async () => {
    const { page } = await open({
      answers: {
        get_settings: ONE_SOURCE,
        extract_ips_cmd: { result: answer([row('8.8.8.8', 9), row('10.1.2.3', 5), row('127.0.0.1', 2)]) }
      }
    });
    await page.getByLabel('Hide Private/Local IPs').check();
    await extract(page);
    await page.locator('.status-bar').waitFor();
    assert.equal(await page.locator('.noise-notice').count(), 0);
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['8.8.8.8']);
    await page.close();
  });

  test('a failed extraction drops the rows, alerts the error text and returns to the prompt', async () => {
    const { page, callsOf, consoleLines } = await open({
      answers: {
        get_settings: ONE_SOURCE,
        extract_ips_cmd: [{ result: truncatedAnswer }, { error: 'No directories configured for extraction.' }]
      }
    });
    await extract(page);
    assert.equal(await page.locator('.row').count(), 3);
    await extract(page);
    await until(async () => (await callsOf('plugin:dialog|message')).length === 1);
    assert.deepEqual(await callsOf('plugin:dialog|message'), [{ message: 'No directories configured for extraction.' }]);
    assert.ok(consoleLines.some((l) => l.startsWith('Scan error:') && l.includes('No directories configured')));
    await page.getByText('Select target directories/files and initiate extraction.').waitFor();
    assert.equal(await page.locator('.status-bar').count(), 0);
    assert.equal(await page.locator('.row').count(), 0);
    await page.close();
  });

  test('while scanning: button locked, stop and abort cancel, sources still editable', async () => {
    const { page, callsOf, consoleLines } = await open({
      answers: {
        get_settings: ONE_SOURCE,
        extract_ips_cmd: { hold: true },
        cancel_scan: [{ result: null }, { error: 'cancel refused' }],
        'plugin:dialog|open': { result: '/data/more' }
      }
    });
    await extractButton(page).click();
    await page.getByText('Carving raw data blocks for topological anomalies...').waitFor();
    assert.equal(await extractButton(page).innerText(), 'SCANNING DATA SET...');
    assert.equal(await extractButton(page).isDisabled(), true);

    await page.getByRole('button', { name: '⏹ STOP SCANNING' }).click();
    await page.getByRole('button', { name: 'Abort Process' }).click();
    await until(() => consoleLines.some((l) => l.startsWith('Cancel error:')));
    assert.equal((await callsOf('cancel_scan')).length, 2);
    assert.ok(consoleLines.some((l) => l.startsWith('Cancel error:') && l.includes('cancel refused')));

    await page.getByRole('button', { name: '+ Add Directory' }).click();
    await until(async () => (await callsOf('save_settings')).length === 1);
    assert.deepEqual((await callsOf('save_settings'))[0].settings.folders, ['/data/logs', '/data/more']);
    assert.equal((await callsOf('extract_ips_cmd')).length, 1);

    // The stopped scan answers normally, here with nothing found.
    await page.evaluate(() =>
      window.__release('extract_ips_cmd', { result: { results: [], total_unique: 0, total_hits: 0, truncated: false } })
    );
    await page.getByText('Scan complete. No IPs found in the dataset.').waitFor();
    assert.deepEqual((await page.locator('.chip').allInnerTexts()).slice(1), ['🌐 0 Unique IPs', '📊 0 Total Hits']);
    assert.equal(await page.getByRole('button', { name: '💾 Export CSV' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: '⏹ STOP SCANNING' }).count(), 0);
    assert.equal(await extractButton(page).innerText(), 'EXTRACT NETWORK IOCs');
    await page.close();
  });

  test('search is case-sensitive; a view emptied by filters stays blank', async () => {
    const { page } = await open({
      answers: {
        get_settings: ONE_SOURCE,
        extract_ips_cmd: { result: answer([row('fe80::1', 4), row('8.8.8.8', 3), row('fe80::abcd', 1)]) }
      }
    });
    await extract(page);
    const search = page.getByPlaceholder('Search IPs (e.g. 192.168...)');
    await search.fill('fe80');
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['fe80::1', 'fe80::abcd']);
    await search.fill('FE80');
    assert.equal(await page.locator('.row').count(), 0);
    assert.equal(await page.locator('.empty-state').count(), 0);
    await search.pressSequentially(':');
    await search.fill('::a');
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['fe80::abcd']);
    await page.close();
  });
});

describe('virtual list', () => {
  const thousand = Array.from({ length: 1000 }, (_, i) =>
    row(`11.${i >> 8}.${i & 255}.7`, 5000 - i, { top_files: [{ path: `/f/${i}`, count: 5000 - i }] })
  );

  test('renders only the slice around the scroll offset', async () => {
    const { page } = await open({
      answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: answer(thousand) } }
    });
    await extract(page);
    await sizeListArea(page, 600);
    assert.equal(await page.locator('.virtual-list').evaluate((e) => e.style.height), '46000px');
    assert.deepEqual(await renderedPositions(page), [...Array(19).keys()]);

    const scrollTo = (y) => scrollList(page, y);
    await scrollTo(4600);
    assert.deepEqual(await renderedPositions(page), Array.from({ length: 24 }, (_, i) => 95 + i));
    const first = await page
      .locator('.row')
      .first()
      .evaluate((r) => [r.style.top, r.querySelector('.rank').textContent, r.querySelector('.ip').textContent]);
    assert.deepEqual(first, ['4370px', '#96', thousand[95].ip]);

    for (const y of [123, 9999, 20000, 46000]) {
      await scrollTo(y);
      const shown = await renderedPositions(page);
      assert.ok(shown.length <= 24, `${shown.length} rows in the DOM at ${y}`);
    }

    // A list area of 600 px renders exactly the slice of a viewport assumed to be 600 px high.
    for (const y of [0, 45, 46, 123, 599, 4600, 9999, 20000, 46000 - 600]) {
      await scrollTo(y);
      assert.deepEqual(await renderedPositions(page), expectedSlice({ scrollTop: y, height: 600 }, 1000), `scrollTop ${y}`);
    }

    // A filter that shortens the view far below the scroll offset still shows its rows.
    await scrollTo(4600);
    await page.getByPlaceholder('Search IPs (e.g. 192.168...)').fill('.0.7');
    await until(async () => (await renderedPositions(page)).length > 0);
    const matching = thousand.filter((r) => r.ip.includes('.0.7')).map((r) => r.ip);
    assert.equal(matching.length, 15);
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), matching);
    await page.close();
  });

  test('a taller list area, and one that changes with the window, is filled to its bottom', async () => {
    const { page } = await open(
      { answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: answer(thousand) } } },
      { width: 1280, height: 1500 }
    );
    await extract(page);
    // The rows that show and five more on each side; the resize observer answers a frame later.
    const filled = async (what) => {
      const settled = async () => {
        const l = await page.evaluate(listState);
        return JSON.stringify(l.shown) === JSON.stringify(expectedSlice(l, 1000)) && l;
      };
      const l = (await until(settled)) || (await page.evaluate(listState));
      assert.deepEqual(l.shown, expectedSlice(l, 1000), what);
      return l;
    };

    await scrollList(page, 4600);
    const tall = await filled('1280 x 1500 at 4,600 px');
    assert.ok(tall.height > 1200, `list area ${tall.height} px`);
    await page.setViewportSize({ width: 1280, height: 800 });
    await filled('shrunk to 1280 x 800');
    // At the end of the list a taller window pulls the offset back; the slice follows it.
    await scrollList(page, 46000);
    await filled('scrolled to the end');
    await page.setViewportSize({ width: 1280, height: 1500 });
    const end = await filled('grown to 1280 x 1500 at the end');
    assert.equal(end.shown.at(-1), 999);
    await page.close();
  });

  test('expansion is keyed by position, survives a re-sort, and ignores the action buttons', async () => {
    const rows = [
      row('8.8.8.8', 100, {
        top_files: [
          { path: 'C:\\logs\\a.log', count: 1234 },
          { path: '/var/log/b', count: 7 }
        ]
      }),
      row('1.1.1.1', 50),
      row('2001:db8::5', 20)
    ];
    const { page, calls } = await open({
      answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: answer(rows) } }
    });
    await extract(page);
    const rowAt = (pos) => page.locator(`.row[data-pos="${pos}"]`);

    await rowAt(0).locator('.row-main').click();
    assert.equal(await rowAt(0).locator('.origins-title').innerText(), 'TRACKED FILE ORIGINS (TOP 2)');
    assert.deepEqual(await rowAt(0).locator('.origin').allInnerTexts(), [
      '📄\n\u200EC:\\logs\\a.log\u200E\n1234 hits',
      '📄\n\u200E/var/log/b\u200E\n7 hits'
    ]);
    const style = await rowAt(0).evaluate((r) => [r.style.zIndex, r.style.backgroundColor, r.style.height]);
    assert.deepEqual(style, ['10', 'rgba(30, 41, 59, 0.95)', 'auto']);
    assert.equal(await rowAt(1).evaluate((r) => [r.style.top, r.style.zIndex].join()), '46px,1');
    assert.equal(await rowAt(0).locator('.chevron').innerText(), '▲');

    // The same position stays open over whichever row stands there now.
    await page.getByRole('button', { name: 'IP Address', exact: true }).click();
    assert.deepEqual(await page.locator('.row .ip').allInnerTexts(), ['1.1.1.1', '2001:db8::5', '8.8.8.8']);
    assert.equal(await rowAt(0).locator('.origins-title').innerText(), 'TRACKED FILE ORIGINS (TOP 0)');

    // Enter toggles the focused line; other keys do not.
    await rowAt(1).locator('.row-main').focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('a');
    assert.equal(await rowAt(1).locator('.origins').count(), 0);
    await page.keyboard.press('Enter');
    assert.equal(await rowAt(1).locator('.origins').count(), 1);
    // An open row overlaps the rows under it; close it again to reach the next one.
    await page.keyboard.press('Enter');
    assert.equal(await rowAt(1).locator('.origins').count(), 0);

    await rowAt(0).locator('.row-main').click();
    assert.equal(await page.locator('.origins').count(), 0);

    // The action group neither toggles nor waits: copy, then the two lookups.
    await rowAt(1).locator('.row-main').hover();
    await rowAt(1).getByTitle('Copy IP').click();
    await rowAt(1).getByTitle('VirusTotal Lookup').click();
    await rowAt(1).getByTitle('AbuseIPDB Check').click();
    await rowAt(1).getByTitle('Copy IP').press('Enter');
    assert.equal(await rowAt(1).locator('.origins').count(), 0);
    const log = (await calls()).filter((c) => c.cmd === 'clipboard' || c.cmd === 'open_file');
    assert.deepEqual(log, [
      { cmd: 'clipboard', args: { text: '2001:db8::5' } },
      { cmd: 'open_file', args: { path: 'https://www.virustotal.com/gui/ip-address/2001:db8::5' } },
      { cmd: 'open_file', args: { path: 'https://www.abuseipdb.com/check/2001:db8::5' } },
      { cmd: 'clipboard', args: { text: '2001:db8::5' } }
    ]);

    // A new extraction forgets every expansion.
    await rowAt(2).locator('.row-main').click();
    assert.equal(await page.locator('.origins').count(), 1);
    await extract(page);
    assert.equal(await page.locator('.origins').count(), 0);
    await page.close();
  });
});

describe('export', () => {
  test('writes the received rows byte for byte, and reports success and failures', async () => {
    const rows = [
      row('8.8.8.8', 1500, {
        top_files: [
          { path: 'C:\\logs\\fw.log', count: 1234 },
          { path: '/data/logs/dns log.txt', count: 266 }
        ]
      }),
      row('10.0.0.1', 900, { is_noise: true, top_files: [{ path: '/x', count: 900 }] }),
      row('2001:db8::1', 900)
    ];
    const { page, callsOf } = await open({
      answers: {
        get_settings: ONE_SOURCE,
        extract_ips_cmd: { result: answer(rows, { total_unique: 4321, total_hits: 99999, truncated: true }) },
        'plugin:dialog|save': [
          { result: '/reports/a.csv' },
          { result: null },
          { result: '/reports/b.csv' },
          { error: 'dialog failed' }
        ],
        save_report_cmd: [{ result: null }, { error: 'Permission denied (os error 13)' }]
      }
    });
    await extract(page);
    // Filters and sort order do not reach the report.
    await page.getByLabel('Hide Private/Local IPs').check();
    await page.getByRole('button', { name: 'IP Address', exact: true }).click();
    await page.getByPlaceholder('Search IPs (e.g. 192.168...)').fill('8.8');

    const exportButton = page.getByRole('button', { name: '💾 Export CSV' });
    const messages = async (n) => {
      await until(async () => (await callsOf('plugin:dialog|message')).length >= n);
      return (await callsOf('plugin:dialog|message')).map((m) => m.message);
    };
    await exportButton.click();
    assert.deepEqual(await messages(1), ['Report saved successfully!']);
    await exportButton.click();
    await until(async () => (await callsOf('plugin:dialog|save')).length === 2);
    await exportButton.click();
    assert.deepEqual((await messages(2))[1], 'Could not export report: Permission denied (os error 13)');
    await exportButton.click();
    assert.deepEqual((await messages(3))[2], 'Could not export report: dialog failed');

    const dialogArgs = { title: 'Export IOC Report', filters: [{ name: 'CSV Report', extensions: ['csv'] }] };
    assert.deepEqual(await callsOf('plugin:dialog|save'), [dialogArgs, dialogArgs, dialogArgs, dialogArgs]);
    const expected =
      'IP Address,Total Hits,Origins\n' +
      '"8.8.8.8",1500,"C:\\logs\\fw.log (1234) | /data/logs/dns log.txt (266)"\n' +
      '"10.0.0.1",900,"/x (900)"\n' +
      '"2001:db8::1",900,""\n';
    assert.deepEqual(await callsOf('save_report_cmd'), [
      { path: '/reports/a.csv', content: expected },
      { path: '/reports/b.csv', content: expected }
    ]);
    await page.close();
  });
});

describe('export of Linux paths', () => {
  // Python's csv module, strict about quoting, as an analyst's own tooling would read a report.
  function readCsv(text) {
    const script =
      'import csv, io, json, sys\n' +
      'text = sys.stdin.buffer.read().decode("utf-8")\n' +
      'print(json.dumps(list(csv.reader(io.StringIO(text, newline=""), strict=True))))';
    return JSON.parse(execFileSync('python3', ['-c', script], { input: text, encoding: 'utf8' }));
  }

  test('a report of paths holding quotes, CR and LF reads back into the rows and fields shown', async () => {
    const rows = [
      row('8.8.8.8', 1500, {
        top_files: [
          { path: '/evidence/we"ird.log', count: 1000 },
          { path: '/evidence/"quoted, with a comma"', count: 500 }
        ]
      }),
      row('10.0.0.1', 900, {
        top_files: [
          { path: '/evidence/line\nbreak.log', count: 600 },
          { path: '/evidence/carriage\rreturn\r\n.log', count: 300 }
        ]
      }),
      row('2001:db8::1', 12, {
        top_files: [
          { path: '/evidence/"', count: 7 },
          { path: '""', count: 5 }
        ]
      }),
      row('1.1.1.1', 3)
    ];
    const { page, callsOf } = await open({
      answers: {
        get_settings: ONE_SOURCE,
        extract_ips_cmd: { result: answer(rows) },
        'plugin:dialog|save': { result: '/reports/linux.csv' },
        save_report_cmd: { result: null }
      }
    });
    await extract(page);

    // Each row as the page shows it: address, count without grouping, and its origin lines.
    const shown = [];
    for (let pos = 0; pos < rows.length; pos++) {
      const line = page.locator(`.row[data-pos="${pos}"]`);
      await line.locator('.row-main').click();
      shown.push(
        await line.evaluate((r) => [
          r.querySelector('.ip').textContent,
          r.querySelector('.count').textContent.replace(/\D/g, ''),
          [...r.querySelectorAll('.origin')]
            .map((o) => `${o.querySelector('.path').title} (${o.querySelector('.origin-count').textContent.split(' ')[0]})`)
            .join(' | ')
        ])
      );
      await line.locator('.row-main').click();
    }
    assert.equal(shown[1][2], '/evidence/line\nbreak.log (600) | /evidence/carriage\rreturn\r\n.log (300)');

    await page.getByRole('button', { name: '💾 Export CSV' }).click();
    await until(async () => (await callsOf('save_report_cmd')).length === 1);
    const [{ content }] = await callsOf('save_report_cmd');
    assert.deepEqual(readCsv(content), [['IP Address', 'Total Hits', 'Origins'], ...shown]);
    // Fields without a double quote are written as before.
    assert.ok(content.endsWith('\n"1.1.1.1",3,""\n'), JSON.stringify(content.slice(-40)));
    await page.close();
  });
});

describe('locale', () => {
  test('under de-DE, numbers group with points while the elapsed time keeps a decimal point', async () => {
    const german = await openBrowser({ locale: 'de-DE' });
    try {
      const { page } = await openPage(german, server.url, {
        clock: true,
        answers: {
          get_settings: ONE_SOURCE,
          extract_ips_cmd: {
            advanceMs: 50,
            result: answer([row('8.8.8.8', 1500), row('1.1.1.1', 1)], { total_unique: 1234, total_hits: 1501 })
          }
        }
      });
      await extract(page);
      assert.deepEqual(await page.locator('.chip').allInnerTexts(), [
        '⏱ 0.05s',
        '🌐 1.234 Unique IPs',
        '📊 1.501 Total Hits'
      ]);
      assert.equal(await page.locator('.row .count').first().innerText(), '1.500');
    } finally {
      await german.close();
    }
  });
});

describe('look', () => {
  const sample = [
    row('185.220.101.47', 48211, {
      country_code: 'DE',
      country_name: 'Germany',
      top_files: [
        { path: '/cases/2024-117/firewall/edge-fw01.log', count: 40122 },
        { path: '/cases/2024-117/proxy/squid-access.log', count: 8089 }
      ]
    }),
    row('10.20.30.40', 30877, { top_files: [{ path: '/cases/2024-117/firewall/edge-fw01.log', count: 30877 }] }),
    row('2a02:26f0:fe::5c', 12004, { country_code: 'NL', country_name: 'Netherlands' }),
    row('45.155.205.233', 9310, { country_code: 'RU', country_name: 'Russia' }),
    row('192.168.1.1', 7021),
    row('13.107.42.14', 5120, { country_code: 'US', country_name: 'United States' }),
    row('3.90.0.1', 2203, { is_noise: true, country_code: 'US', country_name: 'United States' }),
    row('8.8.4.4', 1200, { country_code: 'US', country_name: 'United States' }),
    row('1.0.0.1', 310, { country_code: 'AU', country_name: 'Australia' })
  ];

  test('layout at the window size and wider; screenshots of both', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const sources = {
      result: {
        folders: ['/cases/2024-117/firewall', '/cases/2024-117/proxy/squid-access.log'],
        hardware_mode: 'ssd',
        max_results: 200
      }
    };
    for (const [width, height] of [
      [760, 700],
      [1280, 800]
    ]) {
      const { page, consoleLines } = await open(
        {
          clock: true,
          answers: {
            get_settings: sources,
            extract_ips_cmd: {
              advanceMs: 1834,
              result: answer(sample, { total_unique: 1842, total_hits: 146318, truncated: true })
            }
          }
        },
        { width, height }
      );
      await page.locator('.source-item').nth(1).waitFor();
      const header = page.locator('header');
      assert.equal(await header.getAttribute('data-lumora-drag-region'), '');
      assert.equal(await page.getByAltText('Lumora Logo').evaluate((i) => i.naturalWidth), 1024);
      // The font service is unreachable here: every family falls back to a generic one.
      const families = await page.evaluate(() =>
        ['.title', '.subtitle', '.slogan', '.extract-btn', '.search'].map((s) => getComputedStyle(document.querySelector(s)).fontFamily)
      );
      for (const f of families) assert.match(f, /(sans-serif|monospace)$/);

      const controls = await page.locator('.controls').boundingBox();
      const results = await page.locator('.results').boundingBox();
      if (width <= 900) {
        assert.ok(controls.y + controls.height <= results.y, 'controls above the results');
      } else {
        assert.ok(controls.x + controls.width < results.x, 'controls beside the results');
        assert.ok(controls.width >= 240 && controls.width <= 320, `left column ${controls.width}px`);
      }
      await page.screenshot({ path: join(ARTIFACTS, `page-idle-${width}x${height}.png`) });

      await extract(page);
      await page.locator('.row[data-pos="0"] .row-main').click();
      await page.locator('.row[data-pos="4"] .row-main').hover();
      if (width <= 900) await page.locator('.results').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(ARTIFACTS, `page-results-${width}x${height}.png`) });
      assert.deepEqual(
        consoleLines.filter((l) => !l.includes('net::ERR_FAILED')),
        [],
        'nothing on the console but the refused font request'
      );
      await page.close();
    }
  });

  test('at 600 px and below the frequency column is gone from header and rows', async () => {
    const { page } = await open(
      { answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: answer(sample.slice(0, 3)) } } },
      { width: 560, height: 700 }
    );
    await extract(page);
    const shown = await page.locator('.col-freq').evaluateAll((e) => e.map((c) => getComputedStyle(c).display));
    assert.equal(shown.length, 4);
    assert.ok(shown.every((d) => d === 'none'));
    assert.equal(await page.locator('.logo').evaluate((i) => i.getBoundingClientRect().width), 34);
    await page.setViewportSize({ width: 700, height: 700 });
    assert.equal(await page.locator('.col-header .col-freq').evaluate((c) => getComputedStyle(c).display), 'block');
    await page.close();
  });

  test('no path or address of any length widens the layout, at any window width', async () => {
    // Realistic deep paths of exactly n characters: no blanks, so nothing to wrap at.
    const deepPath = (n, name) =>
      ('/cases/2024-117/' + 'exports/host-42/evidence/'.repeat(n)).slice(0, n - name.length).replace(/\/$/, '-') + name;
    const source = deepPath(130, '/firewall-edge');
    const huge = deepPath(1000, '/proxy/squid-access.log');
    const address = '2001:db8:' + 'ffff:'.repeat(60) + '1';
    const rows = [
      row('185.220.101.47', 48211, {
        top_files: [
          { path: deepPath(130, '/fw01.log'), count: 40122 },
          { path: huge, count: 8089 }
        ]
      }),
      row(address, 30877, { top_files: [{ path: huge, count: 30877 }] }),
      row('10.20.30.40', 2)
    ];
    const { page } = await open(
      {
        answers: {
          get_settings: { result: { folders: [source, huge, '/short'], hardware_mode: 'ssd', max_results: 200 } },
          extract_ips_cmd: { result: answer(rows, { truncated: true }) }
        }
      },
      { width: 760, height: 700 }
    );
    await page.locator('.source-item').nth(2).waitFor();
    await extract(page);
    await page.locator('.row[data-pos="0"] .row-main').click();

    for (const width of [420, 600, 760, 900, 901, 1024, 1280, 1920]) {
      await page.setViewportSize({ width, height: 700 });
      await until(async () => (await page.evaluate(() => document.documentElement.clientWidth)) === width);
      assert.deepEqual(await page.evaluate(layoutOverflow), [], `${width} px`);
      const cut = { overflows: true, direction: 'rtl', textOverflow: 'ellipsis' };
      assert.deepEqual(await page.evaluate(pathCut, '.source-item .path'), cut, `${width} px: the source`);
      assert.deepEqual(await page.evaluate(pathCut, '.origin:last-child .path'), cut, `${width} px: an origin`);
    }
    await page.setViewportSize({ width: 760, height: 700 });
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'page-long-paths-760x700.png') });
    await page.close();
  });

  test('the column header lines up with the rows, with and without the list scroll bar', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => row(`11.${i >> 8}.${i & 255}.7`, 5000 - i));
    for (const [width, height] of [
      [1280, 800],
      [760, 700],
      [560, 700]
    ]) {
      const { page } = await open(
        {
          answers: {
            get_settings: ONE_SOURCE,
            extract_ips_cmd: [{ result: answer(sample.slice(0, 3)) }, { result: answer(many) }]
          }
        },
        { width, height }
      );
      const drift = () => page.evaluate(columnDrift);
      const settles = async (scrolls, what) => {
        await until(async () => JSON.stringify(await drift()) === JSON.stringify(noDrift(scrolls)), 3000);
        assert.deepEqual(await drift(), noDrift(scrolls), `${width} x ${height}: ${what}`);
      };
      await extract(page);
      await settles(false, 'three rows');
      await extract(page);
      await settles(true, '1,000 rows');
      await scrollList(page, 4600);
      await page.locator('.list-area').evaluate((e) => (e.scrollTop = 0));
      await settles(true, 'scrolled and back');
      await page.getByPlaceholder('Search IPs (e.g. 192.168...)').fill('11.0.1.7');
      await settles(false, 'filtered to a few rows');
      await page.close();
    }
  });

  test("a row's action group shows under the pointer or keyboard focus, not after a click", async () => {
    const { page } = await open({
      answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: answer(sample) } }
    });
    await extract(page);
    const opacity = (pos) =>
      page.locator(`.row[data-pos="${pos}"] .actions`).evaluate((e) => getComputedStyle(e).opacity);
    // The group fades over .2 s: wait for the end of it.
    const settlesAt = async (pos, want) => {
      await until(async () => (await opacity(pos)) === want, 3000);
      return opacity(pos);
    };
    assert.equal(await opacity(0), '0');
    await page.locator('.row[data-pos="0"] .row-main').hover();
    assert.equal(await settlesAt(0, '1'), '1', 'under the pointer');
    await page.locator('.row[data-pos="0"]').getByTitle('Copy IP').click();
    await page.mouse.move(5, 5);
    assert.equal(await settlesAt(0, '0'), '0', 'once the pointer has left the clicked button');

    await page.locator('.row[data-pos="1"] .row-main').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.title), 'Copy IP');
    assert.equal(await settlesAt(1, '1'), '1', 'while one of its buttons has the keyboard focus');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await settlesAt(1, '0'), '0', 'once the keyboard focus has moved on');
    await page.close();
  });

  test('no text but the search field can be selected', async () => {
    const { page } = await open({
      answers: { get_settings: ONE_SOURCE, extract_ips_cmd: { result: answer(sample) } }
    });
    await extract(page);
    const selected = () => page.evaluate(() => String(window.getSelection()));
    const select = async (sel) => {
      await page.locator(sel).first().dblclick();
      assert.equal(await selected(), '', sel);
    };
    await select('.row[data-pos="0"] .ip');
    await page.locator('.row[data-pos="0"] .row-main').click();
    for (const sel of ['.row[data-pos="0"] .origin .path', '.row[data-pos="0"] .count', '.chip', '.source-item .path']) {
      await select(sel);
    }
    await page.locator('.title').click();
    await page.keyboard.press('Control+A');
    assert.equal(await selected(), '', 'select all');

    const search = page.getByPlaceholder('Search IPs (e.g. 192.168...)');
    await search.fill('185.2');
    await search.press('Control+A');
    assert.deepEqual(await search.evaluate((e) => [e.selectionStart, e.selectionEnd]), [0, 5]);
    await page.close();
  });
});

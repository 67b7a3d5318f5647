'use strict';
// From the login to the full settings page (every panel filled: the state,
// the settings with their table, the login, the error log, the event log,
// the settings backup, the database backups with the export's list of
// databases, the kept data folders, the logins), in headless Chromium against lighttpd and the real
// database server of the build's sandbox: the page reading its state in one
// request (server-cgi "console") against the same page reading each part by
// its own act side by side ("index.html?separate", as the page did before),
// the two ways taking turns in one run. Then the requests alone, timed in
// the page: the one "console" against the separate acts all at once.
// Prints the medians of each and the ratios (goal: the login to the full
// page within 300 ms on two quiet cores).
//
//   taskset -c 0,1 node bench/console_load_bench.js [ROUNDS]
//
// It uses the browser tests' fixture (tests/e2e/fixture.js; run npm ci in
// tests/e2e first): the build is E2E_BUILD (default build-test), its root is
// laid out anew, and nothing of that root may be running.

const path = require('node:path');
const { fx, base, step } = require(path.join(__dirname, '..', 'tests', 'e2e', 'fixture'));

const ROUNDS = Math.max(1, Number(process.argv[2]) || 15);

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// True in the page once every panel shows what it read.
function pageFull() {
  const text = (id) => (document.getElementById(id).textContent || '').trim();
  const select = document.getElementById('dbb-export-db');
  return document.body.hasAttribute('data-ready') && !['', 'Checking…'].includes(text('state')) &&
    text('who').startsWith('Logged in as') && text('log') !== '' &&
    document.querySelectorAll('#events tbody tr').length > 0 && text('backup-state') !== '–' &&
    document.querySelectorAll('#logins-list tbody tr').length > 0 &&
    text('dbb-summary') !== '–' && select.dataset.empty !== undefined;
}

// Logs out, then in again from the login page, which sends the browser to
// the page at `back`; the milliseconds from the click to the full page.
async function loginToFullPage(back) {
  const page = fx.page;
  // Away from the page first: its refresh would find the login gone and go
  // to the login page on its own.
  await page.goto('about:blank');
  // A logout that meets a busy moment of the platform's state is asked again.
  for (let i = 0; i < 5; i++) {
    const out = await fx.browser.request.post(base() + '/cgi-bin/login-cgi', {
      form: { act: 'logout' }, headers: { Origin: base(), Referer: base() + '/index.html' },
    });
    if ((await out.json()).success) break;
  }
  await page.goto(base() + '/login.html?back=' + encodeURIComponent(back));
  await page.waitForSelector('body[data-ready]');
  await page.fill('#username', fx.admin.name);
  await page.fill('#password', fx.admin.password);
  const t0 = Date.now();
  await page.click('#login-button');
  await page.waitForURL('**/' + back);
  await page.waitForFunction(pageFull, null, { polling: 'raf', timeout: 30000 });
  const ms = Date.now() - t0;
  // Of which the page's own loading, from its navigation's start, and the
  // longest of its requests for the state (the export's list aside).
  const [loading, request] = await page.evaluate(() => [Number(document.body.dataset.readyMs),
    Math.max(...performance.getEntriesByType('resource').filter((e) => e.name.includes('/cgi-bin/') &&
      !e.name.includes('db_list')).map((e) => e.duration))]);
  return { ms, loading, request };
}

// The requests alone, made by the page itself: the milliseconds until
// every reply is in.
function timeRequests(separate) {
  return fx.page.evaluate(async (bSeparate) => {
    const get = (program, params, method) => {
      const body = new URLSearchParams(params);
      return (method === 'GET' ? fetch('cgi-bin/' + program + '?' + body, { cache: 'no-store' })
        : fetch('cgi-bin/' + program, { method: 'POST', body, cache: 'no-store' })).then((r) => r.json());
    };
    const t0 = performance.now();
    if (!bSeparate) {
      await get('server-cgi', { act: 'console', lines: '100', table: '1', count: '50' }, 'GET');
    } else {
      await Promise.all([get('server-cgi', { act: 'status' }, 'GET'),
        get('settings-cgi', { act: 'get', table: '1' }, 'GET'),
        get('login-cgi', { act: 'whoami' }, 'GET'), get('server-cgi', { act: 'db_backup_status' }, 'GET'),
        get('server-cgi', { act: 'log', lines: '100' }, 'GET'), get('server-cgi', { act: 'examine' }, 'GET'),
        get('settings-cgi', { act: 'replaced_data' }, 'POST'), get('events-cgi', { count: '50' }, 'GET'),
        get('users-cgi', { act: 'list' }, 'GET')]);
    }
    return performance.now() - t0;
  }, separate);
}

step(`login to the full page, one request against the separate ones (${ROUNDS} rounds each)`, async () => {
  const ways = { one: 'index.html', separate: 'index.html?separate' };
  const full = { one: [], separate: [] };
  const requests = { one: [], separate: [] };
  const loading = { one: [], separate: [] };
  const slowest = { one: [], separate: [] };
  // One round of each first, not counted: the caches of the disk and the
  // browser warm up.
  for (const back of Object.values(ways)) await loginToFullPage(back);
  for (let i = 0; i < ROUNDS; i++) {
    // The two ways take turns, each first in every other round.
    for (const way of i % 2 ? ['separate', 'one'] : ['one', 'separate']) {
      const t = await loginToFullPage(ways[way]);
      full[way].push(t.ms);
      loading[way].push(t.loading);
      slowest[way].push(t.request);
      requests[way].push(await timeRequests(way === 'separate'));
    }
  }
  const m = (list) => median(list).toFixed(1);
  const ratio = (a, b) => (median(a) / median(b)).toFixed(2);
  console.log(`login to the full page: one request ${m(full.one)} ms, separate requests ${m(full.separate)} ms, ` +
    `ratio separate/one ${ratio(full.separate, full.one)} (goal: one request within 300 ms)`);
  for (const way of ['one', 'separate']) {
    console.log(`  ${way === 'one' ? 'one request' : 'separate requests'}: of which the page's loading ` +
      `${m(loading[way])} ms, its slowest request for the state ${m(slowest[way])} ms; each round: ` +
      `${full[way].join(' ')} ms`);
  }
  console.log(`the requests alone: "console" ${m(requests.one)} ms, the 9 separate acts at once ` +
    `${m(requests.separate)} ms, ratio ${ratio(requests.separate, requests.one)}`);
});

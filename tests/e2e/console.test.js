'use strict';
// The server console never shows a false state: the page against the real
// server of a build's sandbox (see fixture.js), in headless Chromium, with
// screenshots at 1280 and 375 px checked by axe-core. What it shows:
// a restart that restored settings need, a frozen server, a server stopped
// outside the page told from one that ended with errors, a login ended
// elsewhere, the event log searched as a whole, and where the keyboard
// focus and the announcements go.

const {
  assert, fs, path, LAYOUT, BIN, run, sleep, waitForGreeting, fx, base, shot, waitText, result, expectOk, status,
  logIn, step, livePid,
} = require('./fixture');

function serverPid() {
  return livePid(LAYOUT.MARIADB_PID_FILE);
}

step('log in and see the server run', async () => {
  await logIn(fx.admin);
  await waitText('#state', 'Running');
  assert.equal(await fx.page.isVisible('#restart-needed'), false);
  // Message areas are in the page from the start, empty, so that their
  // first message is announced.
  for (const id of ['status-msg', 'settings-msg', 'maint-msg', 'password-msg', 'backup-msg', 'events-msg']) {
    assert.equal(await fx.page.$eval('#' + id, (el) => el.hidden || el.closest('[hidden]') !== null), false, id);
  }
});

// The CGI requests the page makes while fn runs, as "program act" texts.
async function requestsDuring(fn) {
  const made = [];
  const note = (request) => {
    const url = new URL(request.url());
    if (!url.pathname.includes('/cgi-bin/')) return;
    const act = url.searchParams.get('act') || new URLSearchParams(request.postData() || '').get('act') || '';
    made.push(path.basename(url.pathname) + ' ' + act);
  };
  fx.page.on('request', note);
  try {
    await fn();
  } finally {
    fx.page.off('request', note);
  }
  return made.sort();
}

step('the page reads its state in one request when it loads and at each refresh', async () => {
  const page = fx.page;
  // Beside the state, only the export's list of the running server's
  // databases is read.
  const loading = async () => {
    const listed = page.waitForResponse((r) => r.url().includes('act=db_list'));
    await page.reload();
    await page.waitForSelector('body[data-ready]');
    await listed;
  };
  assert.deepEqual(await requestsDuring(loading), ['server-cgi console', 'server-cgi db_list']);
  await waitText('#log', 'ready for connections');
  await waitText('#events', 'Logged in.');
  await waitText('#who', `Logged in as ${fx.admin.name} (administrator)`);
  assert.notEqual(await status('dbb-summary'), '–');
  assert.notEqual(await status('backup-state'), '–');
  const refresh = () => page.waitForRequest((r) => r.url().includes('act=console'), { timeout: 12000 });
  assert.deepEqual(await requestsDuring(refresh), ['server-cgi console']);

  // A viewer's page: the same one request, and none of the panels that
  // need an administrator.
  const logOut = async () => {
    await page.click('#logout');
    await page.waitForURL('**/login.html');
  };
  await logOut();
  await logIn(fx.viewer);
  assert.deepEqual(await requestsDuring(loading), ['server-cgi console', 'server-cgi db_list']);
  await waitText('#who', `Logged in as ${fx.viewer.name}`);
  await waitText('#state', 'Running');
  for (const id of ['log', 'events', 'dbb-summary']) {
    assert.equal(await page.isVisible('#' + id), false, `a viewer sees #${id}`);
  }
  await logOut();
  await logIn(fx.admin);
});

step('restored settings under a running server: "Restart needed", and the page shows where it listens', async () => {
  const page = fx.page;
  const saved = fx.dbPort;
  const moved = fx.ports[0];
  await expectOk('#backup-msg', 'settings backup', () => page.click('#backup'));
  await page.fill('#port', String(moved));
  await expectOk('#settings-msg', 'apply settings: another port (restart)', () => page.click('#apply'));
  await waitText('#st-port', String(moved));
  await page.click('#restore');
  await page.waitForSelector('#confirm-restore[open]');
  await expectOk('#backup-msg', 'settings restore', () => page.click('#confirm-restore-ok'));
  // The files hold the saved port; the server still listens on the other.
  await waitText('#restart-needed', `Restart needed: port ${moved} → ${saved}.`);
  assert.equal(await status('st-port'), String(moved));
  assert.equal(await status('cn-port'), String(moved));
  assert.match(await page.inputValue('#cn-command'), new RegExp(`-P ${moved} `));
  await shot('restart-needed');
  await expectOk('#status-msg', 'restart from the banner', () => page.click('#restart-needed-btn'));
  assert.ok(await waitForGreeting(saved, 10000));
  await page.waitForSelector('#restart-needed', { state: 'hidden' });
  await waitText('#st-port', String(saved));
  assert.match(await page.inputValue('#cn-command'), new RegExp(`-P ${saved} `));
});

step('a frozen server shows "Not responding for N s" within 10 s, and Running again once it thaws', async () => {
  const pid = serverPid();
  assert.ok(pid > 0);
  process.kill(pid, 'SIGSTOP');
  try {
    await waitText('#state', 'Not responding for', 10000);
    assert.equal(await fx.page.getAttribute('#state', 'class'), 'state state-failed');
    await waitText('#state-said', 'The server: Not responding for');
    await shot('not-responding');
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  await waitText('#state', 'Running', 10000);
  await waitText('#state-said', 'The server: Running.');
});

step('stopped outside the page is not failed; a server that ended with errors shows its lines', async () => {
  const page = fx.page;
  // A success shown before is taken back when a later status contradicts it.
  await expectOk('#status-msg', 'restart (server-cgi)', () => page.click('#restart'));
  // Stopped from outside: by its pid, as another tool would.
  process.kill(serverPid(), 'SIGTERM');
  await waitText('#state', 'Stopped outside this page at ', 12000);
  assert.match(await status('state'), /^Stopped outside this page at \d\d:\d\d$/);
  assert.equal(await status('status-msg'), '', 'the old "restarted" stays beside a stopped server');
  await waitText('#state-said', 'The server: Stopped outside this page at');
  assert.equal(await page.isVisible('#end-errors'), false);
  await shot('stopped-outside');

  const optionFile = LAYOUT.MARIADB_SERVER_CNF;
  const options = fs.readFileSync(optionFile, 'utf8');
  fs.writeFileSync(optionFile, options + 'e2e-console-bogus = 1\n');
  try {
    spawnQuiet(path.join(BIN, 'kelvane-mysql-server-util'), ['start']);
    await waitText('#state', 'Failed: the server ended with errors', 12000);
    await waitText('#end-errors', "unknown variable 'e2e-console-bogus=1'");
    await shot('ended-with-errors');
  } finally {
    fs.writeFileSync(optionFile, options);
  }
  await expectOk('#status-msg', 'start (server-cgi)', () => page.click('#start'));
  await waitText('#state', 'Running');
  assert.equal(await page.isVisible('#end-errors'), false);
});

// The tool's failure is what this step wants; its exit status is not.
function spawnQuiet(program, args) {
  require('node:child_process').spawnSync(program, args, { timeout: 60 * 1000 });
}

step('Stop and Restart by keyboard keep the focus on the control or its result', async () => {
  const page = fx.page;
  await page.focus('#restart');
  await expectOk('#status-msg', 'restart by keyboard', () => page.keyboard.press('Enter'));
  await waitText('#state', 'Running');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'restart');
  await page.focus('#stop');
  await expectOk('#status-msg', 'stop by keyboard', () => page.keyboard.press('Enter'));
  await waitText('#state', 'Stopped');
  // Stop is off now: the focus is on what it did.
  await page.waitForFunction(() => document.activeElement.id === 'status-msg');
  await shot('stopped-by-keyboard');
  await expectOk('#status-msg', 'start (server-cgi)', () => page.click('#start'));
  await waitText('#state', 'Running');
});

step('the event log is searched as a whole: 5 errors behind 1,100 newer entries', async () => {
  const page = fx.page;
  const ctl = path.join(BIN, 'platformctl');
  run(ctl, ['event-add', '4', 'e2e-search', 'needle error', '--repeat', '5']);
  run(ctl, ['event-add', '1', 'e2e-search', 'needle filler', '--repeat', '1100']);
  await page.selectOption('#events-level', '4');
  await page.fill('#events-text', 'NEEDLE');
  await page.click('#search-events');
  await waitText('#events-count', 'Showing 5 matching entries.');
  const texts = await page.$$eval('#events tbody tr td:last-child', (tds) => tds.map((td) => td.textContent));
  assert.deepEqual(texts, ['needle error #5', 'needle error #4', 'needle error #3', 'needle error #2', 'needle error #1']);
  assert.equal(await page.isVisible('#older-events'), false);
  await shot('event-search');
  // The fillers page by page, past the old bound of 1000.
  await page.selectOption('#events-level', '1');
  await waitText('#events-count', 'Showing 50 matching entries; older ones follow.');
  for (let i = 0; i < 2; i++) await page.click('#older-events');
  await waitText('#events-count', 'Showing 150 matching entries');
  // A day range without the entries: nothing.
  await page.fill('#events-to', '2001-01-01');
  await page.click('#search-events');
  await waitText('#events-msg', 'No entry matches this search.');
  await page.fill('#events-to', '');
  await page.fill('#events-text', '');
  await page.selectOption('#events-level', '0');
  await waitText('#events-count', 'latest entries');
});

step('a login ended in another tab: to the login page at once, and back to the same place', async () => {
  const page = fx.page;
  await page.goto(base() + '/index.html#events-h');
  await page.waitForSelector('body[data-ready]');
  // Another tab of the same browser logs out: the same login cookie.
  const out = await fx.browser.request.post(base() + '/cgi-bin/login-cgi', {
    form: { act: 'logout' }, headers: { Origin: base(), Referer: base() + '/index.html' },
  });
  assert.equal((await out.json()).success, true);
  // No click: the next status check finds the login gone.
  await page.waitForURL('**/login.html?back=*', { timeout: 12000 });
  await page.waitForSelector('body[data-ready]');
  await shot('login-again');
  await page.fill('#username', fx.admin.name);
  await page.fill('#password', fx.admin.password);
  await page.click('#login-button');
  await page.waitForURL('**/index.html#events-h');
  await page.waitForSelector('body[data-ready]');
  await waitText('#who', `Logged in as ${fx.admin.name}`);
  // Only a place of this page: a login page sent elsewhere stays here.
  await page.goto(base() + '/login.html?back=' + encodeURIComponent('https://elsewhere.example/'));
  await page.waitForURL('**/index.html');
  await sleep(100);
});

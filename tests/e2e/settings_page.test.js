'use strict';
// The settings page end to end: Debian's Chromium, headless, drives the page
// that lighttpd serves on 127.0.0.1, with the app's CGI programs and the real
// database server of a build's sandbox behind it. Every step leaves
// screenshots at 1280 and 375 px in <build>/e2e-output/, each screen is
// checked with axe-core (no violation allowed), and the page's own timing of
// each long action, with the time from login to the full page, is written to
// <build>/e2e-output/timings.txt.
//
// The build folder is E2E_BUILD (default <top>/build-test); its root, its
// locations, its programs' folder and its initial root password come from the
// pakyard-layout.sh that the build wrote. The test lays its root out anew, so nothing of that root may be running: a database server or
// web server of the root that is alive makes the test refuse to start. It
// ends only what it started, by process id (lighttpd, the browser) or
// through the server tool (the database server).

const {
  test, assert, spawn, spawnSync, crypto, fs, net, os, path, TOP, BUILD, LAYOUT_FILE, LAYOUT, ROOT, BIN, OUT, CHROMIUM, LONG_MS, WIDTHS, run, sleep, freePorts, greeting, waitForGreeting, portAnswers, rootLogsIn, listenAddress, livePid, fx, base, axeViolations, shot, waitText, shown, result, noteTime, expectOk, status, logIn, step,
} = require('./fixture');

step('log in: a wrong password shows its sentence, the right one opens the page', async () => {
  const page = fx.page;
  await page.goto(base() + '/login.html');
  await page.waitForSelector('body[data-ready]');
  await page.fill('#username', fx.admin.name);
  await page.fill('#password', 'not-' + fx.admin.password);
  await page.click('#login-button');
  await waitText('#login-msg', 'The user name or the password is wrong. (error 5014)');
  await shot('login-wrong-password');

  await page.fill('#password', fx.admin.password);
  // From the click to a page that shows the server's state and the event
  // log in full.
  const t0 = Date.now();
  await page.click('#login-button');
  await page.waitForURL('**/index.html');
  await page.waitForSelector('body[data-ready]');
  const msFull = Date.now() - t0;
  const msPage = Number(await page.getAttribute('body', 'data-ready-ms'));
  assert.notEqual(await status('state'), 'Checking…');
  assert.equal(await page.isVisible('#events'), true);
  const line = `login to the full page (status, event log): ${msFull} ms (goal under 500 ms), of which ` +
    `${msPage} ms from the page's start of loading`;
  fx.timings.push(line);
  console.log(line);
  await waitText('#who', `Logged in as ${fx.admin.name} (administrator)`);
  const sid = (await fx.browser.cookies(base())).find((c) => c.name === 'sid');
  assert.ok(sid, 'no sid cookie');
  assert.equal(sid.httpOnly, true);
  assert.equal(sid.sameSite, 'Strict');
  assert.equal(sid.path, '/');
  await shot('logged-in');
});

step('read the status', async () => {
  await waitText('#state', 'Running');
  assert.equal(await fx.page.getAttribute('#state', 'class'), 'state state-running');
  assert.equal(await status('st-enable'), 'Enabled');
  assert.equal(await status('st-port'), String(fx.dbPort));
  assert.equal(await status('st-remote'), 'This appliance only');
  assert.match(await status('st-version'), /^\d+\.\d+\.\d+$/);
  assert.match(await status('st-uptime'), /^\d+ (s|min)/);
  assert.match(await status('st-connections'), /^\d+$/);
  assert.match(await status('st-data'), /^\d+(\.\d)? (KB|MB|GB)$/);
  assert.match(await status('st-disk'), /^\d+(\.\d)? (MB|GB|TB)$/);
  assert.match(await status('st-checked'), /^\d\d:\d\d:\d\d$/);
  await waitText('#st-db', 'Up to date');
  // Up to date: no upgrade is offered and no password asked for.
  assert.equal(await fx.page.isVisible('#upgrade-form'), false);
  assert.equal(await fx.page.isVisible('#upgrade-banner'), false);
  await waitText('#upgrade-none', 'no upgrade is needed');
  await fx.page.waitForSelector('#apply:not([disabled])');
  assert.equal(await fx.page.isDisabled('#start'), true, 'Start is offered for a running server');
  assert.equal(await fx.page.isDisabled('#stop'), false);
  // How to connect: the port and socket of the server, as a command line.
  assert.equal(await fx.page.inputValue('#cn-command'), `mysql -h 127.0.0.1 -P ${fx.dbPort} -u root -p`);
  assert.match(await status('cn-socket'), /^\/.*\.sock$/);
  // A console without a certificate of its own (this build's, as the
  // appliance's) is never opened to the network: the card tells nothing of
  // it and offers no such choice.
  for (const part of ['#cn-console', '#cn-open', '#cn-close', '#cn-cert-row']) {
    assert.equal(await fx.page.isVisible(part), false, part + ' is shown');
  }
  await waitText('#log', 'ready for connections');
  assert.equal(await fx.page.inputValue('#port'), String(fx.dbPort));
  await waitText('#events', 'Logged in.');
  await shot('status');
});

step('the port is checked in the page before it is sent', async () => {
  const page = fx.page;
  let posts = 0;
  const count = (request) => { if (request.method() === 'POST') posts += 1; };
  page.on('request', count);
  for (const [typed, reason] of [['70000', 'The port must be from 1 to 65535.'], ['0', 'The port must be from 1 to 65535.'],
    ['33a', 'The port may hold digits only.'], ['', 'Type a port number.']]) {
    await page.fill('#port', typed);
    await page.click('#apply');
    await waitText('#port-error', reason);
    assert.equal(await page.getAttribute('#port', 'aria-invalid'), 'true');
  }
  await shot('port-checked-in-page');

  // A port below 1024 asks first; cancelled, nothing is sent.
  await page.fill('#port', '999');
  await page.click('#apply');
  await page.waitForSelector('#confirm-lowport[open]');
  await waitText('#confirm-lowport', 'Use port 999 all the same?');
  await shot('port-below-1024-confirm', false);
  await page.click('#confirm-lowport button[value="cancel"]');
  await page.waitForSelector('#confirm-lowport:not([open])', { state: 'attached' });

  // The port is read only while the server is to run: the field follows.
  await page.uncheck('#enable');
  assert.equal(await page.isDisabled('#port'), true, 'the port can be edited while the server is not to run');
  await shot('port-off-while-disabled');
  await page.check('#enable');
  assert.equal(await page.isDisabled('#port'), false);
  page.off('request', count);
  assert.equal(posts, 0, 'a bad port was sent');
});

step('change the port: the server answers on the new one', async () => {
  const page = fx.page;
  const newPort = fx.ports[0];
  await page.fill('#port', String(newPort));
  await expectOk('#settings-msg', 'apply settings: new port (restart)', () => page.click('#apply'));
  await waitText('#st-port', String(newPort));
  assert.ok(await waitForGreeting(newPort, 10000), `nothing answers on the new port ${newPort}`);
  assert.equal(await portAnswers(fx.dbPort), false, 'the old port still answers');
  await waitText('#events', `Changed port number from ${fx.dbPort} to ${newPort}.`);
  fx.dbPort = newPort;
  await shot('port-changed');
});

step('a port in use shows its sentence and changes nothing', async () => {
  const page = fx.page;
  const taken = fx.ports[1];
  run(path.join(BIN, 'platformctl'), ['port-add', 'e2e-other-app', String(taken)]);
  await page.fill('#port', String(taken));
  const r = await result('#settings-msg', () => page.click('#apply'));
  assert.equal(r.kind, 'error');
  assert.match(r.text, /This port is already in use\. Choose another port\. \(error 5032\)/);
  noteTime('apply settings: port in use (refused)', r);
  await page.click('#refresh-status');
  await waitText('#st-port', String(fx.dbPort));
  assert.ok(await waitForGreeting(fx.dbPort, 5000));
  await shot('port-in-use');
  await page.fill('#port', String(fx.dbPort));
});

step('turn remote access on and off', async () => {
  const page = fx.page;
  const optionFile = LAYOUT.MARIADB_SERVER_CNF;
  await page.check('#remote');
  await expectOk('#settings-msg', 'apply settings: remote access on (restart)', () => page.click('#apply'));
  await waitText('#st-remote', 'Allowed from other computers');
  assert.doesNotMatch(fs.readFileSync(optionFile, 'utf8'), /^\s*bind-address/m);
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.match(listenAddress(fx.dbPort) || '', /^0+$/, 'the server does not listen on every address');
  await waitText('#cn-remote', 'only accounts whose host is not localhost can log in');
  assert.equal(await fx.page.inputValue('#cn-command'), `mysql -h 127.0.0.1 -P ${fx.dbPort} -u USER -p`);
  await page.click('#copy-command');
  await waitText('#cn-copied', 'ommand line');
  await shot('remote-on');

  await page.uncheck('#remote');
  await expectOk('#settings-msg', 'apply settings: remote access off (restart)', () => page.click('#apply'));
  await waitText('#st-remote', 'This appliance only');
  assert.match(fs.readFileSync(optionFile, 'utf8'), /^\s*bind-address\s*=\s*127\.0\.0\.1/m);
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.equal(listenAddress(fx.dbPort), '0100007F', 'the server does not listen on 127.0.0.1 only');
  await shot('remote-off');
});

// Fills and sends the form of root's password; returns the result shown.
// The pid of the sandbox's database server, 0 when none runs.
function serverPid() {
  return livePid(LAYOUT.MARIADB_PID_FILE);
}

step('a setting the page lays out from the settings table: checked in the page, then applied', async () => {
  const page = fx.page;
  await page.waitForSelector('#setting-max_connections');
  assert.equal(await page.inputValue('#setting-max_connections'), '151');
  await waitText('#setting-max_connections-hint', 'A whole number from 10 to 10000; the default is 151.');
  await page.fill('#setting-max_connections', '5');
  await page.click('#apply');
  await waitText('#setting-max_connections-error', 'It must be from 10 to 10000.');
  assert.equal(await page.getAttribute('#setting-max_connections', 'aria-invalid'), 'true');
  await shot('table-setting-checked-in-page');
  await page.fill('#setting-max_connections', '200');
  await expectOk('#settings-msg', 'apply settings: most connections at once (restart)', () => page.click('#apply'));
  await waitText('#events', 'Changed max_connections from 151 to 200.');
  assert.equal(await page.inputValue('#setting-max_connections'), '200');
  await shot('table-setting-applied');
});

step('the status follows a server stopped outside the page, and Start brings it back', async () => {
  const page = fx.page;
  // Stopped from outside: by its pid, as another tool would.
  process.kill(serverPid(), 'SIGTERM');
  // No click: the page checks again by itself within seconds.
  // Its log ends with a normal shutdown: stopped, not failed.
  await waitText('#state', 'Stopped outside this page at ', 12000);
  assert.equal(await page.isDisabled('#start'), false);
  assert.equal(await status('st-connections'), '–');
  await shot('stopped-outside');
  await expectOk('#status-msg', 'start (server-cgi)', () => page.click('#start'));
  await waitText('#state', 'Running');
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  await waitText('#events', 'Service started.');
  await shot('started');
});

step('stop, a password change while stopped says so, then restart and start', async () => {
  const page = fx.page;
  await expectOk('#status-msg', 'stop (server-cgi)', () => page.click('#stop'));
  await waitText('#state', 'Stopped');
  assert.equal(serverPid(), 0);
  assert.equal(await page.isChecked('#enable'), false, 'the enable flag follows a stop');
  assert.equal(await page.isDisabled('#port'), true);
  const r = await changeRootPassword('root', fx.rootPassword, 'never-set');
  assert.equal(r.kind, 'error');
  assert.match(r.text, /The database server is stopped, so root's password cannot be changed\./);
  await shot('stopped');
  await expectOk('#status-msg', 'start (server-cgi)', () => page.click('#start'));
  await waitText('#state', 'Running');
  const before = serverPid();
  await expectOk('#status-msg', 'restart (server-cgi)', () => page.click('#restart'));
  await waitText('#state', 'Running');
  assert.notEqual(serverPid(), before, 'no new server process after the restart');
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  await waitText('#events', 'Service restarted.');
  await shot('restarted');
});

step("a failed start shows the server's reason beside the error, and the error log shows it", async () => {
  const page = fx.page;
  const optionFile = LAYOUT.MARIADB_SERVER_CNF;
  const options = fs.readFileSync(optionFile, 'utf8');
  await expectOk('#status-msg', 'stop (server-cgi)', () => page.click('#stop'));
  fs.writeFileSync(optionFile, options + 'e2e-bogus-option = 1\n');
  try {
    const r = await result('#status-msg', () => page.click('#start'));
    assert.equal(r.kind, 'error');
    assert.match(r.text, /The database server did not start\. Why, and the ways out, are shown below\. \(error 5401\)/);
    // The server's own lines stand once, in the cause panel.
    await waitText('#cause-lines', "unknown variable 'e2e-bogus-option=1'");
    noteTime('start that fails (server-cgi)', r);
    await waitText('#state', 'Failed');
    await page.click('#refresh-log');
    await waitText('#log', "unknown variable 'e2e-bogus-option=1'");
    await shot('start-failed-with-reason');
  } finally {
    fs.writeFileSync(optionFile, options);
  }
  await expectOk('#status-msg', 'start (server-cgi)', () => page.click('#start'));
  await waitText('#state', 'Running');
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  await page.selectOption('#log-lines', '50');
  await page.waitForFunction(() => document.querySelector('#log').textContent.split('\n').length === 50);
  await waitText('#log', 'ready for connections');
  await shot('error-log');
});

async function changeRootPassword(user, current, fresh, again) {
  const page = fx.page;
  await page.fill('#db-user', user);
  await page.fill('#db-pw', current);
  await page.fill('#new-pw', fresh);
  await page.fill('#new-pw2', again === undefined ? fresh : again);
  return result('#password-msg', () => page.click('#change-pw'));
}

step("change root's password: checked twice in the page, a wrong one refused, then the new one logs in", async () => {
  const page = fx.page;
  const fresh = 'n3w "pass" \\ $x `y`';
  await page.fill('#db-user', 'root');
  await page.fill('#db-pw', fx.rootPassword);
  await page.fill('#new-pw', fresh);
  await page.fill('#new-pw2', fresh + 'x');
  await page.click('#change-pw');
  await waitText('#new-pw-error', 'The two new passwords differ.');
  await shot('password-mismatch');

  let r = await changeRootPassword('root', 'wrong-' + fx.rootPassword, fresh);
  assert.equal(r.kind, 'error');
  assert.match(r.text, /The database refused this user name and current password\. \(error 5014\)/);
  await shot('password-wrong');

  r = await changeRootPassword('root', fx.rootPassword, fresh);
  assert.equal(r.kind, 'ok', r.text);
  noteTime("change root's password", r);
  assert.ok(rootLogsIn(fx.dbPort, fresh), 'root does not log in with the new password');
  assert.ok(!rootLogsIn(fx.dbPort, fx.rootPassword), 'root still logs in with the old password');
  fx.currentRoot = fresh;
  await shot('password-changed');
});

step('reset the root password, then log in with the reset password', async () => {
  const page = fx.page;
  await page.click('#reset-pw');
  await page.waitForSelector('#confirm-reset[open]');
  await waitText('#confirm-reset', "when you leave it empty, the package's initial password");
  assert.equal(await page.getAttribute('#confirm-reset a[data-close-dialog]', 'href'), '#password-h');
  await shot('reset-confirm', false);
  await expectOk('#maint-msg', 'reset root password', async () => {
    await page.click('#confirm-reset-ok');
    // While it works, nothing can be sent again.
    await page.waitForSelector('#maint-msg.working');
    const during = await page.evaluate(() => ({
      working: document.querySelector('#maint-msg').classList.contains('working'),
      allDisabled: [...document.querySelectorAll('[data-action]')].every((b) => b.disabled),
    }));
    assert.ok(!during.working || during.allDisabled, 'an action button stayed usable while the reset ran');
    await shot('reset-working');
  });
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.ok(rootLogsIn(fx.dbPort, fx.rootPassword), 'root does not log in with the reset password');
  assert.ok(!rootLogsIn(fx.dbPort, fx.currentRoot), 'the password before the reset still works');

  // Through the page: the password form logs in with the reset password.
  const next = 'after-reset-' + crypto.randomBytes(4).toString('hex');
  const r = await changeRootPassword('root', fx.rootPassword, next);
  assert.equal(r.kind, 'ok', r.text);
  noteTime("change root's password after the reset", r);
  assert.ok(rootLogsIn(fx.dbPort, next));
  fx.currentRoot = next;
  await shot('reset-done');
});

step('upgrade a data folder that needs it and see it done', async () => {
  const page = fx.page;
  const infoFile = path.join(LAYOUT.MARIADB_DATA_DIR, 'mysql_upgrade_info');
  const installed = fs.readFileSync(infoFile, 'utf8');
  // An upgrade-info file of an older server makes the data folder need one.
  fs.writeFileSync(infoFile, '10.3.39-MariaDB');
  await page.click('#refresh-status');
  await waitText('#st-db', 'Needs an upgrade');
  assert.equal(await page.isVisible('#upgrade-banner'), true, 'no upgrade banner beside the status');
  assert.equal(await page.isVisible('#upgrade-form'), true);
  await shot('upgrade-needed');

  await page.fill('#upgrade-pw', 'wrong-' + fx.currentRoot);
  let r = await result('#maint-msg', () => page.click('#upgrade'));
  assert.equal(r.kind, 'error');
  assert.match(r.text, /Root's database password is not correct\. \(error 5014\)/);
  await shot('upgrade-wrong-password');

  await page.fill('#upgrade-pw', fx.currentRoot);
  r = await expectOk('#maint-msg', 'upgrade database (until "get" shows it done)', () => page.click('#upgrade'),
    600 * 1000);
  assert.match(r.text, /The database is upgraded\./);
  await waitText('#st-db', 'Up to date');
  assert.equal(await page.isVisible('#upgrade-banner'), false);
  assert.equal(fs.readFileSync(infoFile, 'utf8').split('.').slice(0, 2).join('.'),
    installed.split('.').slice(0, 2).join('.'));
  await waitText('#events', 'Upgrade MariaDB database.');
  await shot('upgrade-done');
});

step('reinitialize: the confirmation names what is lost', async () => {
  const page = fx.page;
  await page.click('#init-db');
  await page.waitForSelector('#confirm-init[open]');
  const text = (await page.textContent('#confirm-init')).replace(/\s+/g, ' ');
  for (const lost of ['every database and every table with all their data', 'every database user account',
    "root's current password", 'cannot be undone']) {
    assert.ok(text.includes(lost), `the confirmation does not say: ${lost}`);
  }
  assert.equal(await page.isDisabled('#confirm-init-ok'), true);
  await shot('reinitialize-confirm', false);
  await page.check('#confirm-init-check');
  await expectOk('#maint-msg', 'reinitialize database', () => page.click('#confirm-init-ok'));
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.ok(rootLogsIn(fx.dbPort, fx.rootPassword), `root does not have the initial password: ${fx.lastLoginError}`);
  assert.ok(!rootLogsIn(fx.dbPort, fx.currentRoot));
  await waitText('#events', 'Reinitialize database.');
  await shot('reinitialized');
});

step('back up the settings, change the port, and restore them after seeing the examination', async () => {
  const page = fx.page;
  await waitText('#backup-state', 'There is no backup yet.');
  await expectOk('#backup-msg', 'settings backup', () => page.click('#backup'));
  await waitText('#backup-state', `holds port ${fx.dbPort}, the port in use now.`);
  await shot('backup-done');

  const saved = fx.dbPort;
  const moved = fx.ports[2];
  await page.fill('#port', String(moved));
  await expectOk('#settings-msg', 'apply settings: port for the restore (restart)', () => page.click('#apply'));
  await waitText('#st-port', String(moved));
  fx.dbPort = moved;

  // The confirmation shows what a restore would do before anything changes.
  await page.click('#restore');
  await page.waitForSelector('#confirm-restore[open]');
  await waitText('#confirm-restore', `holds port ${saved} (port ${moved} now).`);
  await shot('restore-confirm', false);
  await expectOk('#backup-msg', 'settings restore', () => page.click('#confirm-restore-ok'));
  await waitText('#backup-msg', 'Restart the server to run with them.');
  await page.waitForFunction((port) => document.querySelector('#port').value === port, String(saved));
  await expectOk('#status-msg', 'restart after the restore (server-cgi)', () => page.click('#restart'));
  assert.ok(await waitForGreeting(saved, 10000), `nothing answers on the restored port ${saved}`);
  assert.equal(await portAnswers(moved), false);
  fx.dbPort = saved;
  await waitText('#events', 'Settings restored.');
  await shot('restored');

  // Another app takes the port of the backup: the page says so and offers
  // no restore.
  await page.fill('#port', String(moved));
  await expectOk('#settings-msg', 'apply settings: port away from the backup (restart)', () => page.click('#apply'));
  fx.dbPort = moved;
  run(path.join(BIN, 'platformctl'), ['port-add', 'e2e-taken-app', String(saved)]);
  const r = await result('#backup-msg', () => page.click('#restore'));
  assert.equal(r.kind, 'error');
  assert.match(r.text, new RegExp(`Another app uses port ${saved} now, so this backup cannot be restored\\.`));
  assert.equal(await page.isVisible('#confirm-restore'), false);
  await shot('restore-port-taken');
  run(path.join(BIN, 'platformctl'), ['port-del', 'e2e-taken-app']);
});

step('the event log: filtered by level, and older entries on request', async () => {
  const page = fx.page;
  // Enough entries for a second page: backups are quick and logged.
  await page.evaluate(async () => {
    for (let i = 0; i < 50; i++) {
      await fetch('cgi-bin/server-cgi', { method: 'POST', body: new URLSearchParams({ act: 'backup' }) });
    }
  });
  await page.click('#refresh-events');
  await waitText('#events-count', 'Showing 50 latest entries; older ones follow.');
  assert.equal(await page.isVisible('#older-events'), true);
  await page.click('#older-events');
  await page.waitForFunction(() => document.querySelectorAll('#events tbody tr').length > 50);
  await page.selectOption('#events-level', '4');
  await waitText('#events-count', 'matching entries');
  const levels = await page.$$eval('#events tbody tr', (rows) => rows.map((r) => r.className));
  assert.ok(levels.length > 0, 'no error entry in the log');
  assert.deepEqual([...new Set(levels)], ['level-4']);
  await waitText('#events', 'Service startup');
  await shot('event-log-errors-only');
  await page.selectOption('#events-level', '0');
  await waitText('#events-count', 'latest entries');
});

step('keyboard and narrow screens', async () => {
  const page = fx.page;
  // Every control has a name a screen reader reads.
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, button')]
    .filter((el) => !(el.labels && el.labels.length) && !el.textContent.trim() && !el.getAttribute('aria-label'))
    .map((el) => el.id || el.outerHTML));
  assert.deepEqual(unnamed, []);

  // Tab reaches every control of the page.
  await page.goto(base() + '/index.html');
  await page.waitForSelector('body[data-ready]');
  const reached = new Set();
  for (let i = 0; i < 90; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement && document.activeElement.id));
  }
  for (const id of ['logout', 'stop', 'restart', 'refresh-status', 'cn-command', 'copy-command', 'enable', 'port', 'remote',
    'apply', 'reset-pw', 'init-db', 'db-user', 'db-pw', 'new-pw', 'new-pw2', 'change-pw', 'backup', 'restore',
    'log-lines', 'refresh-log', 'log', 'events-level', 'refresh-events']) {
    assert.ok(reached.has(id), `Tab never reaches #${id}`);
  }
  // A dialog opens from the keyboard and Escape leaves it without an action.
  await page.focus('#init-db');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#confirm-init[open]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#confirm-init:not([open])', { state: 'attached' });
  assert.equal(await page.isHidden('#maint-msg'), true);

  await page.setViewportSize({ width: 320, height: 720 });
  await page.evaluate(() => window.scrollTo(0, 0));
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 320), 'the page is wider than 320 px');
  await page.screenshot({ path: path.join(OUT, 'narrow-320px.png'), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });
  // Two columns on a desktop screen: the password form beside the status.
  const [statusBox, passwordBox] = await Promise.all(['#status-h', '#password-h'].map((sel) =>
    page.locator(sel).boundingBox()));
  assert.ok(passwordBox.x > statusBox.x + 400, 'one column at 1280 px');
  // The focus ring stands out from the ground: 3:1 at least.
  const ring = await page.evaluate(() => {
    const el = document.createElement('span');
    el.style.color = 'var(--focus)';
    document.body.appendChild(el);
    const color = getComputedStyle(el).color;
    el.remove();
    return color;
  });
  await page.focus('#copy-command');
  await page.keyboard.press('Shift+Tab');
  const outline = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return style.outlineStyle + ' ' + style.outlineColor;
  });
  assert.equal(outline, 'solid ' + ring, 'the focused control shows no focus ring');
  assert.ok(contrast(ring, 'rgb(255, 255, 255)') >= 3, `focus ring ${ring} against white`);
  assert.ok(contrast(ring, 'rgb(242, 244, 247)') >= 3, `focus ring ${ring} against the grey ground`);
  await shot('desktop');
});

// The contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+/g).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

step('a non-administrator reads the status, and is offered nothing that needs an administrator', async () => {
  const page = fx.page;
  await page.click('#logout');
  await page.waitForURL('**/login.html');
  await shot('login');
  await logIn(fx.viewer);
  await waitText('#who', `Logged in as ${fx.viewer.name}`);
  assert.equal(await page.isVisible('#notice'), true);
  await waitText('#state', 'Running');
  assert.match(await status('st-version'), /^\d+\.\d+\.\d+$/);
  for (const id of ['start', 'stop', 'restart', 'apply', 'enable', 'port', 'remote', 'reset-pw', 'init-db']) {
    assert.equal(await page.isDisabled('#' + id), true, `#${id} is offered to a non-administrator`);
  }
  for (const id of ['events-h', 'log-h', 'backup-h']) {
    assert.equal(await page.isVisible('#' + id), false, `#${id} is shown to a non-administrator`);
  }
  assert.equal(await page.isVisible('.admin-reason'), true);
  // A click on a control that is off opens no dialog and sends nothing.
  await page.click('#init-db', { force: true });
  assert.equal(await page.isVisible('#confirm-init'), false);
  assert.equal(await page.isVisible('#events-msg'), false, 'the event log panel shows an error');
  assert.equal(await page.isEnabled('#change-pw'), true);
  await shot('not-an-administrator');
});

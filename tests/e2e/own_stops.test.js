'use strict';
// The package's own stops and the messages that follow the state, in the
// page against the real server of a build's sandbox (see fixture.js), in
// headless Chromium, with screenshots at 1280 and 375 px checked by
// axe-core: a restore from the page, from a running, a stopped and a failed
// server with the enable flag on, ends with the server running; a restore
// whose data does not start, and the server tool's stop, are told in their
// own words, never as "Stopped outside this page"; an action's success is
// taken back when a later status contradicts it, and a failure that is over
// is marked "Earlier:"; backups of a folder used before stay listed,
// restorable and deletable after the folder is moved. Servers are stopped
// from outside by their pid; the test ends only what it started.

const {
  assert, fs, net, path, LAYOUT, ROOT, BIN, run, sleep, fx, afterSteps, shot, result, expectOk, status, logIn, step,
  livePid, ...fixture
} = require('./fixture');

// A restore or a start with the long wait takes a while.
const waitText = (selector, wanted, ms = 60000) => fixture.waitText(selector, wanted, ms);

const SERVER = path.join(LAYOUT.MARIADB_BINARY_DIR, 'sbin/mariadbd');
const OTHER_BACKUPS = path.join(ROOT, 'other_backups');
const CLOCK = '\\d\\d:\\d\\d';

function serverPid() {
  return livePid(LAYOUT.MARIADB_PID_FILE);
}

// Ends the server from outside, by its pid, and waits until it has gone.
async function stopFromOutside(signal = 'SIGTERM') {
  const pid = serverPid();
  assert.ok(pid > 0, 'no server runs');
  process.kill(pid, signal);
  const end = Date.now() + 30000;
  while (fs.existsSync(`/proc/${pid}`) && Date.now() < end) await sleep(100);
  assert.equal(fs.existsSync(`/proc/${pid}`), false, 'the server did not end');
}

// While it stands, every start of the live server ends before the server
// runs; the private servers that check a backup's copy (--no-defaults)
// run as before. Each switch is one rename.
function failEveryStart() {
  fs.renameSync(SERVER, SERVER + '.real');
  fs.writeFileSync(SERVER + '.new', '#!/bin/sh\ncase " $* " in *\' --no-defaults \'*) ;; *) exit 1 ;; esac\n' +
    `exec '${SERVER}.real' "$@"\n`, { mode: 0o755 });
  fs.renameSync(SERVER + '.new', SERVER);
}

function startAsBefore() {
  if (fs.existsSync(SERVER + '.real')) fs.renameSync(SERVER + '.real', SERVER);
}

afterSteps(() => {
  startAsBefore();
  if (fx.blocker) fx.blocker.close();
});

// Restores the first backup of the list from the page; the result shown.
async function restoreFromPage(hasText) {
  const page = fx.page;
  await page.click('#dbb-refresh');
  const row = page.locator('#dbb-list tbody tr[data-name]', hasText ? { hasText } : {}).first();
  await row.waitFor();
  await row.getByRole('button', { name: /^Restore/ }).click();
  await page.waitForSelector('#confirm-db-restore[open]');
  // Back up first is on while no verified backup is younger than a day.
  if (await page.isChecked('#dbb-restore-backup-first')) await page.uncheck('#dbb-restore-backup-first');
  return result('#dbb-msg', () => page.click('#confirm-db-restore-ok'), 180000);
}

step('log in, start from the page and make a backup', async () => {
  await logIn(fx.admin);
  await waitText('#state', 'Running');
  await expectOk('#status-msg', 'restart', () => fx.page.click('#restart'));
  await waitText('#st-enable', 'Enabled');
  assert.match(run(path.join(BIN, 'kelvane-mysql-backup-util'), ['now']), /^verified /);
});

step('a success is taken back when the server is then stopped from outside; messages carry their time', async () => {
  assert.match(await status('status-msg'), new RegExp(`^${CLOCK}:\\d\\d The server is restarted\\. Done in `));
  await stopFromOutside();
  await waitText('#state', 'Stopped outside this page at ', 15000);
  assert.match(await status('state'), new RegExp(`^Stopped outside this page at ${CLOCK}$`));
  assert.equal(await status('status-msg'), '', 'the "restarted" stays beside a stopped server');
  await shot('stopped-outside');
});

step('a restore from a stopped server with the enable flag on ends with the server running', async () => {
  const r = await restoreFromPage();
  assert.equal(r.kind, 'ok', r.text);
  assert.match(r.text, new RegExp(`^${CLOCK}:\\d\\d The databases were restored from the backup of `));
  await waitText('#state', 'Running');
  assert.equal(await fx.page.getAttribute('#state', 'class'), 'state state-running');
  await shot('restored-from-stopped');
});

step('a restore of a running server, and of a failed one, ends with the server running', async () => {
  const running = await restoreFromPage();
  assert.equal(running.kind, 'ok', running.text);
  await waitText('#state', 'Running');
  await stopFromOutside('SIGKILL');
  await waitText('#state', 'Failed: enabled but not running', 15000);
  await shot('failed-before-restore');
  const failed = await restoreFromPage();
  assert.equal(failed.kind, 'ok', failed.text);
  await waitText('#state', 'Running');
  await shot('restored-from-failed');
});

step('a restore whose data does not start is told as the restore\'s stop, not as one from outside', async () => {
  failEveryStart();
  try {
    const r = await restoreFromPage();
    assert.equal(r.kind, 'error', r.text);
    await waitText('#dbb-restore-state', 'the old data folder could not be started again either');
    await waitText('#dbb-restore-state', 'the data as it was before is back in place.');
  } finally {
    startAsBefore();
  }
  await waitText('#state', 'Stopped by the restore of a backup at ', 15000);
  assert.match(await status('state'), new RegExp(`^Stopped by the restore of a backup at ${CLOCK}$`));
  await waitText('#st-enable', 'Enabled');
  await shot('stopped-by-restore');
  await expectOk('#status-msg', 'start after the failed restore', () => fx.page.click('#start'));
  await waitText('#state', 'Running');
});

step('the server tool\'s stop is told in its own words', async () => {
  run(path.join(BIN, 'kelvane-mysql-server-util'), ['stop']);
  await waitText('#state', 'Stopped by the server tool at ', 15000);
  assert.ok(!(await status('state')).includes('outside'));
  assert.equal(await status('status-msg'), '', 'the "started" stays beside a stopped server');
  await shot('stopped-by-tool');
});

step('a failed start is marked "Earlier:" once the server runs after all', async () => {
  const page = fx.page;
  fx.blocker = net.createServer();
  await new Promise((resolve) => fx.blocker.listen(fx.dbPort, '127.0.0.1', resolve));
  const r = await result('#status-msg', () => page.click('#start'), 60000);
  assert.equal(r.kind, 'error', r.text);
  assert.match(r.text, new RegExp(`^${CLOCK}:\\d\\d `));
  fx.blocker.close();
  fx.blocker = null;
  run(path.join(BIN, 'kelvane-mysql-server-util'), ['start']);
  await waitText('#state', 'Running', 15000);
  await waitText('#status-msg', 'Earlier: ', 15000);
  assert.equal(await page.getAttribute('#status-msg', 'class'), 'message error past');
  await shot('failure-earlier');
});

step('"Done: the server is running." goes once the server is stopped from outside', async () => {
  const page = fx.page;
  await stopFromOutside();
  fx.blocker = net.createServer();
  await new Promise((resolve) => fx.blocker.listen(fx.dbPort, '127.0.0.1', resolve));
  await result('#status-msg', () => page.click('#start'), 60000);
  await page.waitForSelector('#cause-panel', { state: 'visible' });
  await page.locator('#cause-remedies button').first().click();
  await page.waitForSelector('#confirm-remedy[open]');
  await page.click('#confirm-remedy button[value="ok"]');
  await waitText('#cause-msg', 'Done: the server is running.');
  assert.match(await status('cause-msg'), new RegExp(`^${CLOCK}:\\d\\d Done: the server is running\\.`));
  fx.blocker.close();
  fx.blocker = null;
  fx.dbPort = Number(await status('st-port'));
  await waitText('#state', 'Running');
  await shot('remedy-done');
  await stopFromOutside();
  await waitText('#state', 'Stopped outside this page at ', 15000);
  assert.equal(await status('cause-msg'), '', 'the remedy\'s "running" stays beside a stopped server');
  await shot('remedy-done-taken-back');
  await expectOk('#status-msg', 'start', () => page.click('#start'));
});

step('moving the backup folder keeps the earlier folder\'s backups listed, restorable and deletable', async () => {
  const page = fx.page;
  fs.mkdirSync(OTHER_BACKUPS, { mode: 0o700, recursive: true });
  await page.fill('#dbb-folder', OTHER_BACKUPS);
  await expectOk('#dbb-msg', 'move the backup folder', () => page.click('#dbb-save'));
  await page.click('#dbb-refresh');
  await waitText('#dbb-list tbody', ', the folder used before)');
  const rows = page.locator('#dbb-list tbody tr[data-name]');
  const earlier = await rows.count();
  assert.ok(earlier >= 1);
  assert.equal(await page.locator('#dbb-list .dbb-earlier').count(), earlier);
  await page.locator('#dbb-list').scrollIntoViewIfNeeded();
  await shot('earlier-folder-listed');
  const r = await restoreFromPage('the folder used before');
  assert.equal(r.kind, 'ok', r.text);
  await waitText('#state', 'Running');
  for (let n = earlier; n > 0; n -= 1) {
    await rows.first().getByRole('button', { name: /^Delete/ }).click();
    await page.waitForSelector('#confirm-delete[open]');
    await expectOk('#dbb-msg', 'delete a backup of the earlier folder', () => page.click('#confirm-delete-ok'));
    await page.waitForFunction((left) => document.querySelectorAll('#dbb-list tbody tr[data-name]').length === left,
      n - 1);
  }
  await waitText('#dbb-list', 'No backups yet.');
  assert.equal(await page.locator('#dbb-list .dbb-earlier').count(), 0);
  await shot('earlier-folder-emptied');
  await page.fill('#dbb-folder', '');
  await expectOk('#dbb-msg', 'back to the package\'s backup folder', () => page.click('#dbb-save'));
});

'use strict';
// A stop the server has not followed, and recovery mode's ways out, in the
// page against the real server of a build's sandbox (see fixture.js), in
// headless Chromium, with screenshots at 1280 and 375 px checked by
// axe-core. A frozen server's stop times out: the badge says when the stop
// was asked instead of "Running" beside "Disabled", until the server has
// ended. In recovery mode the banner's links lead to the export and to a
// backup's restore, both work there, and the restore ends the mode.

const {
  assert, fs, path, LAYOUT, BIN, run, sleep, fx, shot, waitText, result, expectOk, status, logIn, step, livePid,
} = require('./fixture');

const RECOVERY_CNF = path.join(LAYOUT.MARIADB_CONF_DIR, 'conf.d/kelvane_recovery.cnf');

function serverPid() {
  return livePid(LAYOUT.MARIADB_PID_FILE);
}

// SQL as root over the sandbox server's socket.
function sql(text) {
  return run(path.join(LAYOUT.MARIADB_BINARY_DIR, 'bin/mysql'), ['--user=root', '-N', '-B'], text).trim();
}

async function waitGone(pid, ms) {
  const end = Date.now() + ms;
  while (fs.existsSync(`/proc/${pid}`) && livePid(LAYOUT.MARIADB_PID_FILE) === pid && Date.now() < end) await sleep(100);
}

step('log in and see the server run', async () => {
  await logIn(fx.admin);
  await waitText('#state', 'Running');
});

step('a stop that times out on a frozen server says when it was asked, until the server ends', async () => {
  const page = fx.page;
  const pid = serverPid();
  assert.ok(pid > 0);
  process.kill(pid, 'SIGSTOP');
  let frozen = true;
  try {
    const asked = new Date();
    const r = await result('#status-msg', () => page.click('#stop'), 60000);
    assert.equal(r.kind, 'error', r.text);
    const hhmm = String(asked.getHours()).padStart(2, '0') + ':' + String(asked.getMinutes()).padStart(2, '0');
    await waitText('#state', `Stop asked at ${hhmm}; the server has not ended`, 10000);
    assert.equal(await page.getAttribute('#state', 'class'), 'state state-stopping');
    await waitText('#st-enable', 'Disabled');
    assert.equal(await page.isDisabled('#stop'), false, 'the stop can be asked again');
    await waitText('#state-said', 'The server: Stop asked at');
    await shot('stop-asked');
    process.kill(pid, 'SIGCONT');
    frozen = false;
    // A server that was too frozen to be sent the stop runs on, still told
    // as asked to stop; it is ended here by its pid.
    await waitGone(pid, 3000);
    if (serverPid() === pid) {
      await sleep(2500);
      assert.match(await status('state'), /^Stop asked at \d\d:\d\d; the server has not ended$/);
      process.kill(pid, 'SIGTERM');
      await waitGone(pid, 30000);
    }
  } finally {
    if (frozen) process.kill(pid, 'SIGCONT');
  }
  await waitText('#state', 'Stopped', 10000);
  assert.equal(await status('state'), 'Stopped');
});

step('recovery mode: the banner leads to the export and to a backup\'s restore, which ends the mode', async () => {
  const page = fx.page;
  await expectOk('#status-msg', 'start', () => page.click('#start'));
  sql('CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY); INSERT INTO shop.orders VALUES (1);');
  const made = run(path.join(BIN, 'kelvane-mysql-backup-util'), ['now']);
  assert.match(made, /^verified /);
  sql('INSERT INTO shop.orders VALUES (2);');
  // The mode as a cut-off entry leaves it: the option file, then a start.
  run(path.join(BIN, 'kelvane-mysql-server-util'), ['stop']);
  fs.writeFileSync(RECOVERY_CNF, '[mysqld]\ninnodb_force_recovery = 3\nread_only = ON\n');
  await expectOk('#status-msg', 'start in recovery mode', () => page.click('#start'));
  await page.waitForSelector('#recovery-banner', { state: 'visible', timeout: 15000 });
  await waitText('#recovery-banner', 'root among them, can still write');
  await page.click('#dbb-refresh');
  await page.waitForSelector('#dbb-list tbody button');
  await page.evaluate(() => window.scrollTo(0, 0));
  await shot('recovery-banner');

  await page.click('#recovery-export');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dbb-export-db');
  await page.waitForSelector('#dbb-export-db option[value="shop"]', { state: 'attached' });
  await page.selectOption('#dbb-export-db', 'shop');
  const download = page.waitForEvent('download');
  await expectOk('#dbb-msg', 'export in recovery mode', () => page.click('#dbb-export'));
  const file = path.join(fx.userDir, 'shop.sql.gz');
  await (await download).saveAs(file);
  const dump = require('node:zlib').gunzipSync(fs.readFileSync(file)).toString('utf8');
  assert.match(dump, /INSERT INTO `orders` VALUES\s*\(1\),\s*\(2\)/);

  await page.click('#recovery-restore');
  const focused = await page.evaluate(() => document.activeElement.getAttribute('aria-label') || '');
  assert.match(focused, /^Restore the backup of /);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#confirm-db-restore[open]');
  await expectOk('#dbb-msg', 'restore in recovery mode', () => page.click('#confirm-db-restore-ok'));
  await page.waitForSelector('#recovery-banner', { state: 'hidden', timeout: 15000 });
  assert.equal(fs.existsSync(RECOVERY_CNF), false);
  assert.equal(sql('SELECT @@read_only, COUNT(*) FROM shop.orders;'), '0\t1');
  await waitText('#state', 'Running');
  await shot('restored-out-of-recovery');
});

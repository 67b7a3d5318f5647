'use strict';
// The Database backups panel end to end: Debian's Chromium, headless, on the
// page that lighttpd serves on 127.0.0.1, with the app's CGI programs and the
// real database server of the build's sandbox behind it. A backup with its
// progress (kept across a reload), the badge's colours, a restore with its
// confirmation, and a backup whose verification fails; screenshots at 1280
// and 375 px in <build>/e2e-output/db_backups/, each screen checked with
// axe-core. The fixture (fixture.js) lays the build's root out anew and
// refuses to run while a server of that root is alive; the test ends only
// what it started, by process id or through the server tool.

const { test, assert, fs, path, LAYOUT, run, fx, beforeSteps, base, shot, step, expectOk, ...fixture } = require('./fixture');

const BACKUPS = path.join(LAYOUT.MARIADB_PKG_DIR, 'db_backups');

// SQL as root over the sandbox server's socket.
function sql(text) {
  return run(path.join(LAYOUT.MARIADB_BINARY_DIR, 'bin/mysql'), ['--user=root', '-N', '-B'], text).trim();
}

// A backup, a verification or a restore takes a while.
const waitText = (selector, wanted, ms = 60000) => fixture.waitText(selector, wanted, ms);

const badgeClass = () => fx.page.getAttribute('#dbb-badge', 'class');

async function waitBadge(level) {
  await fx.page.waitForFunction((cls) => document.querySelector('#dbb-badge').className === cls,
    'dbb-badge dbb-' + level);
}

// Moves a backup's times in its manifest, as if it had been made days ago.
function ageBackup(name, days) {
  const file = path.join(BACKUPS, name, 'manifest.json');
  const m = JSON.parse(fs.readFileSync(file, 'utf8'));
  const shift = Math.round(days * 86400);
  m.start -= shift;
  m.end -= shift;
  fs.writeFileSync(file, JSON.stringify(m));
}

beforeSteps(() => {
  sql('SELECT 1');
});

step('without a backup the badge is red and the list empty', async () => {
  await fx.page.goto(base() + '/login.html');
  await fx.page.waitForSelector('body[data-ready]');
  await fx.page.fill('#username', fx.admin.name);
  await fx.page.fill('#password', fx.admin.password);
  await fx.page.click('#login-button');
  await fx.page.waitForURL('**/index.html');
  await waitText('#dbb-badge', 'No verified backup');
  assert.equal(await badgeClass(), 'dbb-badge dbb-bad');
  await waitText('#dbb-list', 'No backups yet.');
  await shot('no-backup');
});

step('back up now: the progress shows, also after a reload, then the verified backup', async () => {
  sql('CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY); INSERT INTO shop.orders VALUES (1), (2);');
  await fx.page.click('#dbb-now');
  await fx.page.waitForSelector('#dbb-progress-wrap:not([hidden])');
  await shot('progress');
  await fx.page.reload();
  await waitText('#dbb-summary', 'was made and verified', 120000);
  assert.equal(await fx.page.isVisible('#dbb-progress-wrap'), false);
  await waitBadge('ok');
  await waitText('#dbb-list tbody', 'Verified (');
  assert.equal(await fx.page.locator('#dbb-list tbody tr').count(), 1);
  await shot('verified');
});

step('export: the server\'s databases to choose from, the download and its timed message', async () => {
  const page = fx.page;
  await page.waitForSelector('#dbb-export-db option[value="shop"]', { state: 'attached' });
  assert.equal(await page.locator('#dbb-export-db option[value="information_schema"]').count(), 0);
  await page.selectOption('#dbb-export-db', 'shop');
  const download = page.waitForEvent('download');
  const r = await expectOk('#dbb-msg', 'export shop', () => page.click('#dbb-export'));
  assert.match(r.text, /^\d\d:\d\d:\d\d The database shop was exported/);
  const file = path.join(fx.userDir, 'shop-export.sql.gz');
  await (await download).saveAs(file);
  assert.match(require('node:zlib').gunzipSync(fs.readFileSync(file)).toString('utf8'), /CREATE TABLE `orders`/);
  assert.equal(await page.isDisabled('#dbb-export'), false);
  await shot('exported');
});

step('the badge turns amber after two days and red after seven', async () => {
  const [name] = fs.readdirSync(BACKUPS).filter((n) => /^\d{8}-\d{6}$/.test(n));
  ageBackup(name, 3);
  await fx.page.reload();
  await waitBadge('warn');
  await shot('badge-amber', false);
  ageBackup(name, 5);
  await fx.page.reload();
  await waitBadge('bad');
  await waitText('#dbb-badge', 'Backup 8 d');
  ageBackup(name, -8);
});

step('restore asks first, with the backup\'s time, and brings the data of then back', async () => {
  sql('INSERT INTO shop.orders VALUES (3);');
  await fx.page.reload();
  await fx.page.waitForSelector('#dbb-list tbody tr[data-name] button');
  const row = fx.page.locator('#dbb-list tbody tr[data-name]').first();
  const when = (await row.locator('td').first().textContent()).trim();
  await row.getByRole('button', { name: /^Restore/ }).click();
  await fx.page.waitForSelector('#confirm-db-restore[open]');
  assert.equal((await fx.page.textContent('#dbb-restore-time')).trim(), when);
  await waitText('#confirm-db-restore', 'Every change made since then is lost.');
  await shot('restore-confirm', false);
  await fx.page.click('#confirm-db-restore-ok');
  await waitText('#dbb-msg', 'The databases were restored from the backup of ' + when, 120000);
  assert.equal(sql('SELECT COUNT(*) FROM shop.orders;'), '2');
  // The restored data is the version the server runs: no upgrade is asked for.
  await waitText('#st-db', 'Up to date');
  await waitText('#dbb-restore-state', 'were restored from the backup of ' + when);
  assert.ok(!(await fx.page.textContent('#dbb-restore-state')).includes('mysql.replaced-'), 'a folder name shows');
  await shot('restored');
});

step('removing the data from before the restore asks first, naming it', async () => {
  const page = fx.page;
  await page.click('#dbb-discard');
  await page.waitForSelector('#confirm-delete[open]');
  await waitText('#confirm-delete-text', 'as they were before the restore from the backup of');
  await waitText('#confirm-delete-text', 'are deleted for good.');
  await shot('discard-confirm', false);
  await page.click('#confirm-delete button[value="cancel"]');
  assert.equal(await page.isVisible('#dbb-discard'), true);
  await page.click('#dbb-discard');
  await page.waitForSelector('#confirm-delete[open]');
  await expectOk('#dbb-msg', 'remove the data kept from before the restore', () => page.click('#confirm-delete-ok'));
  await waitText('#dbb-msg', 'The data kept from before the restore was removed.');
});

step('a damaged table: the backup is not verified, named in the list, and the badge is red', async () => {
  sql('CREATE TABLE shop.ledger (id INT PRIMARY KEY) ENGINE=MyISAM; INSERT INTO shop.ledger VALUES (1); ' +
    'FLUSH TABLES shop.ledger;');
  const keys = path.join(LAYOUT.MARIADB_DATA_DIR, 'shop', 'ledger.MYI');
  const data = fs.readFileSync(keys);
  data.fill(0xa5, 0, 64);
  fs.writeFileSync(keys, data);
  await fx.page.reload();
  await fx.page.waitForSelector('#dbb-now:not([disabled])');
  await fx.page.click('#dbb-now');
  await waitText('#dbb-msg', 'The backup runs');
  // The message of the running backup gives way to how it ended.
  await waitText('#dbb-msg', 'was made but not verified', 120000);
  assert.ok(!(await fx.page.textContent('#dbb-msg')).includes('The backup runs'));
  await waitText('#dbb-summary', 'was made but not verified', 120000);
  await waitText('#dbb-list tbody', 'Not verified: table shop.ledger');
  await waitBadge('bad');
  await waitText('#dbb-badge', 'last backup failed');
  await shot('not-verified');
  sql('DROP TABLE shop.ledger;');
});

step('delete asks first, and says when it is the newest verified backup', async () => {
  const page = fx.page;
  const rows = page.locator('#dbb-list tbody tr[data-name]');
  const count = await rows.count();
  const verified = rows.filter({ hasText: 'Verified (' }).first();
  await verified.getByRole('button', { name: /^Delete/ }).click();
  await page.waitForSelector('#confirm-delete[open]');
  await waitText('#confirm-delete-text', 'This is your newest verified backup.');
  await waitText('#confirm-delete-text', ', verified) is deleted for good.');
  await shot('delete-newest-verified-confirm', false);
  await page.click('#confirm-delete button[value="cancel"]');
  assert.equal(await rows.count(), count, 'Cancel deleted a backup');
  const unverified = rows.filter({ hasText: 'Not verified' }).first();
  await unverified.getByRole('button', { name: /^Delete/ }).click();
  await page.waitForSelector('#confirm-delete[open]');
  await waitText('#confirm-delete-text', ', not verified) is deleted for good.');
  await expectOk('#dbb-msg', 'delete the unverified backup', () => page.click('#confirm-delete-ok'));
  await page.waitForFunction((n) => document.querySelectorAll('#dbb-list tbody tr[data-name]').length === n, count - 1);
  await waitBadge('bad');
  await waitText('#dbb-badge', 'Backup ');
});

step('backup settings: each refusal beside its own field', async () => {
  const page = fx.page;
  await page.fill('#dbb-folder', 'relative/folder');
  await page.fill('#dbb-keep', '0');
  await page.fill('#dbb-time', '25:00');
  await page.click('#dbb-save');
  await waitText('#dbb-folder-error', 'absolute path');
  await waitText('#dbb-keep-error', 'from 1 to 100');
  await waitText('#dbb-time-error', 'The time 25:00 is no time of day');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dbb-folder');
  await page.locator('#dbb-settings-form').scrollIntoViewIfNeeded();
  await shot('settings-refused');
  await page.fill('#dbb-folder', '/nonexistent-e2e-folder');
  await page.fill('#dbb-keep', '3');
  await page.fill('#dbb-time', '');
  await page.click('#dbb-save');
  await waitText('#dbb-folder-error', 'The folder /nonexistent-e2e-folder cannot hold the backups');
  assert.equal(await page.isVisible('#dbb-keep-error'), false);
  assert.equal(await page.isVisible('#dbb-time-error'), false);
  await page.fill('#dbb-folder', '');
  await expectOk('#dbb-msg', 'save backup settings', () => page.click('#dbb-save'));
  assert.equal(await page.isVisible('#dbb-folder-error'), false);
});

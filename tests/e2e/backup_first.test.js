'use strict';
// "Back up first" in the dialogs of the reinitialization, the upgrade and a
// database restore: on while no verified backup is younger than a day; a
// backup that fails stops the action with its reason (the data stays); a
// verified one lets it run, and holds what the action removed; with a fresh
// backup the box is off. Screenshots at 1280 and 375 px in
// <build>/e2e-output/backup_first/, axe-core at every screen.

const { fs, path, LAYOUT, fx, shot, waitText, result, expectOk, logIn, step, run, assert } = require('./fixture');

const BACKUPS = path.join(LAYOUT.MARIADB_PKG_DIR, 'db_backups');
// Outside the package's folders, which may not hold backups.
const GONE = path.join(LAYOUT.PAKYARD_ROOT, 'bf-gone-folder');

// SQL as root over the sandbox server's socket.
function sql(text) {
  return run(path.join(LAYOUT.MARIADB_BINARY_DIR, 'bin/mysql'), ['--user=root', '-N', '-B'], text).trim();
}

// The backup settings' folder, through the page's own request.
async function setBackupFolder(folder) {
  const r = await fx.page.evaluate((f) => callCgi('server-cgi', { act: 'db_backup_settings', folder: f }, 'POST'),
    folder);
  assert.equal(r.success, true, JSON.stringify(r));
}

async function openReinit() {
  await fx.page.click('#init-db');
  await fx.page.waitForSelector('#confirm-init[open]');
  await fx.page.check('#confirm-init-check');
}

function backupNames() {
  return fs.existsSync(BACKUPS) ? fs.readdirSync(BACKUPS).filter((n) => /^\d{8}-\d{6}$/.test(n)) : [];
}

step('with no verified backup the reinitialization offers "Back up first", on', async () => {
  fs.rmSync(BACKUPS, { recursive: true, force: true });
  fs.rmSync(path.join(LAYOUT.MARIADB_PKG_DIR, 'db_backup_state.json'), { force: true });
  fs.rmSync(path.join(LAYOUT.MARIADB_CONF_DIR, 'db_backup.json'), { force: true });
  sql('CREATE DATABASE IF NOT EXISTS bf; CREATE TABLE IF NOT EXISTS bf.marker (id INT) ENGINE=InnoDB;' +
    ' INSERT INTO bf.marker VALUES (1);');
  await logIn(fx.admin);
  await waitText('#state', 'Running');
  await openReinit();
  assert.equal(await fx.page.isChecked('#init-backup-first'), true);
  await shot('reinit-dialog-backup-first', false);
});

step('a backup that fails stops the reinitialization, with its reason; the data stays', async () => {
  const page = fx.page;
  await page.click('#confirm-init [value="cancel"]');
  fs.mkdirSync(GONE, { recursive: true });
  await setBackupFolder(GONE);
  fs.rmdirSync(GONE);
  await openReinit();
  const r = await result('#maint-msg', () => page.click('#confirm-init-ok'));
  assert.equal(r.kind, 'error', r.text);
  assert.match(r.text, /The backup failed: the working folder could not be made: .*\. The reinitialization was not run\./);
  assert.equal(sql('SELECT COUNT(*) FROM bf.marker'), '1', 'the reinitialization ran all the same');
  await shot('reinit-backup-failed');
});

step('a verified backup first, its progress shown, then the reinitialization', async () => {
  const page = fx.page;
  fs.mkdirSync(BACKUPS, { recursive: true });
  await setBackupFolder(BACKUPS);
  await openReinit();
  assert.equal(await page.isChecked('#init-backup-first'), true, 'still no verified backup: on');
  const r = await expectOk('#maint-msg', 'back up, then reinitialize', async () => {
    await page.click('#confirm-init-ok');
    await waitText('#maint-msg', 'Backing up first', 10000);
  });
  assert.match(r.text, /The database is reinitialized\./);
  assert.notEqual(sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'bf'"), '1',
    'the reinitialization did not run');
  const names = backupNames();
  assert.equal(names.length, 1);
  const manifest = JSON.parse(fs.readFileSync(path.join(BACKUPS, names[0], 'manifest.json'), 'utf8'));
  assert.equal(manifest.verified, true);
  assert.ok(fs.existsSync(path.join(BACKUPS, names[0], 'data', 'bf', 'marker.frm')), 'the backup lacks the data');
  await shot('reinit-after-backup');
});

step('with a verified backup younger than a day every box is off', async () => {
  const page = fx.page;
  const name = backupNames()[0];
  await openReinit();
  assert.equal(await page.isChecked('#init-backup-first'), false);
  await page.click('#confirm-init [value="cancel"]');
  // The upgrade form shows only when the data folder needs one.
  const infoFile = path.join(LAYOUT.MARIADB_DATA_DIR, 'mysql_upgrade_info');
  const installed = fs.readFileSync(infoFile, 'utf8');
  fs.writeFileSync(infoFile, '10.3.39-MariaDB');
  await page.click('#refresh-status');
  await waitText('#st-db', 'Needs an upgrade');
  assert.equal(await page.isChecked('#upgrade-backup-first'), false);
  await shot('upgrade-form-backup-first');
  fs.writeFileSync(infoFile, installed);
  await page.click('#refresh-status');
  await waitText('#st-db', 'Up to date');

  await page.waitForSelector(`#dbb-list tr[data-name="${name}"] button`);
  await page.click(`#dbb-list tr[data-name="${name}"] button`);
  await page.waitForSelector('#confirm-db-restore[open]');
  assert.equal(await page.isChecked('#dbb-restore-backup-first'), false);
  await shot('restore-dialog-backup-first', false);
  await expectOk('#dbb-msg', 'restore without a backup first', () => page.click('#confirm-db-restore-ok'));
  assert.equal(sql('SELECT COUNT(*) FROM bf.marker'), '1', 'the restore did not bring the data back');
  assert.equal(backupNames().length, 1, 'a backup was made though the box was off');
});

step('a backup made with "Back up now" turns the upgrade form\'s box off without a reload', async () => {
  const page = fx.page;
  // No backup at all: the page learns it at its next read of the status.
  fs.rmSync(BACKUPS, { recursive: true, force: true });
  fs.mkdirSync(BACKUPS, { recursive: true });
  await page.evaluate(() => dbbLoad());
  await page.waitForFunction(() => document.getElementById('upgrade-backup-first').checked === true);
  await page.click('#dbb-now');
  await page.waitForFunction(() => document.getElementById('upgrade-backup-first').checked === false, null,
    { timeout: 60000 });
  assert.equal(backupNames().length, 1);
});

'use strict';
// A failed start in the page: the cause in plain words beside the server's
// lines, the way out confirmed and applied (a misspelt option's line
// commented out and put back); on a damaged file left in
// place, each safe level of recovery mode tried and told as not started,
// and no export offered without a server; recovery mode running
// with its banner, a change refused, no backup offered, and the restore
// that ends it without a backup first. Chromium drives the page that
// lighttpd serves on 127.0.0.1 over the build's sandbox and its real
// database server. Screenshots at 1280 and 375 px go to
// <build>/e2e-output/start_causes/, each checked with axe-core.
//
// The fixture (fixture.js) lays the build's root out anew, so nothing of that
// root may run; the test ends only what it started, by process id or through
// the server tool.

const {
  test, assert, fs, net, path, LAYOUT, ROOT, BIN, run, fx, beforeSteps, afterSteps, logIn, shot, step, ...fixture
} = require('./fixture');

const DATA = LAYOUT.MARIADB_DATA_DIR;
// A package option file with a misspelt option, removed once its step ends.
const MISSPELT = path.join(path.dirname(LAYOUT.MARIADB_SERVER_CNF), 'zz_e2e_misspelt.cnf');
// The healthy system tablespace, kept aside while the damaged one is tried.
const KEPT = path.join(ROOT, 'ibdata1.kept');

// The page's actions here wait on a start or a stop of the server.
const waitText = (selector, wanted, ms = 30000) => fixture.waitText(selector, wanted, ms);

async function waitVisible(selector, visible = true) {
  await fx.page.waitForSelector(selector, { state: visible ? 'visible' : 'hidden', timeout: 60000 });
}

beforeSteps(async () => {
  fx.page.setDefaultTimeout(60000);
  await logIn(fx.admin);
});

// Another program on the server's port; closed here when a step failed
// before it did so.
afterSteps(() => {
  if (fx.blocker) fx.blocker.close();
  if (fs.existsSync(KEPT)) fs.renameSync(KEPT, path.join(DATA, 'ibdata1'));
  if (fs.existsSync(MISSPELT)) fs.unlinkSync(MISSPELT);
});

async function stopServer() {
  await fx.page.waitForSelector('#stop:not([disabled])');
  await fx.page.click('#stop');
  await waitText('#state', 'Stopped', 60000);
}

async function confirmIn(dialog, name) {
  await waitVisible(dialog);
  await shot(name, false);
  await fx.page.click(`${dialog} button[value="ok"]`);
}

step('a taken port: the cause, the free port, and the server moved there', async () => {
  await waitText('#state', 'Running');
  await stopServer();
  fx.blocker = net.createServer();
  await new Promise((resolve) => fx.blocker.listen(fx.dbPort, '127.0.0.1', resolve));
  await fx.page.click('#start');
  await waitVisible('#cause-panel');
  await waitText('#cause-sentence', 'Another program already uses the server\'s port');
  await waitText('#cause-facts', String(fx.dbPort));
  await waitText('#cause-lines', 'Address already in use');
  const button = fx.page.locator('#cause-remedies button');
  assert.equal(await button.count(), 1);
  const label = await button.textContent();
  const port = Number(/Use port (\d+)/.exec(label)[1]);
  assert.notEqual(port, fx.dbPort);
  await shot('port-in-use');
  await button.click();
  await confirmIn('#confirm-remedy', 'port-confirm');
  await waitText('#cause-msg', 'Done: the server is running.', 60000);
  await waitVisible('#cause-panel', false);
  await waitText('#state', 'Running');
  assert.equal(await fx.page.textContent('#st-port'), String(port));
  fx.blocker.close();
  fx.blocker = null;
  fx.dbPort = port;
});

step('a misspelt option: its line commented out from the page, and put back', async () => {
  await stopServer();
  const text = '[mysqld]\n# a typing error\ninnodb_bufer_pool_size = 1G\n';
  fs.writeFileSync(MISSPELT, text, { mode: 0o640 });
  await fx.page.click('#start');
  await waitVisible('#cause-panel');
  await waitText('#cause-facts', 'innodb_bufer_pool_size');
  await waitText('#cause-facts', MISSPELT + ', line 3');
  const button = fx.page.locator('#cause-remedies button');
  assert.equal(await button.count(), 1);
  assert.equal(await button.textContent(), 'Comment out this line (zz_e2e_misspelt.cnf, line 3)');
  assert.equal(await fx.page.isVisible('#cause-none'), false);
  await shot('misspelt-option');
  await button.click();
  await waitVisible('#confirm-remedy');
  const ask = await fx.page.textContent('#confirm-remedy-text');
  assert.ok(ask.includes('line 3 of ' + MISSPELT), ask);
  await confirmIn('#confirm-remedy', 'comment-out-confirm');
  await waitText('#cause-msg', 'Done: the server is running.', 60000);
  await waitVisible('#cause-panel', false);
  await waitVisible('#commented-out');
  await waitText('#commented-out-text', 'Line 3 of ' + MISSPELT + ' is commented out');
  assert.equal(fs.readFileSync(MISSPELT, 'utf8'), text.replace('innodb_bufer', '# innodb_bufer'));
  await shot('line-commented-out');
  await fx.page.click('#commented-out-undo');
  await waitVisible('#confirm-remedy');
  assert.equal(await fx.page.textContent('#confirm-remedy-h'), 'Put the line back?');
  await confirmIn('#confirm-remedy', 'put-back-confirm');
  await waitText('#commented-out-msg', 'The line is back as it was.');
  await waitVisible('#commented-out', false);
  assert.equal(fs.readFileSync(MISSPELT, 'utf8'), text);
  await waitText('#state', 'Running');
  await shot('line-put-back');
  // The server runs on without it; the next steps start it again.
  fs.unlinkSync(MISSPELT);
});

step('damaged data: every safe recovery level tried on the damaged file, none shown as recovery mode', async () => {
  // A backup of the healthy data, for the restore that recovery mode
  // recommends (made before the damage).
  assert.match(run(path.join(BIN, 'kelvane-mysql-backup-util'), ['now']), /^verified /);
  await stopServer();
  const ibdata = path.join(DATA, 'ibdata1');
  fs.copyFileSync(ibdata, KEPT);
  const data = fs.readFileSync(ibdata);
  for (let i = 5 * 16384 + 100; i < 5 * 16384 + 300; i++) data[i] ^= 0x5a;
  fs.writeFileSync(ibdata, data);
  await fx.page.click('#start');
  await waitVisible('#cause-panel');
  await waitText('#cause-sentence', 'Part of the database\'s files is damaged');
  await waitText('#cause-facts', 'ibdata1');
  await waitText('#cause-remedies', 'Start in recovery mode (read-only)');
  await shot('damaged-data');
  // Each level in turn fails on the damaged system page: the message says
  // the level did not start, the banner stays hidden, the next level is
  // offered with what it gives up.
  const asks = { 1: 'skips the pages', 2: 'background clean-up', 3: 'not rolled back' };
  for (const level of [1, 2, 3]) {
    await fx.page.click('#cause-remedies button >> nth=0');
    await waitVisible('#confirm-remedy');
    assert.match(await fx.page.textContent('#confirm-remedy-text'), new RegExp('level ' + level + '\\)'));
    assert.ok((await fx.page.textContent('#confirm-remedy-text')).includes(asks[level]));
    await confirmIn('#confirm-remedy', 'recovery-level-' + level + '-confirm');
    await waitText('#cause-msg', 'Recovery mode (level ' + level + ') did not start.', 60000);
    await waitText('#cause-facts', 'level ' + level + ' did not start either');
    assert.equal(await fx.page.isVisible('#recovery-banner'), false, 'no banner for a level that did not start');
    if (level < 3) await waitText('#cause-remedies', 'Try recovery level ' + (level + 1) + ' (read-only)');
  }
  await waitVisible('#cause-recovery-end');
  assert.equal(await fx.page.textContent('#cause-remedies'), 'Start normally');
  assert.equal(await fx.page.isVisible('#recovery-banner'), false);
  await waitText('#state', 'Failed');
  await shot('recovery-levels-exhausted');
  // A server that did not start lists no database to export: the choice is
  // off and says why.
  await waitText('#dbb-export-db', 'No list: the server does not run');
  await waitText('#dbb-export-hint', 'The list of databases could not be read');
  assert.equal(await fx.page.isDisabled('#dbb-export'), true);
  await shot('export-not-offered');
});

step('recovery mode running: its banner, no backup offered, a change refused, the restore without "Back up first"', async () => {
  // What the restored file gives back; the server starts at level 3.
  fs.renameSync(KEPT, path.join(DATA, 'ibdata1'));
  await fx.page.click('#start');
  await waitText('#state', 'Running', 60000);
  await waitVisible('#recovery-banner');
  await waitText('#recovery-banner', 'read-only');
  await waitText('#recovery-level', '3');
  await waitVisible('#cause-panel', false);
  assert.equal(await fx.page.textContent('#cause-msg'), '', 'the failures of the levels are over');
  // A change of the settings is refused in recovery mode.
  await fx.page.click('#apply');
  await waitText('#settings-msg', 'recovery mode');
  await shot('recovery-mode');
  // No backup is offered, and the panel says why.
  assert.equal(await fx.page.isVisible('#dbb-now'), false);
  await waitVisible('#dbb-now-recovery');
  await fx.page.click('#dbb-refresh');
  await fx.page.waitForSelector('#dbb-list tbody tr[data-name]');
  await fx.page.click('#dbb-list tbody tr[data-name] button >> nth=0');
  await waitVisible('#confirm-db-restore');
  assert.equal(await fx.page.isVisible('#dbb-restore-backup-first'), false, 'no "Back up first" in recovery mode');
  await waitVisible('#dbb-restore-recovery-kept');
  await confirmIn('#confirm-db-restore', 'restore-in-recovery-confirm');
  await waitText('#dbb-msg', 'The databases were restored from the backup', 180000);
  await waitVisible('#recovery-banner', false);
  await waitText('#state', 'Running');
  assert.equal(await fx.page.isVisible('#dbb-now'), true, 'back up offered again');
  await shot('restored-from-recovery');
});

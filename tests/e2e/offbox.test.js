'use strict';
// The "Copies off this box" card end to end: Debian's Chromium, headless, on
// the page that lighttpd serves on 127.0.0.1, with the app's CGI programs,
// restic and the real database server of the build's sandbox behind it. A
// folder target that the test makes: set in the dialog, the recovery sheet
// shown once and marked saved, copy now, prove now, the copies listed for a
// new box from the address and the key and one restored, and the target's
// folder gone (the reason shown); screenshots at 1280 and 375 px in
// <build>/e2e-output/offbox/, each screen checked with axe-core.

const { assert, fs, path, LAYOUT, ROOT, BIN, run, fx, base, shot, step, logIn, ...fixture } = require('./fixture');

// Copies, proofs and restores take a while.
const waitText = (selector, wanted, ms = 120000) => fixture.waitText(selector, wanted, ms);
const result = (selector, fnStart) => fixture.result(selector, fnStart, 180000);

// The target's folder: inside the build's root, outside the package's and
// the system's folders.
const TARGET = path.join(ROOT, 'offbox-target');
const sheet = { key: '' };

// The card alone at each width, beside the whole page's screenshots, for a
// reader of the run.
async function cardShot(name) {
  for (const [width, height] of fixture.WIDTHS) {
    await fx.page.setViewportSize({ width, height });
    await fx.page.locator('#ob-section').screenshot({ path: path.join(fixture.OUT, `card-${name}-${width}.png`) });
  }
  await fx.page.setViewportSize({ width: fixture.WIDTHS[0][0], height: fixture.WIDTHS[0][1] });
}

function sql(text) {
  return run(path.join(LAYOUT.MARIADB_BINARY_DIR, 'bin/mysql'), ['--user=root', '-N', '-B'], text).trim();
}

step('without a target the card says the backups are on this box only', async () => {
  sql('CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY); INSERT INTO shop.orders VALUES (1), (2);');
  run(path.join(BIN, 'kelvane-mysql-backup-util'), ['now']);
  fs.mkdirSync(TARGET, { mode: 0o700 });
  await logIn(fx.admin);
  await waitText('#ob-summary', 'No target yet');
  assert.equal(await fx.page.isVisible('#ob-sheet-notice'), false);
  await fx.page.locator('#ob-section').scrollIntoViewIfNeeded();
  await shot('no-target');
  await cardShot('no-target');
});

step('a bad target is refused beside its field; a folder target is set and the sheet is offered', async () => {
  const page = fx.page;
  await page.click('#ob-add');
  await page.waitForSelector('#ob-target-dialog[open]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ob-kind');
  await page.fill('#ob-address', 'relative/folder');
  await page.fill('#ob-keep-daily', '0');
  await page.fill('#ob-keep-weekly', '0');
  await page.fill('#ob-keep-monthly', '0');
  await page.click('#ob-target-ok');
  await waitText('#ob-address-error', 'absolute path');
  await waitText('#ob-keep-error', 'may not all be 0');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ob-address');
  await shot('target-dialog-refused', false);
  // An SFTP server takes the box's own public key: the dialog shows it.
  await page.selectOption('#ob-kind', 'sftp');
  await page.waitForFunction(() => document.querySelector('#ob-sftp-public-key').value.startsWith('ssh-ed25519 '));
  assert.equal(await page.isVisible('#ob-port'), true);
  await shot('target-dialog-sftp', false);
  await page.selectOption('#ob-kind', 'folder');
  assert.equal(await page.isVisible('#ob-port'), false);
  // The server's own refusal: a folder that is not there.
  await page.fill('#ob-address', TARGET + '-missing');
  await page.fill('#ob-keep-daily', '7');
  await page.click('#ob-target-ok');
  await waitText('#ob-target-msg', 'The target was not accepted');
  await waitText('#ob-target-msg', 'does not exist');
  await page.fill('#ob-address', TARGET);
  const r = await result('#ob-msg', () => page.click('#ob-target-ok'));
  assert.equal(r.kind, 'ok', r.text);
  assert.match(r.text, /The target Folder .* was set\. Open the recovery sheet now/);
  assert.equal(await page.isVisible('#ob-target-dialog'), false);
  await page.waitForSelector('#ob-sheet-notice:not([hidden])');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ob-sheet-link');
  await waitText('#ob-targets', 'Folder ' + TARGET);
  await waitText('#ob-targets', 'None yet.');
  await waitText('#ob-targets', 'Not proven yet');
  await page.locator('#ob-section').scrollIntoViewIfNeeded();
  await shot('target-set');
  await cardShot('target-set');
});

step('the recovery sheet shows the key until it is marked saved, and never after', async () => {
  const page = fx.page;
  await page.click('#ob-sheet-link');
  await page.waitForURL('**/recovery_sheet.html');
  await page.waitForSelector('body[data-ready]');
  sheet.key = ((await page.textContent('#sheet-key')) || '').trim();
  assert.ok(sheet.key.length >= 16, 'the sheet shows no key');
  assert.equal(fs.readFileSync(LAYOUT.MARIADB_CONF_DIR + '/offbox_key', 'utf8').trim(), sheet.key);
  await waitText('.sheet-warning', 'Without this key the copies cannot be read: a lost key loses them.');
  await waitText('#sheet-targets', TARGET);
  await shot('recovery-sheet');
  await page.emulateMedia({ media: 'print' });
  await page.screenshot({ path: path.join(fixture.OUT, 'recovery-sheet-print.png'), fullPage: true });
  assert.equal(await page.isVisible('#sheet-print'), false, 'the buttons are printed');
  await page.emulateMedia({ media: 'screen' });
  await page.click('#sheet-saved');
  await page.waitForSelector('#sheet-saved-confirm[open]');
  await shot('recovery-sheet-confirm', false);
  await page.click('#sheet-saved-ok');
  await waitText('#sheet-msg', 'marked saved: its key is not shown again');
  assert.equal(await page.isVisible('#sheet'), false);
  assert.ok(!(await page.content()).includes(sheet.key), 'the key stays in the page');
  await page.reload();
  await page.waitForSelector('body[data-ready]');
  await waitText('#sheet-msg', 'was marked saved, so its key is not shown again');
  assert.ok(!(await page.content()).includes(sheet.key), 'the key is shown again');
  await shot('recovery-sheet-saved');
  await page.goto(base() + '/index.html#ob-section');
  await page.waitForSelector('body[data-ready]');
  assert.equal(await page.isVisible('#ob-sheet-notice'), false);
});

step('copy now and prove now: the newest copy, how long it took, and proven restorable', async () => {
  const page = fx.page;
  const target = page.locator('#ob-targets li').first();
  let r = await result('#ob-msg', () => target.getByRole('button', { name: /^Copy now/ }).click());
  assert.equal(r.kind, 'ok', r.text);
  assert.match(r.text, /The copy to Folder .* was made: The backup of .*, copied at .*, took /);
  await waitText('#ob-targets [data-field="newest"]', ', took ');
  r = await result('#ob-msg', () => page.locator('#ob-targets li').first()
    .getByRole('button', { name: /^Prove now/ }).click());
  assert.equal(r.kind, 'ok', r.text);
  assert.match(r.text, /is proven restorable/);
  await waitText('#ob-targets [data-field="proof"]', 'Proven restorable at ');
  await waitText('#ob-summary', '1 target, 1 with a copy proven restorable.');
  await page.locator('#ob-section').scrollIntoViewIfNeeded();
  await shot('copied-and-proven');
  await cardShot('copied-and-proven');
});

step('restore from a copy off the box: the copies listed from the address and the key, one restored', async () => {
  const page = fx.page;
  sql('INSERT INTO shop.orders VALUES (3);');
  // The box's own backups are gone, as on a new disk.
  fs.rmSync(path.join(LAYOUT.MARIADB_PKG_DIR, 'db_backups'), { recursive: true, force: true });
  await page.click('#ob-remote summary');
  await page.fill('#ob-remote-address', TARGET);
  await page.fill('#ob-remote-key', 'not-the-key-of-these-copies');
  let r = await result('#ob-msg', () => page.click('#ob-remote-list'));
  assert.equal(r.kind, 'error');
  assert.match(r.text, /another key/);
  await page.fill('#ob-remote-key', sheet.key);
  r = await result('#ob-msg', () => page.click('#ob-remote-list'));
  assert.equal(r.kind, 'ok', r.text);
  await page.waitForSelector('#ob-remote-copies tbody tr[data-id]');
  assert.ok(!(await page.content()).includes(sheet.key), 'the key shows in the page');
  await page.locator('#ob-remote').scrollIntoViewIfNeeded();
  await shot('remote-copies');
  await cardShot('remote-copies');
  await page.locator('#ob-remote-copies tbody tr[data-id]').first().getByRole('button', { name: /^Restore/ }).click();
  await page.waitForSelector('#ob-restore-confirm[open]');
  await waitText('#ob-restore-confirm', 'The data as it is now is kept as a replaced folder');
  await shot('restore-confirm', false);
  r = await result('#ob-msg', () => page.click('#ob-restore-confirm-ok'));
  assert.equal(r.kind, 'ok', r.text);
  assert.match(r.text, /The databases were restored from the copy of .* The data from before is kept as /);
  await fixture.waitForGreeting(fx.dbPort, 60000);
  assert.equal(sql('SELECT COUNT(*) FROM shop.orders;'), '2');
});

step('the target\'s folder gone: the copy fails with its reason, and the proof stays as it was', async () => {
  const page = fx.page;
  fs.rmSync(TARGET, { recursive: true, force: true });
  await page.reload();
  await page.waitForSelector('body[data-ready]');
  const proofBefore = await page.textContent('#ob-targets [data-field="proof"]');
  const r = await result('#ob-msg', () => page.locator('#ob-targets li').first()
    .getByRole('button', { name: /^Copy now/ }).click());
  assert.equal(r.kind, 'error', r.text);
  assert.match(r.text, /The copy to Folder .* failed\. The target could not be reached/);
  await waitText('#ob-targets [data-field="failure"]', 'The target could not be reached');
  assert.equal(await page.textContent('#ob-targets [data-field="proof"]'), proofBefore);
  const events = run(path.join(BIN, 'platformctl'), ['events']);
  assert.match(events, /Copies off the box: the copy to folder .* failed: /);
  assert.ok(!events.includes(sheet.key), 'the key is in the event log');
  await page.locator('#ob-section').scrollIntoViewIfNeeded();
  await shot('target-unreachable');
  await cardShot('target-unreachable');
});

'use strict';
// Maintenance that cannot lose the database, in the settings page: root's
// new password chosen in the reset and reinitialization dialogs (the page
// says which password root has now, and never shows a chosen one), and a
// data folder kept by an upgrade's roll-back listed in the maintenance area
// with its Remove button. Screenshots at 1280 and 375 px in
// <build>/e2e-output/maintenance_safety/, axe-core at every screen.

const {
  fs, path, LAYOUT, fx, base, shot, waitText, expectOk, logIn, step, rootLogsIn, waitForGreeting, assert,
} = require('./fixture');

const CHOSEN = "chösen it's \\ \"pw\" $x;";

async function confirmWithPassword(open, dialog, field, password, shotName) {
  const page = fx.page;
  await page.click(open);
  await page.waitForSelector(`${dialog}[open]`);
  assert.equal(await page.inputValue(field), '', 'the field starts empty');
  if (password) await page.fill(field, password);
  if (shotName) await shot(shotName, false);
}

step('log in: no kept data, no panel for it', async () => {
  await logIn(fx.admin);
  await waitText('#state', 'Running');
  assert.equal(await fx.page.isVisible('#replaced-data'), false);
});

step('reset with a chosen password: root gets it, the page and the log say so without it', async () => {
  const page = fx.page;
  await confirmWithPassword('#reset-pw', '#confirm-reset', '#reset-new-pw', CHOSEN, 'reset-chosen-password');
  const r = await expectOk('#maint-msg', 'reset root password to a chosen one', () => page.click('#confirm-reset-ok'));
  assert.match(r.text, /Root's password is now the one you typed\./);
  assert.ok(!r.text.includes(CHOSEN));
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.ok(rootLogsIn(fx.dbPort, CHOSEN), `root does not have the chosen password: ${fx.lastLoginError}`);
  assert.ok(!rootLogsIn(fx.dbPort, fx.rootPassword));
  const events = await waitText('#events', "Root's password is now the one the administrator chose.");
  assert.ok(!events.includes(CHOSEN), 'the event log shows the password');
  assert.equal(await page.inputValue('#reset-new-pw'), '', 'the password stays in no field');
  await shot('reset-chosen-done');
});

step('reset with the field left empty: the initial password, said so in the page, never shown', async () => {
  const page = fx.page;
  await confirmWithPassword('#reset-pw', '#confirm-reset', '#reset-new-pw', '', null);
  const r = await expectOk('#maint-msg', 'reset root password to the initial one', () => page.click('#confirm-reset-ok'));
  assert.ok(r.text.includes("Root's password is now the package's initial password, set when the package was built."), r.text);
  assert.ok(!r.text.includes(fx.rootPassword), r.text);
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.ok(rootLogsIn(fx.dbPort, fx.rootPassword), `root does not have the initial password: ${fx.lastLoginError}`);
});

step('reinitialize with a chosen password', async () => {
  const page = fx.page;
  await page.click('#init-db');
  await page.waitForSelector('#confirm-init[open]');
  await page.check('#confirm-init-check');
  await page.fill('#init-new-pw', CHOSEN);
  await shot('reinitialize-chosen-password', false);
  const r = await expectOk('#maint-msg', 'reinitialize with a chosen password', () => page.click('#confirm-init-ok'));
  assert.match(r.text, /The database is reinitialized\. Root's password is now the one you typed\./);
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
  assert.ok(rootLogsIn(fx.dbPort, CHOSEN), `root does not have the chosen password: ${fx.lastLoginError}`);
});

step('a data folder kept by a roll-back is listed and removed from the page', async () => {
  const page = fx.page;
  const kept = path.join(LAYOUT.MARIADB_PKG_DIR, 'mysql.replaced-20261217-101500');
  fs.mkdirSync(path.join(kept, 'mysql'), { recursive: true });
  fs.writeFileSync(path.join(kept, 'written-since'), 'kept');
  await page.goto(base() + '/index.html');
  await page.waitForSelector('body[data-ready]');
  await waitText('#replaced-data', 'Replaced 2026-12-17 10:15:00, kept as mysql.replaced-20261217-101500');
  assert.equal(await page.isVisible('#replaced-data'), true);
  await page.locator('#replaced-data').scrollIntoViewIfNeeded();
  await shot('replaced-data-kept');
  // Remove asks first, naming the time and the size; Cancel keeps the folder.
  await page.click('#replaced-data-list button');
  await page.waitForSelector('#confirm-delete[open]');
  await waitText('#confirm-delete-text', 'replaced 2026-12-17 10:15:00 (');
  await shot('replaced-data-confirm', false);
  await page.click('#confirm-delete button[value="cancel"]');
  assert.equal(fs.existsSync(kept), true, 'Cancel removed the folder');
  await page.click('#replaced-data-list button');
  await page.waitForSelector('#confirm-delete[open]');
  const r = await expectOk('#maint-msg', 'remove kept data', () => page.click('#confirm-delete-ok'));
  assert.match(r.text, /The data replaced 2026-12-17 10:15:00 is removed\./);
  assert.equal(fs.existsSync(kept), false);
  assert.equal(await page.isVisible('#replaced-data'), false);
  await waitText('#events', 'Removed the replaced data folder');
  await shot('replaced-data-removed');
});

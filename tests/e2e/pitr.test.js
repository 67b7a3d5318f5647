'use strict';
// The "Restore to a point in time" card end to end: Debian's Chromium,
// headless, on the page that lighttpd serves on 127.0.0.1, with the app's CGI
// programs and the real database server of the build's sandbox behind it.
// Rows written, a verified backup, more rows, a DROP TABLE and the binary
// log archived; the range shown with the binary log's figure beside the
// disk; a time outside the range refused in words with the range; a
// preview to a second, discarded; the statement chosen from the list with
// the prediction; the preview and its table; the confirmation dialog, the
// confirmed restore and the rows back. Screenshots at 1280 and 375 px in
// <build>/e2e-output/pitr/, each screen checked with axe-core. The test ends
// only what it started, by process id or through the server tool.

const { assert, path, LAYOUT, BIN, run, fx, beforeSteps, shot, step, expectOk, ...fixture } = require('./fixture');

// SQL as root over the sandbox server's socket.
function sql(text) {
  return run(path.join(LAYOUT.MARIADB_BINARY_DIR, 'bin/mysql'), ['--user=root', '-N', '-B'], text).trim();
}

function backupTool(...args) {
  return run(path.join(BIN, 'kelvane-mysql-backup-util'), args).trim();
}

// A backup, a preview or a restore takes a while.
const waitText = (selector, wanted, ms = 60000) => fixture.waitText(selector, wanted, ms);

// Waits for a new second: backups and the log's events are timed by it.
async function nextSecond() {
  const now = Math.floor(Date.now() / 1000);
  while (Math.floor(Date.now() / 1000) === now) await fixture.sleep(20);
}

// The second the last rows were written, just before the DROP TABLE.
let written = 0;

// The day and time fields' values of a time, in the local time the page
// shows (the browser runs on this machine, in its zone).
function localFields(t) {
  const d = new Date(t * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return [d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()),
    two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds())];
}

beforeSteps(() => {
  sql('SELECT 1');
});

step('rows written, a backup, more rows and a DROP TABLE: the range and the binary log beside the disk', async () => {
  sql('CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY); INSERT INTO shop.orders VALUES (1), (2);');
  await nextSecond();
  assert.match(backupTool('now'), /^verified /);
  await nextSecond();
  sql('INSERT INTO shop.orders VALUES (3), (4), (5);');
  written = Math.floor(Date.now() / 1000);
  await nextSecond();
  sql('DROP TABLE shop.orders;');
  backupTool('binlog-archive');
  await fixture.logIn(fx.admin);
  await waitText('#pitr-range', 'Recoverable to any second from ');
  await waitText('#st-binlog', ' archived (the server closes a log at ');
  assert.match(await fx.page.textContent('#pitr-zone'), /^Local time, UTC[+−]\d\d:\d\d/);
  await fx.page.locator('#pitr-section').scrollIntoViewIfNeeded();
  await shot('range');
});

step('a time outside the range is refused in words, with the range', async () => {
  const page = fx.page;
  await page.fill('#pitr-date', '2001-02-03');
  await page.fill('#pitr-time', '04:05:06');
  await page.click('#pitr-preview');
  await waitText('#pitr-time-error', '2001-02-03 04:05:06 is outside the recoverable range, which is from ');
  assert.equal(await page.getAttribute('#pitr-date', 'aria-invalid'), 'true');
  assert.equal(await page.isVisible('#pitr-progress-wrap'), false);
  await page.locator('#pitr-form').scrollIntoViewIfNeeded();
  await shot('outside-the-range');
});

step('a preview to a second within the range shows the rows of then; discarded, nothing changes', async () => {
  const page = fx.page;
  const [day, time] = localFields(written);
  await page.fill('#pitr-date', day);
  await page.fill('#pitr-time', time);
  await waitText('#pitr-prediction', 'The preview ');
  assert.equal(await page.isVisible('#pitr-time-error'), false);
  await page.click('#pitr-preview');
  await waitText('#pitr-msg', 'is ready', 180000);
  await waitText('#pitr-result-point', 'to ' + day + ' ' + time);
  assert.deepEqual((await page.locator('#pitr-tables tbody tr', { hasText: 'shop.orders' }).locator('td')
    .allTextContents()).map((t) => t.trim()), ['shop.orders', 'no such table', '5', 'comes back']);
  await expectOk('#pitr-msg', 'discard the preview', () => page.click('#pitr-discard'));
  await waitText('#pitr-msg', 'was discarded; nothing was changed.');
  await waitText('#pitr-state', 'The preview to ' + day + ' ' + time + ' was discarded');
  assert.equal(await page.isVisible('#pitr-result'), false);
  assert.equal(sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'shop';"), '0');
});

step('the DROP TABLE chosen from the list, with the prediction before it starts', async () => {
  const page = fx.page;
  await page.check('#pitr-by-statement');
  await waitText('#pitr-statements tbody', 'DROP TABLE');
  const radio = page.getByRole('radio', { name: /^DROP TABLE shop\.orders at / });
  await radio.check();
  await waitText('#pitr-prediction', 'The preview ');
  assert.equal(await page.isVisible('#pitr-time-fields'), false);
  await page.locator('#pitr-statement-fields').scrollIntoViewIfNeeded();
  await shot('statement-chosen');
});

step('the preview runs on the private server, then its table: the table comes back with its rows', async () => {
  const page = fx.page;
  await page.click('#pitr-preview');
  await waitText('#pitr-msg', 'The preview runs on a private server');
  await waitText('#pitr-msg', 'is ready', 180000);
  await waitText('#pitr-result-point', 'to just before the DROP TABLE of shop.orders at ');
  const row = page.locator('#pitr-tables tbody tr', { hasText: 'shop.orders' });
  await waitText('#pitr-tables tbody', 'comes back');
  assert.deepEqual((await row.locator('td').allTextContents()).map((t) => t.trim()),
    ['shop.orders', 'no such table', '5', 'comes back']);
  // Nothing changed on the running server yet.
  assert.equal(sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'shop';"), '0');
  await page.locator('#pitr-result').scrollIntoViewIfNeeded();
  await shot('preview');
});

step('confirm asks first, saying the data in place is kept, and brings the rows back', async () => {
  const page = fx.page;
  await page.click('#pitr-confirm');
  await page.waitForSelector('#confirm-pitr[open]');
  await waitText('#confirm-pitr-point', 'just before the DROP TABLE of shop.orders');
  await waitText('#confirm-pitr-text', 'kept whole as a replaced data folder');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await shot('confirm', false);
  await page.click('#confirm-pitr button[value="cancel"]');
  assert.equal(sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'shop';"), '0');
  await page.click('#pitr-confirm');
  await page.waitForSelector('#confirm-pitr[open]');
  const r = await expectOk('#pitr-msg', 'restore to just before the DROP TABLE', () => page.click('#confirm-pitr-ok'));
  assert.match(r.text, /The restore is done: the server runs on the restored data\./);
  assert.equal(sql('SELECT COUNT(*) FROM shop.orders;'), '5');
  await waitText('#pitr-state', 'the databases were restored to how they were just before the DROP TABLE');
  assert.match(await fx.page.textContent('#pitr-state'), /kept as mysql\.replaced-\d{8}-\d{6} until you remove it/);
  // The range starts anew: the old statement is no longer offered.
  await waitText('#pitr-statements-state', 'holds no statement');
  await page.locator('#pitr-section').scrollIntoViewIfNeeded();
  await shot('restored');
});

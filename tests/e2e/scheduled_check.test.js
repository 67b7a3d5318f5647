'use strict';
// The daily backup's scheduled check in the Database backups panel: with a
// daily time set and no check ever run, the panel warns that the schedule
// is not running and gives the cron line; the page's own check (act
// "db_run_due", held back by the test until the warning was seen) records
// its time, and the warning gives way to when the check last ran.
// Screenshots at 1280 and 375 px in <build>/e2e-output/scheduled_check/,
// axe-core at every screen.

const { fs, path, LAYOUT, fx, shot, waitText, logIn, step, assert } = require('./fixture');

const STATE = path.join(LAYOUT.MARIADB_PKG_DIR, 'db_backup_state.json');
const SETTINGS = path.join(LAYOUT.MARIADB_CONF_DIR, 'db_backup.json');

// The page's checks asked so far, and what lets the held one through.
let asked = 0;
let release = null;

function dueCheckAt() {
  return fs.existsSync(STATE) ? JSON.parse(fs.readFileSync(STATE, 'utf8')).due_check_at || 0 : 0;
}

step('with a daily time set and no check ever run, the panel says the schedule is not running', async () => {
  const page = fx.page;
  // A backup made just now: the page's check finds nothing due and starts
  // none.
  const now = Math.floor(Date.now() / 1000);
  fs.writeFileSync(STATE, JSON.stringify({ start: now, made_start: now, last_end: now }));
  fs.writeFileSync(SETTINGS, JSON.stringify({ daily_minute: 3 * 60 }));
  // The page's check waits until the warning was seen.
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/cgi-bin/server-cgi', async (route) => {
    if ((route.request().postData() || '').includes('act=db_run_due')) {
      asked += 1;
      await held;
    }
    await route.continue();
  });
  await logIn(fx.admin);
  await waitText('#dbb-check', 'The scheduled check has not run yet.');
  assert.equal(await page.isVisible('#dbb-check-warning'), true);
  await waitText('#dbb-check-warning', 'The schedule is not running');
  await waitText('#dbb-check-warning',
    '*/5 * * * * /usr/local/Pakyard/mariadb/bin/kelvane-mysql-backup-util run-due >/dev/null 2>&1');
  assert.equal(dueCheckAt(), 0);
  await shot('schedule-not-running');
});

step("the page's own check records its time and the warning goes", async () => {
  const page = fx.page;
  const before = Math.floor(Date.now() / 1000);
  release();
  await page.waitForSelector('#dbb-check-warning', { state: 'hidden' });
  await waitText('#dbb-check', 'Scheduled check last ran at ');
  assert.match(await page.textContent('#dbb-check'), /^Scheduled check last ran at \d\d:\d\d\.$/);
  assert.ok(dueCheckAt() >= before, 'the check was recorded');
  assert.equal(asked, 1, 'one check while the panel is open');
  assert.equal(await page.isVisible('#dbb-progress-wrap'), false, 'nothing was due');
  await shot('schedule-checked');
  await page.unroute('**/cgi-bin/server-cgi');
});

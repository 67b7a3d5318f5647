'use strict';
// A failed start in the page: the cause in plain words beside the server's
// lines, the way out confirmed and applied; recovery mode with its banner,
// a change refused in it, and the way back. Chromium drives the page that
// lighttpd serves on 127.0.0.1 over the build's sandbox and its real
// database server. Screenshots at 1280 and 375 px go to
// <build>/e2e-output/start_causes/, each checked with axe-core.
//
// The fixture (fixture.js) lays the build's root out anew, so nothing of that
// root may run; the test ends only what it started, by process id or through
// the server tool.

const {
  test, assert, fs, net, path, LAYOUT, ROOT, fx, beforeSteps, afterSteps, logIn, shot, step, ...fixture
} = require('./fixture');

const DATA = LAYOUT.MARIADB_DATA_DIR;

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

step('damaged data: recovery mode, its banner, a change refused, and back', async () => {
  await stopServer();
  const ibdata = path.join(DATA, 'ibdata1');
  const kept = path.join(ROOT, 'ibdata1.kept');
  fs.copyFileSync(ibdata, kept);
  const data = fs.readFileSync(ibdata);
  for (let i = 5 * 16384 + 100; i < 5 * 16384 + 300; i++) data[i] ^= 0x5a;
  fs.writeFileSync(ibdata, data);
  await fx.page.click('#start');
  await waitVisible('#cause-panel');
  await waitText('#cause-sentence', 'Part of the database\'s files is damaged');
  await waitText('#cause-facts', 'ibdata1');
  await waitText('#cause-remedies', 'Start in recovery mode (read-only)');
  await shot('damaged-data');
  // What a restored backup gives back: here the file kept aside.
  fs.renameSync(kept, ibdata);
  await fx.page.click('#cause-remedies button');
  await confirmIn('#confirm-remedy', 'recovery-confirm');
  await waitText('#cause-msg', 'Done: the server is running.', 60000);
  await waitVisible('#recovery-banner');
  await waitText('#recovery-banner', 'read-only');
  await waitText('#state', 'Running');
  // A change of the settings is refused in recovery mode.
  await fx.page.click('#apply');
  await waitText('#settings-msg', 'recovery mode');
  await shot('recovery-mode');
  await fx.page.click('#recovery-leave');
  await confirmIn('#confirm-leave-recovery', 'leave-recovery-confirm');
  await waitText('#cause-msg', 'Recovery mode is left', 60000);
  await waitVisible('#recovery-banner', false);
  await waitText('#state', 'Running');
  await shot('recovered');
});

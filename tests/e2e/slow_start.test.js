'use strict';
// A slow start and a hung server in the page: a server still coming up
// shows as "Starting" (not stopped) and can be stopped, not started twice;
// a stop that times out on a server that does not answer offers "Force
// stop", confirmed, which ends it. Against the real server of the build's
// sandbox (see fixture.js), screenshots at 1280 and 375 px with axe-core.

const {
  assert, fs, path, LAYOUT, BIN, run, sleep, waitForGreeting, fx, shot, waitText, result, expectOk, logIn, step,
  livePid,
} = require('./fixture');
const { spawn } = require('node:child_process');

const WRAPPER = path.join(LAYOUT.MARIADB_DAEMON_PATH);

function serverPid() {
  return livePid(LAYOUT.MARIADB_PID_FILE);
}

// Stops the server and puts in the server wrapper's place a script that
// runs `lines` first and then a copy of the real wrapper, which stays until
// removeCopy (the server runs it whenever it gets to it); putBack puts the
// real wrapper back.
async function holdServer(lines) {
  run(path.join(BIN, 'kelvane-mysql-server-util'), ['stop']);
  await waitText('#state', 'Stopped', 12000);
  const real = WRAPPER + '.real';
  const saved = WRAPPER + '.saved';
  fs.copyFileSync(WRAPPER, real);
  fs.chmodSync(real, 0o755);
  fs.renameSync(WRAPPER, saved);
  fs.writeFileSync(WRAPPER, '#!/bin/sh\n' + lines + `exec '${real}' "$@"\n`, { mode: 0o755 });
  return { putBack: () => fs.renameSync(saved, WRAPPER), removeCopy: () => fs.rmSync(real, { force: true }) };
}

step('log in and see the server run', async () => {
  await logIn(fx.admin);
  await waitText('#state', 'Running');
});

step('a server still coming up shows "Starting" and can be stopped, not started again', async () => {
  const page = fx.page;
  // The server wrapper waits before it runs the real server, as a long
  // crash recovery keeps the pid file back.
  const held = await holdServer('sleep 8\n');
  const tool = spawn(path.join(BIN, 'kelvane-mysql-server-util'), ['start'], { stdio: 'ignore' });
  const toolEnd = new Promise((resolve) => tool.once('exit', resolve));
  try {
    await waitText('#state', 'Starting', 10000);
    assert.equal(await page.isDisabled('#start'), true, 'a second start is not offered');
    assert.equal(await page.isDisabled('#stop'), false, 'a start under way can be stopped');
    await shot('starting');
    await waitText('#state', 'Running', 30000);
  } finally {
    held.putBack();
    await toolEnd;
    held.removeCopy();
  }
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
});

step('a start that outlives its wait says "Still starting" with the crash recovery, and follows it until up', async () => {
  const page = fx.page;
  // The wrapper says the server has begun and runs crash recovery, then
  // holds it past the start's wait of 10 s before the real server runs.
  const held = await holdServer(
    'echo "0000-00-00  0:00:00 0 [Note] Starting MariaDB (slow) as process $$"\n' +
    'echo "0000-00-00  0:00:00 0 [Note] InnoDB: Starting crash recovery from checkpoint LSN=46846"\n' +
    'sleep 14\n');
  try {
    await page.click('#start');
    await waitText('#status-msg', 'Still starting (crash recovery: InnoDB: Starting crash recovery', 30000);
    assert.equal(await page.getAttribute('#status-msg', 'class'), 'message working', 'not told as a failure');
    await waitText('#state', 'Starting');
    assert.equal(await page.isDisabled('#start'), true, 'a second start is not offered');
    await shot('still-starting');
    await waitText('#status-msg', 'The server has finished starting', 40000);
    await waitText('#state', 'Running');
    await shot('started-after-its-wait');
  } finally {
    held.putBack();
    held.removeCopy();
  }
  assert.ok(await waitForGreeting(fx.dbPort, 10000));
});

step('a stop that times out on a frozen server offers "Force stop", which ends it', async () => {
  const page = fx.page;
  const pid = serverPid();
  assert.ok(pid > 0);
  process.kill(pid, 'SIGSTOP');
  try {
    const r = await result('#status-msg', () => page.click('#stop'));
    assert.equal(r.kind, 'error', r.text);
    await page.waitForSelector('#force-stop:not([hidden])');
    await shot('stop-timed-out');
    await page.click('#force-stop');
    await page.waitForSelector('#confirm-force-stop[open]');
    assert.match(await page.textContent('#confirm-force-stop'), /next\s+start runs crash recovery/);
    await shot('force-stop-confirm', false);
    await expectOk('#status-msg', 'force stop', () => page.click('#confirm-force-stop button[value="ok"]'));
  } finally {
    try { process.kill(pid, 'SIGCONT'); } catch (e) { /* gone */ }
  }
  for (let i = 0; i < 100 && serverPid(); i++) await sleep(100);
  assert.equal(serverPid(), 0);
  await waitText('#state', 'Stopped', 12000);
  assert.equal(await page.isVisible('#force-stop'), false);
  await shot('force-stopped');
  // The next start runs crash recovery and comes up.
  await expectOk('#status-msg', 'start after a force stop', () => page.click('#start'));
  await waitText('#state', 'Running', 15000);
});

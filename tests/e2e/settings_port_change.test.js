'use strict';
// Settings changes in the page, end to end (headless Chromium, lighttpd on
// 127.0.0.1, the app's CGI programs and the real database server of the
// build's sandbox): a port another program listens on is refused before the
// server stops; a server that does not come up on the new port gets the
// previous settings back, which the page says beside the form; a pasted
// port with blanks is applied as the field shows it. Screenshots at 1280
// and 375 px go to <build>/e2e-output/settings_port_change/, each checked
// with axe-core.
//
// The fixture (fixture.js) lays the build's root out anew and refuses to
// start while a server of that root runs; the test ends only what it
// started, by process id or through the server tool.

const {
  test, assert, fs, net, LAYOUT, sleep, waitForGreeting, livePid, fx, beforeSteps, logIn, result, shot, waitText, step,
} = require('./fixture');

// Another program listening on 127.0.0.1:port; resolves to the server.
function listen(port) {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(port, '127.0.0.1', () => resolve(s));
  });
}

// Clicks Apply and waits for the new result in the settings message area.
const apply = () => result('#settings-msg', () => fx.page.click('#apply'), 120 * 1000);

beforeSteps(async () => {
  await logIn(fx.admin);
  await waitText('#state', 'Running');
  await fx.page.waitForSelector('#apply:not([disabled])');
});

step('a port another program listens on is refused before anything stops', async () => {
  const other = await listen(fx.ports[0]);
  try {
    const pid = livePid(LAYOUT.MARIADB_PID_FILE);
    await fx.page.fill('#port', String(fx.ports[0]));
    const r = await apply();
    assert.equal(r.kind, 'error', r.text);
    assert.match(r.text, /This port is already in use\. Choose another port\. \(error 5032\)/);
    assert.equal(livePid(LAYOUT.MARIADB_PID_FILE), pid, 'the server was stopped');
    assert.ok(await waitForGreeting(fx.dbPort, 5000));
    await shot('port-held-by-another-program');
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
});

step('a server that does not come up on the new port runs on the old one again, and the page says so', async () => {
  const tried = fx.ports[1];
  await fx.page.fill('#port', String(tried));
  // The port is taken after the check, while the old server stops.
  let other = null;
  const taking = (async () => {
    const end = Date.now() + 30000;
    while (Date.now() < end) {
      if (new RegExp(`^\\s*port\\s*=\\s*${tried}\\s*$`, 'm').test(fs.readFileSync(LAYOUT.MARIADB_SERVER_CNF, 'utf8'))) {
        other = await listen(tried);
        return;
      }
      await sleep(5);
    }
  })();
  const r = await apply();
  await taking;
  try {
    assert.ok(other, 'the new port never reached the option file');
    assert.equal(r.kind, 'error', r.text);
    assert.match(r.text, new RegExp(`Port ${tried} is in use by another program; the server runs on ${fx.dbPort} again\\.`));
    assert.match(r.text, /The server's error log says: .*Address already in use/);
    assert.ok(await waitForGreeting(fx.dbPort, 10000), 'the server does not answer on its old port');
    await fx.page.click('#refresh-status');
    await waitText('#st-port', String(fx.dbPort));
    await waitText('#state', 'Running');
    await shot('previous-settings-back');
  } finally {
    if (other) await new Promise((resolve) => other.close(resolve));
  }
});

step('a pasted port with blanks is applied as the field shows it', async () => {
  const wanted = fx.ports[2];
  const input = fx.page.locator('#port');
  await input.fill('');
  await input.pressSequentially(` ${wanted} `);
  assert.equal(await input.inputValue(), ` ${wanted} `, 'the field cut what was typed');
  const r = await apply();
  assert.equal(r.kind, 'ok', r.text);
  assert.equal(await input.inputValue(), String(wanted));
  assert.ok(await waitForGreeting(wanted, 10000), `nothing answers on ${wanted}`);
  await fx.page.click('#refresh-status');
  await waitText('#st-port', String(wanted));
  await shot('pasted-port-applied');
  fx.dbPort = wanted;
});

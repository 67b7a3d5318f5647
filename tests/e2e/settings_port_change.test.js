'use strict';
// Settings changes in the page, end to end (headless Chromium, lighttpd on
// 127.0.0.1, the app's CGI programs and the real database server of the
// build's sandbox): a port another program listens on is refused before the
// server stops; a server that does not come up on the new port gets the
// previous settings back, which the page says beside the form; a pasted
// port with blanks is applied as the field shows it. Screenshots at 1280
// and 375 px go to <build>/e2e-output/, each checked with axe-core.
//
// It runs after settings_page.test.js (the files run in name order), which
// empties e2e-output/ when it starts. Like it, this test lays the build's
// root out anew and refuses
// to start while a server of that root runs; it ends only what it started,
// by process id or through the server tool.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const TOP = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(process.env.E2E_BUILD || path.join(TOP, 'build-test'));
const LAYOUT_FILE = path.join(BUILD, 'pakyard-layout.sh');
const OUT = path.join(BUILD, 'e2e-output');
const WIDTHS = [[1280, 900], [375, 800]];
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

function readLayout(file) {
  const r = spawnSync('bash', ['-c', 'set -a && . "$1" && env -0', 'layout', file], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`cannot read ${file} (build first): ${r.stderr}`);
  const layout = {};
  for (const entry of r.stdout.split('\0')) {
    const i = entry.indexOf('=');
    if (i > 0) layout[entry.slice(0, i)] = entry.slice(i + 1);
  }
  if (!layout.PAKYARD_ROOT) throw new Error(`${file}: the browser test needs a build with its own PAKYARD_ROOT`);
  return layout;
}

const LAYOUT = readLayout(LAYOUT_FILE);
const ROOT = LAYOUT.PAKYARD_ROOT;
const BIN = LAYOUT.PAKYARD_BUILD_BIN_DIR;

function run(program, args, input) {
  const r = spawnSync(program, args, { input: input || '', encoding: 'utf8', timeout: 120 * 1000 });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} ended with ${r.status}: ${r.stderr || r.stdout}`);
  return r.stdout;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Another program listening on 127.0.0.1:port; resolves to the server.
function listen(port) {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(port, '127.0.0.1', () => resolve(s));
  });
}

async function freePorts(n) {
  const servers = [];
  for (let i = 0; i < n; i++) servers.push(await listen(0));
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
  return ports;
}

function greeting(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const done = (text) => { socket.destroy(); resolve(text); };
    socket.setTimeout(2000, () => done(''));
    socket.once('data', (data) => done(data.toString('latin1')));
    socket.once('error', () => done(''));
  });
}

async function waitForGreeting(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if ((await greeting(port)).includes('MariaDB')) return true;
    await sleep(200);
  }
  return false;
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

function livePid(file) {
  let pid = 0;
  try {
    pid = parseInt(fs.readFileSync(file, 'utf8').trim(), 10);
    if (!(pid > 0)) return 0;
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return / [ZX] /.test(stat.slice(stat.lastIndexOf(')'))) ? 0 : pid;
  } catch (e) {
    return 0;
  }
}

const fx = { ownsRoot: false, web: null, webExit: null, webExited: false, browser: null, userDir: null, page: null,
  shots: 0, dbPort: 0, webPort: 0, ports: [], admin: {} };

const base = () => `http://127.0.0.1:${fx.webPort}`;

async function shot(name) {
  fx.shots += 1;
  for (const [width, height] of WIDTHS) {
    await fx.page.setViewportSize({ width, height });
    await fx.page.screenshot({ path: path.join(OUT, `change-${String(fx.shots).padStart(2, '0')}-${name}-${width}.png`),
      fullPage: true });
    if (!(await fx.page.evaluate(() => typeof window.axe === 'object'))) await fx.page.evaluate(AXE_SOURCE + '\n;0');
    const violations = await fx.page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    });
    assert.deepEqual(violations, [], `axe-core at ${width} px on ${name}`);
  }
  await fx.page.setViewportSize({ width: WIDTHS[0][0], height: WIDTHS[0][1] });
}

async function waitText(selector, wanted, ms = 15000) {
  const end = Date.now() + ms;
  let shown = '';
  for (;;) {
    shown = (await fx.page.textContent(selector)) || '';
    if (shown.replace(/\s+/g, ' ').includes(wanted)) return shown;
    if (Date.now() > end) break;
    await sleep(100);
  }
  assert.fail(`${selector} shows "${shown.trim()}", wanted "${wanted}"`);
}

// Clicks Apply and waits for the new result in the settings message area.
async function apply() {
  const before = (await fx.page.getAttribute('#settings-msg', 'data-shown')) || '';
  await fx.page.click('#apply');
  const handle = await fx.page.waitForFunction((old) => {
    const el = document.querySelector('#settings-msg');
    if (!el || el.hidden || el.classList.contains('working') || (el.dataset.shown || '') === old) return null;
    return { kind: el.classList.contains('ok') ? 'ok' : 'error', text: el.textContent.replace(/\s+/g, ' ').trim() };
  }, before, { timeout: 120 * 1000, polling: 100 });
  return handle.jsonValue();
}

test.before(async () => {
  for (const file of [LAYOUT.MARIADB_PID_FILE, path.join(ROOT, 'var/run/lighttpd.pid')]) {
    const pid = livePid(file);
    if (pid) throw new Error(`a server of ${ROOT} runs (pid ${pid}): stop it before this test`);
  }
  fx.ownsRoot = true;
  fs.rmSync(ROOT, { recursive: true, force: true });
  fs.mkdirSync(OUT, { recursive: true });
  [fx.dbPort, fx.webPort, ...fx.ports] = await freePorts(5);
  run(path.join(TOP, 'package/make-sandbox'), [LAYOUT_FILE, '--port', String(fx.dbPort)]);
  run(path.join(BIN, 'platformctl'), ['port-add', 'app#mariadb', String(fx.dbPort)]);
  fx.admin = { name: 'e2e-change-admin', password: crypto.randomBytes(12).toString('base64url') };
  run(path.join(BIN, 'platformctl'), ['user-add', fx.admin.name, '--admin'], fx.admin.password + '\n');
  spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['start'], { timeout: 120 * 1000 });
  assert.ok(await waitForGreeting(fx.dbPort, 30000), `no database server answers on port ${fx.dbPort}`);

  const conf = run(path.join(TOP, 'package/make-web-conf'), [ROOT, BIN, String(fx.webPort)]).trim();
  const log = fs.openSync(path.join(OUT, 'lighttpd-change.out'), 'a');
  fx.web = spawn('lighttpd', ['-D', '-f', conf], { stdio: ['ignore', log, log] });
  fx.webExit = new Promise((resolve) => fx.web.once('exit', () => { fx.webExited = true; resolve(); }));
  fs.closeSync(log);
  const end = Date.now() + 10000;
  while (!(await portAnswers(fx.webPort))) {
    if (Date.now() > end || fx.webExited) throw new Error('lighttpd does not answer; see ' + OUT);
    await sleep(100);
  }

  fx.userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-change-chromium-'));
  fx.browser = await chromium.launchPersistentContext(fx.userDir, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  fx.page = fx.browser.pages()[0] || await fx.browser.newPage();
  fx.page.setDefaultTimeout(30000);
  await fx.page.goto(base() + '/login.html');
  await fx.page.waitForSelector('body[data-ready]');
  await fx.page.fill('#username', fx.admin.name);
  await fx.page.fill('#password', fx.admin.password);
  await fx.page.click('#login-button');
  await fx.page.waitForURL('**/index.html');
  await fx.page.waitForSelector('body[data-ready]');
  await waitText('#state', 'Running');
  await fx.page.waitForSelector('#apply:not([disabled])');
});

test.after(async () => {
  if (fx.browser) await fx.browser.close();
  if (fx.web && !fx.webExited) {
    process.kill(fx.web.pid, 'SIGTERM');
    await fx.webExit;
  }
  if (!fx.ownsRoot) return;
  spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['stop'], { timeout: 60 * 1000 });
  if (fx.userDir) fs.rmSync(fx.userDir, { recursive: true, force: true });
  if (!livePid(LAYOUT.MARIADB_PID_FILE) && !(fx.web && !fx.webExited)) fs.rmSync(ROOT, { recursive: true, force: true });
});

function step(name, fn) {
  test(name, async () => {
    try {
      await fn();
    } catch (e) {
      if (fx.page) await shot('failed').catch(() => {});
      throw e;
    }
  });
}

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

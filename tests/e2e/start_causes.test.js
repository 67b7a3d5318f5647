'use strict';
// A failed start in the page: the cause in plain words beside the server's
// lines, the way out confirmed and applied; recovery mode with its banner,
// a change refused in it, and the way back. Chromium drives the page that
// lighttpd serves on 127.0.0.1 over the build's sandbox and its real
// database server. Screenshots at 1280 and 375 px go to
// <build>/e2e-output/ (start-causes-*), each checked with axe-core.
//
// It lays the build's root out anew, so nothing of that root may run; it
// ends only what it started, by process id or through the server tool.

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
const DATA = LAYOUT.MARIADB_DATA_DIR;

function run(program, args, input) {
  const r = spawnSync(program, args, { input: input || '', encoding: 'utf8', timeout: 120 * 1000 });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} ended with ${r.status}: ${r.stderr || r.stdout}`);
  return r.stdout;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePorts(n) {
  const servers = [];
  for (let i = 0; i < n; i++) {
    const s = net.createServer();
    await new Promise((resolve, reject) => { s.once('error', reject); s.listen(0, '127.0.0.1', resolve); });
    servers.push(s);
  }
  const ports = servers.map((s) => s.address().port);
  await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
  return ports;
}

function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(1000, () => { socket.destroy(); resolve(false); });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

function livePid(file) {
  try {
    const pid = parseInt(fs.readFileSync(file, 'utf8').trim(), 10);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return / [ZX] /.test(stat.slice(stat.lastIndexOf(')'))) ? 0 : pid;
  } catch (e) {
    return 0;
  }
}

const fx = { web: null, webExit: null, browser: null, userDir: null, page: null, shots: 0, dbPort: 0, webPort: 0,
  blocker: null, ownsRoot: false };

async function shot(name, fullPage = true) {
  fx.shots += 1;
  for (const [width, height] of WIDTHS) {
    await fx.page.setViewportSize({ width, height });
    const file = path.join(OUT, `start-causes-${String(fx.shots).padStart(2, '0')}-${name}-${width}.png`);
    await fx.page.screenshot({ path: file, fullPage });
    if (!(await fx.page.evaluate(() => typeof window.axe === 'object'))) await fx.page.evaluate(AXE_SOURCE + '\n;0');
    const violations = await fx.page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    });
    assert.deepEqual(violations, [], `axe-core at ${width} px on ${name}`);
    assert.ok(await fx.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      `${name} is wider than ${width} px`);
  }
  await fx.page.setViewportSize({ width: WIDTHS[0][0], height: WIDTHS[0][1] });
}

async function waitText(selector, wanted, ms = 30000) {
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

async function waitVisible(selector, visible = true) {
  await fx.page.waitForSelector(selector, { state: visible ? 'visible' : 'hidden', timeout: 60000 });
}

test.before(async () => {
  for (const file of [LAYOUT.MARIADB_PID_FILE, path.join(ROOT, 'var/run/lighttpd.pid')]) {
    const pid = livePid(file);
    if (pid) throw new Error(`a server of ${ROOT} runs (pid ${pid}): stop it before this test`);
  }
  fx.ownsRoot = true;
  fs.rmSync(ROOT, { recursive: true, force: true });
  fs.mkdirSync(OUT, { recursive: true });
  // This test's screenshots of an earlier run; the other tests' stay.
  for (const name of fs.readdirSync(OUT)) if (name.startsWith('start-causes-')) fs.rmSync(path.join(OUT, name));
  [fx.dbPort, fx.webPort] = await freePorts(2);
  run(path.join(TOP, 'package/make-sandbox'), [LAYOUT_FILE, '--port', String(fx.dbPort)]);
  run(path.join(BIN, 'platformctl'), ['port-add', 'app#mariadb', String(fx.dbPort)]);
  fx.admin = { name: 'causes-admin', password: crypto.randomBytes(12).toString('base64url') };
  run(path.join(BIN, 'platformctl'), ['user-add', fx.admin.name, '--admin'], fx.admin.password + '\n');
  spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['start'], { timeout: 120 * 1000 });
  const conf = run(path.join(TOP, 'package/make-web-conf'), [ROOT, BIN, String(fx.webPort)]).trim();
  const log = fs.openSync(path.join(OUT, 'start-causes-lighttpd.out'), 'a');
  fx.web = spawn('lighttpd', ['-D', '-f', conf], { stdio: ['ignore', log, log] });
  fx.webExit = new Promise((resolve) => fx.web.once('exit', resolve));
  fs.closeSync(log);
  const end = Date.now() + 10000;
  while (!(await answers(fx.webPort))) {
    if (Date.now() > end) throw new Error('lighttpd does not answer');
    await sleep(100);
  }
  fx.userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-causes-'));
  fx.browser = await chromium.launchPersistentContext(fx.userDir, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  fx.page = fx.browser.pages()[0] || await fx.browser.newPage();
  fx.page.setDefaultTimeout(60000);
  await fx.page.goto(`http://127.0.0.1:${fx.webPort}/login.html`);
  await fx.page.waitForSelector('body[data-ready]');
  await fx.page.fill('#username', fx.admin.name);
  await fx.page.fill('#password', fx.admin.password);
  await fx.page.click('#login-button');
  await fx.page.waitForURL('**/index.html');
  await fx.page.waitForSelector('body[data-ready]');
});

test.after(async () => {
  if (fx.blocker) fx.blocker.close();
  if (fx.browser) await fx.browser.close();
  if (fx.web) {
    process.kill(fx.web.pid, 'SIGTERM');
    await fx.webExit;
  }
  if (!fx.ownsRoot) return;
  spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['stop'], { timeout: 60 * 1000 });
  if (fx.userDir) fs.rmSync(fx.userDir, { recursive: true, force: true });
  if (!livePid(LAYOUT.MARIADB_PID_FILE)) fs.rmSync(ROOT, { recursive: true, force: true });
});

function step(name, fn) {
  test(name, async () => {
    try {
      await fn();
    } catch (e) {
      if (fx.page) await shot('failed-' + name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)).catch(() => {});
      throw e;
    }
  });
}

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

'use strict';
// The Database backups panel end to end: Debian's Chromium, headless, on the
// page that lighttpd serves on 127.0.0.1, with the app's CGI programs and the
// real database server of the build's sandbox behind it. A backup with its
// progress (kept across a reload), the badge's colours, a restore with its
// confirmation, and a backup whose verification fails; screenshots at 1280
// and 375 px in <build>/e2e-output/ (named "dbb-..."), each screen checked
// with axe-core. Like the settings page's test, it lays the build's root out
// anew and refuses to run while a server of that root is alive; it ends only
// what it started, by process id or through the server tool.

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
const BACKUPS = path.join(LAYOUT.MARIADB_PKG_DIR, 'db_backups');

function run(program, args, input) {
  const r = spawnSync(program, args, { input: input || '', encoding: 'utf8', timeout: 120 * 1000 });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} ended with ${r.status}: ${r.stderr || r.stdout}`);
  return r.stdout;
}

// SQL as root over the sandbox server's socket.
function sql(text) {
  return run(path.join(LAYOUT.MARIADB_BINARY_DIR, 'bin/mysql'), ['--user=root', '-N', '-B'], text).trim();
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

function portAnswers(port) {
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

const fx = { ownsRoot: false, web: null, webExit: null, webExited: false, browser: null, userDir: null, page: null,
  shots: 0, dbPort: 0, webPort: 0, admin: {} };

const base = () => `http://127.0.0.1:${fx.webPort}`;

// Screenshots at each width, each screen checked with axe-core.
async function shot(name, fullPage = true) {
  fx.shots += 1;
  for (const [width, height] of WIDTHS) {
    await fx.page.setViewportSize({ width, height });
    const file = path.join(OUT, `dbb-${String(fx.shots).padStart(2, '0')}-${name}-${width}.png`);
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

async function waitText(selector, wanted, ms = 60000) {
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

const badgeClass = () => fx.page.getAttribute('#dbb-badge', 'class');

async function waitBadge(level) {
  await fx.page.waitForFunction((cls) => document.querySelector('#dbb-badge').className === cls,
    'dbb-badge dbb-' + level);
}

// Moves a backup's times in its manifest, as if it had been made days ago.
function ageBackup(name, days) {
  const file = path.join(BACKUPS, name, 'manifest.json');
  const m = JSON.parse(fs.readFileSync(file, 'utf8'));
  const shift = Math.round(days * 86400);
  m.start -= shift;
  m.end -= shift;
  fs.writeFileSync(file, JSON.stringify(m));
}

test.before(async () => {
  for (const file of [LAYOUT.MARIADB_PID_FILE, path.join(ROOT, 'var/run/lighttpd.pid')]) {
    const pid = livePid(file);
    if (pid) throw new Error(`a server of ${ROOT} runs (pid ${pid}): stop it before this test`);
  }
  fx.ownsRoot = true;
  fs.rmSync(ROOT, { recursive: true, force: true });
  fs.mkdirSync(OUT, { recursive: true });
  [fx.dbPort, fx.webPort] = await freePorts(2);
  run(path.join(TOP, 'package/make-sandbox'), [LAYOUT_FILE, '--port', String(fx.dbPort)]);
  run(path.join(BIN, 'platformctl'), ['port-add', 'app#mariadb', String(fx.dbPort)]);
  fx.admin = { name: 'e2e-dbb-admin', password: crypto.randomBytes(12).toString('base64url') };
  run(path.join(BIN, 'platformctl'), ['user-add', fx.admin.name, '--admin'], fx.admin.password + '\n');
  // The first start installs the database, which starts the server itself.
  spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['start'], { timeout: 120 * 1000 });
  const conf = run(path.join(TOP, 'package/make-web-conf'), [ROOT, BIN, String(fx.webPort)]).trim();
  const log = fs.openSync(path.join(OUT, 'dbb-lighttpd.out'), 'a');
  fx.web = spawn('lighttpd', ['-D', '-f', conf], { stdio: ['ignore', log, log] });
  fx.webExit = new Promise((resolve) => fx.web.once('exit', () => { fx.webExited = true; resolve(); }));
  fs.closeSync(log);
  const end = Date.now() + 10000;
  while (!(await portAnswers(fx.webPort))) {
    if (Date.now() > end || fx.webExited) throw new Error('lighttpd does not answer; see ' + OUT);
    await sleep(100);
  }
  fx.userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-dbb-chromium-'));
  fx.browser = await chromium.launchPersistentContext(fx.userDir, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  fx.page = fx.browser.pages()[0] || await fx.browser.newPage();
  fx.page.setDefaultTimeout(30000);
  sql('SELECT 1');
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
  if (!livePid(LAYOUT.MARIADB_PID_FILE)) fs.rmSync(ROOT, { recursive: true, force: true });
});

// A step of the test; a failing one still leaves a screenshot of the page.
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

step('without a backup the badge is red and the list empty', async () => {
  await fx.page.goto(base() + '/login.html');
  await fx.page.waitForSelector('body[data-ready]');
  await fx.page.fill('#username', fx.admin.name);
  await fx.page.fill('#password', fx.admin.password);
  await fx.page.click('#login-button');
  await fx.page.waitForURL('**/index.html');
  await waitText('#dbb-badge', 'No verified backup');
  assert.equal(await badgeClass(), 'dbb-badge dbb-bad');
  await waitText('#dbb-list', 'No backups yet.');
  await shot('no-backup');
});

step('back up now: the progress shows, also after a reload, then the verified backup', async () => {
  sql('CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY); INSERT INTO shop.orders VALUES (1), (2);');
  await fx.page.click('#dbb-now');
  await fx.page.waitForSelector('#dbb-progress-wrap:not([hidden])');
  await shot('progress');
  await fx.page.reload();
  await waitText('#dbb-summary', 'was made and verified', 120000);
  assert.equal(await fx.page.isVisible('#dbb-progress-wrap'), false);
  await waitBadge('ok');
  await waitText('#dbb-list tbody', 'Verified (');
  assert.equal(await fx.page.locator('#dbb-list tbody tr').count(), 1);
  await shot('verified');
});

step('the badge turns amber after two days and red after seven', async () => {
  const [name] = fs.readdirSync(BACKUPS).filter((n) => /^\d{8}-\d{6}$/.test(n));
  ageBackup(name, 3);
  await fx.page.reload();
  await waitBadge('warn');
  await shot('badge-amber', false);
  ageBackup(name, 5);
  await fx.page.reload();
  await waitBadge('bad');
  await waitText('#dbb-badge', 'Backup 8 d');
  ageBackup(name, -8);
});

step('restore asks first, with the backup\'s time, and brings the data of then back', async () => {
  sql('INSERT INTO shop.orders VALUES (3);');
  await fx.page.reload();
  await fx.page.waitForSelector('#dbb-list tbody tr[data-name] button');
  const row = fx.page.locator('#dbb-list tbody tr[data-name]').first();
  const when = (await row.locator('td').first().textContent()).trim();
  await row.getByRole('button', { name: /^Restore/ }).click();
  await fx.page.waitForSelector('#confirm-db-restore[open]');
  assert.equal((await fx.page.textContent('#dbb-restore-time')).trim(), when);
  await waitText('#confirm-db-restore', 'Every change made since then is lost.');
  await shot('restore-confirm', false);
  await fx.page.click('#confirm-db-restore-ok');
  await waitText('#dbb-msg', 'The databases were restored from the backup of ' + when, 120000);
  assert.equal(sql('SELECT COUNT(*) FROM shop.orders;'), '2');
  // The restored data is the version the server runs: no upgrade is asked for.
  await waitText('#st-db', 'Up to date');
  await waitText('#dbb-restore-state', 'were restored from the backup');
  await shot('restored');
});

step('a damaged table: the backup is not verified, named in the list, and the badge is red', async () => {
  sql('CREATE TABLE shop.ledger (id INT PRIMARY KEY) ENGINE=MyISAM; INSERT INTO shop.ledger VALUES (1); ' +
    'FLUSH TABLES shop.ledger;');
  const keys = path.join(LAYOUT.MARIADB_DATA_DIR, 'shop', 'ledger.MYI');
  const data = fs.readFileSync(keys);
  data.fill(0xa5, 0, 64);
  fs.writeFileSync(keys, data);
  await fx.page.reload();
  await fx.page.waitForSelector('#dbb-now:not([disabled])');
  await fx.page.click('#dbb-now');
  await waitText('#dbb-summary', 'was made but not verified', 120000);
  await waitText('#dbb-list tbody', 'Not verified: table shop.ledger');
  await waitBadge('bad');
  await waitText('#dbb-badge', 'last backup failed');
  await shot('not-verified');
  sql('DROP TABLE shop.ledger;');
});

'use strict';
// The browser tests' fixture, shared by every tests/e2e/*.test.js: the
// build's layout, the sandbox laid out anew with a database server and
// lighttpd on free loopback ports, two page logins (an administrator and a
// viewer), headless Chromium, and the helpers the steps use (screenshots at
// 1280 and 375 px, axe-core, waits for a result in a message area). It
// registers the before and after hooks of the file that requires it; a file
// that needs less (no database server) or a step of its own before the
// server's first start says so with configure() when it loads. A file's own
// set-up and clean-up go through beforeSteps() and afterSteps(), which run
// inside the fixture's hooks: node runs a file's before hooks side by side.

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
const LAYOUT = readLayout(LAYOUT_FILE);
const ROOT = LAYOUT.PAKYARD_ROOT;
const BIN = LAYOUT.PAKYARD_BUILD_BIN_DIR;
// Each test file writes into a folder of its own under <build>/e2e-output/
// (the settings page's test into that folder itself), so that one file's
// run leaves the others' screenshots alone.
const TAG = path.basename(process.argv[1] || 'e2e', '.test.js');
const OUT = TAG === 'settings_page' ? path.join(BUILD, 'e2e-output') : path.join(BUILD, 'e2e-output', TAG);
const CHROMIUM = '/usr/bin/chromium';
const LONG_MS = 180 * 1000;  // the longest wait for one action the page runs
const WIDTHS = [[1280, 900], [375, 800]];  // desktop and phone screens
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// --- small helpers ---------------------------------------------------------------

// The variables of the build's layout file, as the shell that sources it sees
// them. A build without a root of its own would have the test lay out the
// machine's own folders: refused.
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

function run(program, args, input) {
  const r = spawnSync(program, args, { input: input || '', encoding: 'utf8', timeout: 120 * 1000 });
  if (r.status !== 0) {
    throw new Error(`${program} ${args.join(' ')} ended with ${r.status}: ${r.stderr || r.stdout}`);
  }
  return r.stdout;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Loopback ports that nothing listens on, all different.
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

// The first packet a MySQL-protocol server sends on 127.0.0.1:port, as
// text, or '' when nothing answers within two seconds.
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
    socket.setTimeout(1000, () => { socket.destroy(); resolve(false); });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// True when root logs in over TCP with this password. Over the socket root
// would get in with any password, so only TCP tells.
function rootLogsIn(port, password) {
  const r = spawnSync('mysql', ['--no-defaults', '--protocol=TCP', '-h', '127.0.0.1', '-P', String(port), '-u', 'root',
    '-N', '-e', 'SELECT 1'], { encoding: 'utf8', env: { PATH: process.env.PATH, MYSQL_PWD: password }, timeout: 30000 });
  if (r.status !== 0) fx.lastLoginError = (r.stderr || '').trim();
  return r.status === 0;
}

// The local address a listening TCP socket of the port is bound to, as
// /proc/net shows it ('0100007F' for 127.0.0.1, all zeros for any), or null.
function listenAddress(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of fs.readFileSync(file, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 3 && f[3] === '0A' && f[1].endsWith(':' + hexPort)) return f[1].split(':')[0];
    }
  }
  return null;
}

// The pid that a pid file names when that process is alive, else 0.
function livePid(file) {
  let pid = 0;
  try {
    pid = parseInt(fs.readFileSync(file, 'utf8').trim(), 10);
  } catch (e) {
    return 0;
  }
  if (!(pid > 0)) return 0;
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return / [ZX] /.test(stat.slice(stat.lastIndexOf(')'))) ? 0 : pid;
  } catch (e) {
    return 0;
  }
}

// Removes all that the root holds. The folder itself stays: run in a root
// of its own (scripts/test runs each file so, tests/support/slot_run.cpp),
// it is where the file's own folder is mounted.
function emptyRoot() {
  fs.mkdirSync(ROOT, { recursive: true });
  for (const name of fs.readdirSync(ROOT)) fs.rmSync(path.join(ROOT, name), { recursive: true, force: true });
}

// --- the fixture -------------------------------------------------------------------

// What the file asked of the fixture (configure()).
const options = { database: true, beforeServer: null };
// The file's own set-up (when all is up) and clean-up (first of all).
const ownBefore = [];
const ownAfter = [];

const fx = {
  ownsRoot: false, lastLoginError: '', web: null, webExit: null, webExited: false, browser: null, userDir: null, page: null, shots: 0, timings: [],
  dbPort: 0, webPort: 0, ports: [], admin: {}, viewer: {}, rootPassword: '',
};

// Called by a test file when it loads, before its hooks run:
// - database: false lays out no sandbox and starts no database server (the
//   web server, the page logins and Chromium only);
// - beforeServer: an async function run after the sandbox is laid out and
//   the logins made, before the database server's first start.
function configure(wanted) {
  for (const key of Object.keys(wanted)) {
    if (!(key in options)) throw new Error(`fixture: no option "${key}"`);
    options[key] = wanted[key];
  }
}

// fn runs after the fixture's set-up, before the first step (logging in,
// say); fn of afterSteps runs when the steps are done, before the servers
// stop. Both in the order given.
function beforeSteps(fn) {
  ownBefore.push(fn);
}

function afterSteps(fn) {
  ownAfter.push(fn);
}

function base() {
  return `http://127.0.0.1:${fx.webPort}`;
}

// The accessibility rules that axe-core finds broken on the screen as it
// is now: "rule: target" texts, none when all is well.
async function axeViolations() {
  // Loaded through the browser's debugging interface: the page's own rules
  // forbid inline and foreign scripts, and stay in force for the page.
  if (!(await fx.page.evaluate(() => typeof window.axe === 'object'))) await fx.page.evaluate(AXE_SOURCE + '\n;0');
  const result = await fx.page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  });
  return result;
}

// Screenshots of the screen at each width (the whole page, or the window
// only: a dialog, which covers the window, shows best so), each checked
// with axe-core. The window is left at the desktop width.
async function shot(name, fullPage = true) {
  fx.shots += 1;
  const files = [];
  for (const [width, height] of WIDTHS) {
    await fx.page.setViewportSize({ width, height });
    const file = path.join(OUT, `${String(fx.shots).padStart(2, '0')}-${name}-${width}.png`);
    await fx.page.screenshot({ path: file, fullPage });
    files.push(file);
    const violations = await axeViolations();
    assert.deepEqual(violations, [], `axe-core at ${width} px on ${name}`);
    assert.ok(await fx.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
      `${name} is wider than ${width} px`);
  }
  await fx.page.setViewportSize({ width: WIDTHS[0][0], height: WIDTHS[0][1] });
  return files;
}

// Waits until the element's text holds the wanted text; fails with what it
// shows instead.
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

// The number of the latest result a message area shows ('' for none yet).
async function shown(selector) {
  return (await fx.page.getAttribute(selector, 'data-shown')) || '';
}

// Runs fnStart (which clicks what starts an action), then waits for the
// message area to show the new result of it, not an older one, and returns
// its kind ('ok' or 'error'), text and the time the page showed.
async function result(selector, fnStart, ms = LONG_MS) {
  const before = await shown(selector);
  await fnStart();
  const handle = await fx.page.waitForFunction(([sel, old]) => {
    const el = document.querySelector(sel);
    if (!el || el.hidden || el.classList.contains('working') || (el.dataset.shown || '') === old) return null;
    const took = el.querySelector('.took');
    return { kind: el.classList.contains('ok') ? 'ok' : 'error', text: el.textContent.replace(/\s+/g, ' ').trim(),
      took: took ? took.textContent.trim() : '' };
  }, [selector, before], { timeout: ms, polling: 100 });
  return handle.jsonValue();
}

function noteTime(action, r) {
  fx.timings.push(`${action}: ${r.took || '(not shown)'}`);
}

async function expectOk(selector, action, fnStart, ms) {
  const r = await result(selector, fnStart, ms);
  assert.equal(r.kind, 'ok', `${action}: ${r.text}`);
  noteTime(action, r);
  return r;
}

async function status(id) {
  return ((await fx.page.textContent('#' + id)) || '').trim();
}

async function logIn(user) {
  await fx.page.goto(base() + '/login.html');
  await fx.page.waitForSelector('body[data-ready]');
  await fx.page.fill('#username', user.name);
  await fx.page.fill('#password', user.password);
  await fx.page.click('#login-button');
  await fx.page.waitForURL('**/index.html');
  await fx.page.waitForSelector('body[data-ready]');
}

test.before(async () => {
  for (const [what, file] of [['database server', LAYOUT.MARIADB_PID_FILE],
    ['web server', path.join(ROOT, 'var/run/lighttpd.pid')]]) {
    const pid = livePid(file);
    if (pid) throw new Error(`the ${what} of ${ROOT} runs (pid ${pid}): stop it before this test`);
  }
  fx.ownsRoot = true;
  emptyRoot();
  fs.mkdirSync(OUT, { recursive: true });
  // Only this file's own numbered screenshots go: a test file of its own
  // folder-less kind may have written beside them.
  for (const entry of fs.readdirSync(OUT, { withFileTypes: true })) {
    if (entry.isFile() && /^\d\d-.*\.png$/.test(entry.name)) fs.rmSync(path.join(OUT, entry.name), { force: true });
  }
  fx.rootPassword = LAYOUT.MARIADB_INITIAL_ROOT_PASSWORD;
  [fx.dbPort, fx.webPort, ...fx.ports] = await freePorts(5);

  if (options.database) {
    run(path.join(TOP, 'package/make-sandbox'), [LAYOUT_FILE, '--port', String(fx.dbPort)]);
    // The appliance registers the package's port when it installs it.
    run(path.join(BIN, 'platformctl'), ['port-add', 'app#mariadb', String(fx.dbPort)]);
  }
  fx.admin = { name: 'e2e-admin', password: crypto.randomBytes(12).toString('base64url') };
  fx.viewer = { name: 'e2e-viewer', password: crypto.randomBytes(12).toString('base64url') };
  run(path.join(BIN, 'platformctl'), ['user-add', fx.admin.name, '--admin'], fx.admin.password + '\n');
  run(path.join(BIN, 'platformctl'), ['user-add', fx.viewer.name], fx.viewer.password + '\n');
  if (options.beforeServer) await options.beforeServer();

  if (options.database) {
    // The first start installs the database, which starts the server itself:
    // the tool then reports it as running already.
    spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['start'], { timeout: 120 * 1000 });
    assert.ok(await waitForGreeting(fx.dbPort, 30000), `no database server answers on port ${fx.dbPort}`);
  }

  const conf = run(path.join(TOP, 'package/make-web-conf'), [ROOT, BIN, String(fx.webPort)]).trim();
  const log = fs.openSync(path.join(OUT, 'lighttpd.out'), 'a');
  fx.web = spawn('lighttpd', ['-D', '-f', conf], { stdio: ['ignore', log, log] });
  fx.webExit = new Promise((resolve) => fx.web.once('exit', () => { fx.webExited = true; resolve(); }));
  fs.closeSync(log);
  const end = Date.now() + 10000;
  while (!(await portAnswers(fx.webPort))) {
    if (Date.now() > end || fx.webExited) throw new Error('lighttpd does not answer; see ' + OUT);
    await sleep(100);
  }

  fx.userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-chromium-'));
  fx.browser = await chromium.launchPersistentContext(fx.userDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  fx.page = fx.browser.pages()[0] || await fx.browser.newPage();
  fx.page.setDefaultTimeout(30000);
  for (const fn of ownBefore) await fn();
});

test.after(async () => {
  for (const fn of ownAfter) await fn();
  if (fx.browser) await fx.browser.close();
  if (fx.web && !fx.webExited) {
    process.kill(fx.web.pid, 'SIGTERM');
    await fx.webExit;
  }
  // A root that was not laid out here holds nothing of this test's.
  if (!fx.ownsRoot) return;
  if (options.database) spawnSync(path.join(BIN, 'kelvane-mysql-server-util'), ['stop'], { timeout: 60 * 1000 });
  if (fx.userDir) fs.rmSync(fx.userDir, { recursive: true, force: true });
  // What the servers and the platform said, for a reader of a failed run.
  for (const log of ['var/log/mariadb.err', 'var/log/lighttpd-error.log']) {
    const from = path.join(ROOT, log);
    if (fs.existsSync(from)) fs.copyFileSync(from, path.join(OUT, path.basename(log)));
  }
  const events = spawnSync(path.join(BIN, 'platformctl'), ['events'], { encoding: 'utf8' });
  fs.writeFileSync(path.join(OUT, 'events.txt'), events.stdout || '');
  // The users, registrations and database made here would surprise the
  // build's other tests: the root goes, unless a server of it still runs.
  if (!livePid(LAYOUT.MARIADB_PID_FILE) && !(fx.web && !fx.webExited)) {
    emptyRoot();
  }
  if (fx.timings.length) {
    fs.writeFileSync(path.join(OUT, 'timings.txt'), fx.timings.join('\n') + '\n');
    console.log('how long each action took, as the page showed it:\n  ' + fx.timings.join('\n  '));
  }
  console.log('screenshots: ' + OUT);
});

// --- the steps, in order: each builds on the state the one before left -------------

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

module.exports = {
  test,
  assert,
  spawn,
  spawnSync,
  crypto,
  fs,
  net,
  os,
  path,
  TOP,
  BUILD,
  LAYOUT_FILE,
  LAYOUT,
  ROOT,
  BIN,
  OUT,
  CHROMIUM,
  LONG_MS,
  WIDTHS,
  run,
  sleep,
  freePorts,
  greeting,
  waitForGreeting,
  portAnswers,
  rootLogsIn,
  listenAddress,
  livePid,
  fx,
  configure,
  beforeSteps,
  afterSteps,
  base,
  axeViolations,
  shot,
  waitText,
  shown,
  result,
  noteTime,
  expectOk,
  status,
  logIn,
  step,
};

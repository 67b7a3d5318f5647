'use strict';
// The login page's lock-out, end to end: Debian's Chromium, headless, drives
// login.html that lighttpd serves on 127.0.0.1 with the build's login-cgi
// behind it. After too many wrong passwords of one name the page counts the
// lock-out down each second and keeps the name typed; another user logs in
// from the same address meanwhile. Screenshots at 1280 and 375 px go to
// <build>/e2e-output/, each checked with axe-core (no violation allowed).
//
// The build folder is E2E_BUILD (default <top>/build-test). The test lays
// its root out anew (no database server is needed), so nothing of that root
// may be running; it ends only what it started, by process id.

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
const CHROMIUM = '/usr/bin/chromium';
const WIDTHS = [[1280, 900], [375, 800]];
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const FAIL_LIMIT = 5;  // wrong passwords of one name that lock it out (login_throttle.h)

// The variables of the build's layout file; a build without a root of its
// own is refused.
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
  const r = spawnSync(program, args, { input: input || '', encoding: 'utf8', timeout: 60 * 1000 });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} ended with ${r.status}: ${r.stderr || r.stdout}`);
  return r.stdout;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  const s = net.createServer();
  await new Promise((resolve, reject) => { s.once('error', reject); s.listen(0, '127.0.0.1', resolve); });
  const { port } = s.address();
  await new Promise((resolve) => s.close(resolve));
  return port;
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(1000, () => { socket.destroy(); resolve(false); });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// The pid that a pid file names when that process is alive, else 0.
function livePid(file) {
  let pid = 0;
  try {
    pid = parseInt(fs.readFileSync(file, 'utf8').trim(), 10);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return pid > 0 && !/ [ZX] /.test(stat.slice(stat.lastIndexOf(')'))) ? pid : 0;
  } catch (e) {
    return 0;
  }
}

const fx = { ownsRoot: false, web: null, webExit: null, webExited: false, browser: null, userDir: null, page: null,
  webPort: 0, shots: 0, admin: {}, viewer: {} };

// Screenshots at each width, each checked with axe-core; the window is left
// at the desktop width.
async function shot(name) {
  fx.shots += 1;
  for (const [width, height] of WIDTHS) {
    await fx.page.setViewportSize({ width, height });
    await fx.page.screenshot({ path: path.join(OUT, `login-${String(fx.shots).padStart(2, '0')}-${name}-${width}.png`),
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

// Types the name and password, clicks, and waits for login-cgi's answer.
async function submit(user, password) {
  await fx.page.fill('#username', user);
  await fx.page.fill('#password', password);
  const answered = fx.page.waitForResponse((r) => r.url().includes('login-cgi') && r.request().method() === 'POST');
  await fx.page.click('#login-button');
  await answered;
  await fx.page.waitForSelector('#login-button:not([disabled])');
}

async function message() {
  return ((await fx.page.textContent('#login-msg')) || '').replace(/\s+/g, ' ').trim();
}

// The seconds the countdown shows now.
async function countdown() {
  const text = (await fx.page.textContent('#login-countdown')) || '';
  const m = /^(\d+) seconds?$/.exec(text.trim());
  assert.ok(m, `the countdown shows "${text}"`);
  return Number(m[1]);
}

test.before(async () => {
  for (const [what, file] of [['database server', LAYOUT.MARIADB_PID_FILE],
    ['web server', path.join(ROOT, 'var/run/lighttpd.pid')]]) {
    const pid = livePid(file);
    if (pid) throw new Error(`the ${what} of ${ROOT} runs (pid ${pid}): stop it before this test`);
  }
  fx.ownsRoot = true;
  fs.rmSync(ROOT, { recursive: true, force: true });
  fs.mkdirSync(OUT, { recursive: true });
  for (const f of fs.readdirSync(OUT)) if (/^login-.*\.png$/.test(f)) fs.rmSync(path.join(OUT, f));
  fx.admin = { name: 'e2e-admin', password: crypto.randomBytes(12).toString('base64url') };
  fx.viewer = { name: 'e2e-viewer', password: crypto.randomBytes(12).toString('base64url') };
  run(path.join(BIN, 'platformctl'), ['user-add', fx.admin.name, '--admin'], fx.admin.password + '\n');
  run(path.join(BIN, 'platformctl'), ['user-add', fx.viewer.name], fx.viewer.password + '\n');

  fx.webPort = await freePort();
  const conf = run(path.join(TOP, 'package/make-web-conf'), [ROOT, BIN, String(fx.webPort)]).trim();
  const log = fs.openSync(path.join(OUT, 'login-lighttpd.out'), 'a');
  fx.web = spawn('lighttpd', ['-D', '-f', conf], { stdio: ['ignore', log, log] });
  fx.webExit = new Promise((resolve) => fx.web.once('exit', () => { fx.webExited = true; resolve(); }));
  fs.closeSync(log);
  const end = Date.now() + 10000;
  while (!(await portAnswers(fx.webPort))) {
    if (Date.now() > end || fx.webExited) throw new Error('lighttpd does not answer; see ' + OUT);
    await sleep(100);
  }
  fx.userDir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-login-chromium-'));
  fx.browser = await chromium.launchPersistentContext(fx.userDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  fx.page = fx.browser.pages()[0] || await fx.browser.newPage();
  fx.page.setDefaultTimeout(30000);
});

test.after(async () => {
  if (fx.browser) await fx.browser.close();
  if (fx.web && !fx.webExited) {
    process.kill(fx.web.pid, 'SIGTERM');
    await fx.webExit;
  }
  if (fx.userDir) fs.rmSync(fx.userDir, { recursive: true, force: true });
  // The users and failures made here would surprise the build's other tests.
  if (fx.ownsRoot && !(fx.web && !fx.webExited)) fs.rmSync(ROOT, { recursive: true, force: true });
});

test('a lock-out counts down each second, keeps the name, and locks out no other user', async () => {
  const page = fx.page;
  // The page's clock runs as the real one, but can be moved on to the end of
  // the lock-out.
  await page.clock.install();
  await page.goto(`http://127.0.0.1:${fx.webPort}/login.html`);
  await page.waitForSelector('body[data-ready]');
  for (let i = 0; i < FAIL_LIMIT; i++) {
    await submit(fx.admin.name, 'not-' + fx.admin.password);
    assert.equal(await message(), 'The user name or the password is wrong. (error 5014)', `wrong password ${i + 1}`);
  }
  // Now even the right password is refused unchecked.
  await submit(fx.admin.name, fx.admin.password);
  assert.match(await message(), /^Too many failed logins; try again in \d+ seconds?\. \(error 5015\)$/);
  assert.equal(await page.inputValue('#username'), fx.admin.name, 'the name typed stays');
  assert.equal(await page.inputValue('#password'), '', 'the password does not');
  const first = await countdown();
  assert.ok(first > 2 && first <= 30, `a first lock-out of ${first} s`);
  await shot('locked-out');
  // Two ticks later (the screenshots took some of that time already).
  await page.waitForFunction((n) => {
    const m = /^(\d+)/.exec(document.getElementById('login-countdown').textContent);
    return m && Number(m[1]) <= n - 2;
  }, first, { timeout: 5000, polling: 100 });
  const later = await countdown();
  assert.ok(later < first && later > 0, `the countdown went from ${first} to ${later}`);
  assert.equal(await page.inputValue('#username'), fx.admin.name);
  await shot('locked-out-ticking');
  // At the end of the lock-out the page says so, and stops counting.
  await page.clock.fastForward(first * 1000);
  await page.waitForFunction(() => document.getElementById('login-msg').textContent === 'You can log in again now.',
    null, { timeout: 5000, polling: 100 });
  assert.equal(await page.getAttribute('#login-msg', 'class'), 'message ok');
  assert.equal(await page.inputValue('#username'), fx.admin.name);
  await shot('lock-out-over');

  // Another user of the same address (this browser) logs in meanwhile.
  await page.fill('#username', fx.viewer.name);
  await page.fill('#password', fx.viewer.password);
  await page.click('#login-button');
  await page.waitForURL('**/index.html');
});

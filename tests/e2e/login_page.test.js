'use strict';
// The login page's lock-out, end to end: Debian's Chromium, headless, drives
// login.html that lighttpd serves on 127.0.0.1 with the build's login-cgi
// behind it. After too many wrong passwords of one name the page counts the
// lock-out down each second and keeps the name typed; another user logs in
// from the same address meanwhile. Screenshots at 1280 and 375 px go to
// <build>/e2e-output/login_page/, each checked with axe-core (no violation
// allowed).
//
// The fixture (fixture.js) lays the build's root out anew without a database
// server, which this test does not need.

const { test, assert, fx, configure, shot } = require('./fixture');

configure({ database: false });

const FAIL_LIMIT = 5;  // wrong passwords of one name that lock it out (login_throttle.h)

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

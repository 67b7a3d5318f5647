'use strict';
// The console's "Logins" panel in headless Chromium against the build's
// users-cgi and login-cgi behind lighttpd (see fixture.js): an administrator
// adds a login, gives it a new password (the old one then fails and the new
// one logs in, through login-cgi), removes it after the confirm dialog, finds
// the last administrator kept, and makes themself a viewer, after which the
// page shows no administrator panel. Screenshots at 1280 and 375 px go to
// <build>/e2e-output/logins/, each checked with axe-core (no violation
// allowed).

const { assert, fx, base, shot, waitText, expectOk, logIn, step } = require('./fixture');

const CLERK = { name: 'e2e-clerk', password: 'first-Pässword 1', next: 'second-Pässword 2' };
const SECOND = { name: 'e2e-second', password: 'second-admin-pw' };

// login-cgi's reply to a login, from outside the browser (its cookie would
// replace the page's session).
async function loginReply(name, password) {
  const body = new URLSearchParams({ act: 'login', username: name, password });
  const response = await fetch(base() + '/cgi-bin/login-cgi', { method: 'POST', body });
  return response.json();
}

// The rows of the list as "name: level".
async function listed() {
  return fx.page.$$eval('#logins-list tbody tr', (rows) => rows.map((r) =>
    r.cells[0].textContent.trim() + ': ' + r.cells[1].textContent.trim()));
}

async function waitListed(wanted) {
  await fx.page.waitForFunction((want) => {
    const rows = [...document.querySelectorAll('#logins-list tbody tr')];
    return rows.map((r) => r.cells[0].textContent.trim() + ': ' + r.cells[1].textContent.trim()).join('|') ===
      want.join('|');
  }, wanted);
}

function row(name) {
  return fx.page.locator('#logins-list tbody tr', { has: fx.page.locator('td', { hasText: new RegExp('^' + name) }) });
}

step('an administrator sees the logins with their levels, and the last administrator kept', async () => {
  await logIn(fx.admin);
  await waitListed([fx.admin.name + ' (you): Administrator', fx.viewer.name + ': Viewer']);
  await waitText('#logins-list', 'The last administrator: it stays one.');
  assert.equal(await row(fx.admin.name).getByRole('button', { name: /^Remove/ }).count(), 0);
  assert.equal(await row(fx.admin.name).getByRole('button', { name: /^Make viewer/ }).count(), 0);
  await shot('logins');
});

step('a login is added as a viewer; its passwords typed apart are refused beside the field first', async () => {
  const page = fx.page;
  await page.fill('#login-add-name', CLERK.name);
  await page.fill('#login-add-pw', CLERK.password);
  await page.fill('#login-add-pw2', CLERK.password + 'x');
  await page.click('#login-add');
  await waitText('#login-add-pw-error', 'The two passwords differ.');
  assert.equal(await page.getAttribute('#login-add-pw', 'aria-invalid'), 'true');
  await shot('add-refused');
  await page.fill('#login-add-pw2', CLERK.password);
  await expectOk('#logins-msg', 'add a login', () => page.click('#login-add'));
  await waitText('#logins-msg', 'The login e2e-clerk was added as a viewer.');
  await waitListed([fx.admin.name + ' (you): Administrator', CLERK.name + ': Viewer', fx.viewer.name + ': Viewer']);
  assert.equal(await page.inputValue('#login-add-pw'), '', 'the password typed does not stay');
  assert.equal((await loginReply(CLERK.name, CLERK.password)).admin, 0);
  // A second login of the name is refused beside the name.
  await page.fill('#login-add-name', CLERK.name);
  await page.fill('#login-add-pw', 'other');
  await page.fill('#login-add-pw2', 'other');
  await page.click('#login-add');
  await waitText('#login-add-name-error', 'A login of that name exists already.');
  assert.equal((await page.textContent('#logins-msg')).trim(), '', 'said once, beside the name');
  await shot('added');
  for (const id of ['#login-add-name', '#login-add-pw', '#login-add-pw2']) await page.fill(id, '');
});

step('a new password: the old one fails and the new one logs in', async () => {
  const page = fx.page;
  await row(CLERK.name).getByRole('button', { name: 'New password for ' + CLERK.name }).click();
  await page.waitForSelector('#login-password[open]');
  await waitText('#login-password-text', 'Every login session of e2e-clerk ends');
  await page.fill('#login-password-pw', CLERK.next);
  await page.fill('#login-password-pw2', CLERK.next + '!');
  await page.click('#login-password-ok');
  await waitText('#login-password-error', 'The two passwords differ.');
  assert.equal(await page.isVisible('#login-password'), true, 'the dialog stays open');
  await page.fill('#login-password-pw2', CLERK.next);
  await shot('new-password', false);
  await expectOk('#logins-msg', 'give a login a new password', () => page.click('#login-password-ok'));
  await waitText('#logins-msg', 'e2e-clerk has a new password; its sessions ended.');
  assert.equal((await loginReply(CLERK.name, CLERK.password)).error_code, 5014, 'the old password fails');
  assert.equal((await loginReply(CLERK.name, CLERK.next)).success, true, 'the new one logs in');
});

step('removing a login asks first; Cancel keeps it, the confirmation removes it', async () => {
  const page = fx.page;
  const remove = () => row(CLERK.name).getByRole('button', { name: 'Remove the login ' + CLERK.name }).click();
  await remove();
  await page.waitForSelector('#confirm-delete[open]');
  await waitText('#confirm-delete-h', 'Remove the login e2e-clerk?');
  await waitText('#confirm-delete-text', 'The login e2e-clerk (viewer) is removed, and every session of it ends.');
  await waitText('#confirm-delete', 'This cannot be undone.');
  await shot('remove-confirm', false);
  await page.click('#confirm-delete button[value="cancel"]');
  assert.equal(await row(CLERK.name).count(), 1, 'Cancel removed the login');
  await remove();
  await page.waitForSelector('#confirm-delete[open]');
  await expectOk('#logins-msg', 'remove a login', () => page.click('#confirm-delete-ok'));
  await waitListed([fx.admin.name + ' (you): Administrator', fx.viewer.name + ': Viewer']);
  assert.equal((await loginReply(CLERK.name, CLERK.next)).error_code, 5014, 'the removed login logs in no more');
  await shot('removed');
});

step('an administrator who makes themself a viewer is asked, then loses the administrator panels', async () => {
  const page = fx.page;
  await page.fill('#login-add-name', SECOND.name);
  await page.fill('#login-add-pw', SECOND.password);
  await page.fill('#login-add-pw2', SECOND.password);
  await page.check('#login-add-admin');
  await expectOk('#logins-msg', 'add an administrator', () => page.click('#login-add'));
  await waitText('#logins-list', SECOND.name);
  await row(fx.admin.name).getByRole('button', { name: /^Make viewer/ }).click();
  await page.waitForSelector('#confirm-delete[open]');
  await waitText('#confirm-delete-text', 'This is your own login: this page takes the administrator panels away');
  assert.equal(await page.isVisible('#confirm-delete-final'), false, 'a demotion can be undone');
  await shot('demote-self-confirm', false);
  await page.click('#confirm-delete-ok');
  await page.waitForSelector('#logins-section', { state: 'hidden' });
  await waitText('#who', 'Logged in as ' + fx.admin.name);
  assert.equal((await page.textContent('#who')).includes('administrator'), false);
  await waitText('#notice', 'You are logged in without administrator rights');
  assert.equal(await page.isVisible('#events-h'), false, 'the event log is an administrator panel');
  assert.equal(await page.isVisible('#dbb-badge'), false, "the backups' badge goes with their panel");
  await shot('demoted-self');
  // The viewer's requests are refused by users-cgi itself, not only hidden.
  const r = await page.evaluate(async () => (await fetch('cgi-bin/users-cgi?act=list')).json());
  assert.equal(r.error_code, 5053);
});

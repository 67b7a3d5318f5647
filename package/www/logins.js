'use strict';
// The "Logins" panel of the settings page, for administrators: the logins of
// the page by name with their level, a login added, given a new password or
// another level, or removed (users-cgi). Every removal and every demotion is
// asked first, and one of the administrator's own login says what it does to
// this page, which then follows what happened: logged out when the login is
// gone or has a new password (its sessions ended), the administrator's panels
// gone when it became a viewer. Uses the helpers of app.js ($, callCgi,
// runLong, showMessage, showFailure, clearMessage, askConfirm, askDelete,
// applyRole, showLogin, toLogin, loadEvents, nowShows, cell, actionButton,
// replyKey, sentenceFor, busy, state); app.js shows the panel from the
// console's state (showLogins).

// The platform's rules (platform/user.h), checked here first so that the
// form says what is wrong beside the field.
const LOGIN_NAME_MAX = 127;      // bytes of a name
const LOGIN_PASSWORD_MAX = 511;  // bytes of a password

function utf8Bytes(text) {
  return new TextEncoder().encode(text).length;
}

// Why users-cgi would refuse the name, '' when it takes it.
function loginNameReason(name) {
  if (name === '') return 'Type a name for the login.';
  if (utf8Bytes(name) > LOGIN_NAME_MAX) return 'The name is too long: at most ' + LOGIN_NAME_MAX + ' bytes.';
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'The name may hold no control characters.';
  return '';
}

// Why the password typed twice would not do, '' when it does.
function loginPasswordReason(password, again) {
  if (password === '') return 'Type the password.';
  if (utf8Bytes(password) > LOGIN_PASSWORD_MAX) {
    return 'The password is too long: at most ' + LOGIN_PASSWORD_MAX + ' bytes.';
  }
  if (password !== again) return 'The two passwords differ. Type the same password twice.';
  return '';
}

// Shows the reason beside the fields (none: clears it); the first field
// gets the focus when there is one.
function loginFieldError(errorId, inputs, reason) {
  const error = $(errorId);
  error.textContent = reason;
  error.hidden = !reason;
  for (const input of inputs) {
    if (reason) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
  if (reason) inputs[0].focus();
}

const levelWord = (admin) => (admin ? 'administrator' : 'viewer');

// One row a login. The last administrator is offered no removal and no
// demotion (users-cgi refuses both); the row says why instead.
function fillLogins(users) {
  const body = $('logins-list').tBodies[0];
  body.textContent = '';
  const admins = users.filter((u) => u.admin).length;
  for (const user of users) {
    const row = document.createElement('tr');
    row.dataset.name = user.name;
    const own = user.name === state.user;
    cell(row, user.name + (own ? ' (you)' : ''), 'Name');
    cell(row, user.admin ? 'Administrator' : 'Viewer', 'Level');
    const actions = document.createElement('div');
    actions.className = 'row';
    // Each button names the login, for a reader that hears it alone.
    const add = (text, label, fn) => {
      const b = actionButton(text, 'quiet', fn);
      b.setAttribute('aria-label', label);
      actions.appendChild(b);
    };
    add('New password…', 'New password for ' + user.name, () => newLoginPassword(user));
    if (user.admin && admins === 1) {
      const note = document.createElement('span');
      note.className = 'hint';
      note.textContent = 'The last administrator: it stays one.';
      actions.appendChild(note);
    } else {
      const other = user.admin ? 'Make viewer…' : 'Make administrator';
      add(other, other.replace('…', '') + ': ' + user.name, () => setLoginLevel(user, !user.admin));
      add('Remove…', 'Remove the login ' + user.name, () => removeLogin(user));
    }
    cell(row, actions, 'Actions');
    body.appendChild(row);
  }
}

// Shows a list reply (the console's member, or the act's own). A viewer's
// request is refused, and the panel stays hidden for them.
function showLogins(r) {
  nowShows('logins', r);
  if (r.success) fillLogins(r.users);
  else if (r.error_code !== 5053 && r.error_code !== 5000) showFailure($('logins-msg'), 'list', r);
}

// Reads the list again.
async function loadLogins() {
  const r = await callCgi('users-cgi', { act: 'list' }, 'GET');
  showLogins(r);
  return r;
}

// The page follows the administrator's own login after a change of it:
// login-cgi says what it is now (a login that ended goes to the login page).
async function followOwnLogin() {
  const who = await callCgi('login-cgi', { act: 'whoami' }, 'GET');
  if (!who.success) return;
  showLogin(who);
  applyRole(!!who.admin);
  // The backups' badge is shown only by the administrators' backup panel.
  if (!who.admin) $('dbb-badge').hidden = true;
}

// Sends the change as the page's one action at a time, shows its outcome,
// reads the list and the event log again, and leaves the focus on the
// outcome (the row's buttons are made anew). Resolves to the reply, or
// null when another action runs.
async function changeLogin(params, working, done) {
  const msg = $('logins-msg');
  const result = await runLong(msg, working, () => callCgi('users-cgi', params, 'POST'));
  if (!result) return null;
  if (result.reply.success) showMessage(msg, 'ok', done, null, result.ms);
  else showFailure(msg, params.act, result.reply, result.ms);
  await loadLogins();
  loadEvents();
  if (!msg.closest('[hidden]')) msg.focus();
  return result.reply;
}

async function addLogin(event) {
  event.preventDefault();
  const name = $('login-add-name').value;
  const password = $('login-add-pw').value;
  const nameReason = loginNameReason(name);
  loginFieldError('login-add-name-error', [$('login-add-name')], nameReason);
  if (nameReason) return;
  const pwReason = loginPasswordReason(password, $('login-add-pw2').value);
  loginFieldError('login-add-pw-error', [$('login-add-pw'), $('login-add-pw2')], pwReason);
  if (pwReason) return;
  const admin = $('login-add-admin').checked;
  const reply = await changeLogin({ act: 'add', username: name, password, admin: admin ? '1' : '0' },
    'Adding the login…', 'The login ' + name + ' was added as ' + (admin ? 'an administrator.' : 'a viewer.'));
  if (!reply) return;
  if (reply.success) {
    for (const id of ['login-add-name', 'login-add-pw', 'login-add-pw2']) $(id).value = '';
    $('login-add-viewer').checked = true;
    return;
  }
  // A refusal of what was typed is said once, beside its field.
  const field = { USER_EXISTS: 'name', BAD_USER_NAME: 'name', BAD_USER_PASSWORD: 'pw' }[replyKey(reply)];
  if (!field) return;
  clearMessage($('logins-msg'));
  const inputs = field === 'name' ? [$('login-add-name')] : [$('login-add-pw'), $('login-add-pw2')];
  loginFieldError('login-add-' + field + '-error', inputs, sentenceFor('add', reply));
}

// The dialog of a new password closes on "Change the password" only when the
// two fields hold one password the platform takes.
function checkNewLoginPassword(event) {
  const reason = loginPasswordReason($('login-password-pw').value, $('login-password-pw2').value);
  loginFieldError('login-password-error', [$('login-password-pw'), $('login-password-pw2')], reason);
  if (reason) event.preventDefault();
}

async function newLoginPassword(user) {
  if (busy.on) return;
  const own = user.name === state.user;
  $('login-password-h').textContent = 'New password for ' + user.name;
  const text = $('login-password-text');
  text.textContent = '';
  const p = document.createElement('p');
  p.textContent = own
    ? 'This is your own login: the new password ends your login on this page and everywhere else, and you log ' +
      'in again with the new password.'
    : 'Every login session of ' + user.name + ' ends; it logs in again with the new password.';
  text.appendChild(p);
  for (const id of ['login-password-pw', 'login-password-pw2']) $(id).value = '';
  loginFieldError('login-password-error', [$('login-password-pw'), $('login-password-pw2')], '');
  if (!(await askConfirm($('login-password')))) return;
  const password = $('login-password-pw').value;
  for (const id of ['login-password-pw', 'login-password-pw2']) $(id).value = '';
  const reply = await changeLogin({ act: 'password', username: user.name, password },
    'Changing the password of ' + user.name + '…', user.name + ' has a new password; its sessions ended.');
  if (reply && reply.success && own) toLogin();
}

async function setLoginLevel(user, admin) {
  if (busy.on) return;
  const own = user.name === state.user;
  if (!admin) {
    const sentences = [user.name + ' becomes a viewer: it may read the status and change root\'s password, ' +
      'nothing else. An administrator can make it one again.'];
    if (own) sentences.push('This is your own login: this page takes the administrator panels away from you at once.');
    if (!(await askDelete('Make ' + user.name + ' a viewer?', sentences, 'Make a viewer', true))) return;
  }
  const reply = await changeLogin({ act: 'level', username: user.name, admin: admin ? '1' : '0' },
    'Changing the level of ' + user.name + '…', user.name + ' is now ' + (admin ? 'an administrator.' : 'a viewer.'));
  if (reply && reply.success && own) await followOwnLogin();
}

async function removeLogin(user) {
  if (busy.on) return;
  const own = user.name === state.user;
  const sentences = ['The login ' + user.name + ' (' + levelWord(user.admin) + ') is removed, and every session ' +
    'of it ends.'];
  if (own) sentences.push('This is your own login: you are logged out of this page at once and cannot log in ' +
    'with it again.');
  if (!(await askDelete('Remove the login ' + user.name + '?', sentences, 'Remove the login'))) return;
  const reply = await changeLogin({ act: 'remove', username: user.name }, 'Removing the login ' + user.name + '…',
    'The login ' + user.name + ' was removed; its sessions ended.');
  if (reply && reply.success && own) toLogin();
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-add-form').addEventListener('submit', addLogin);
  $('login-password-ok').addEventListener('click', checkNewLoginPassword);
});

// The settings page of the MariaDB app: status, settings, maintenance, root's
// password and the event log, over the app's CGI programs. Every act that
// changes something is a same-site POST; replies are one JSON line each.
'use strict';

const LEVELS = { 1: 'Info', 2: 'Warning', 4: 'Error', 8: 'Critical' };
const UPGRADE_POLL_MS = 2000;
const UPGRADE_POLL_LIMIT_MS = 30 * 60 * 1000;

// A sentence for a person for every error code of settings-cgi and
// password-cgi. Some codes mean different things per program or act; the
// fixed "error_msg" of a reply tells apart the rest.
function sentenceFor(program, act, reply) {
  const msg = reply.error_msg || '';
  switch (reply.error_code) {
    case 5000:
      return 'You are not logged in, or your login has ended. Log in again.';
    case 5053:
      return 'Only an administrator may do this. Log in with an administrator account.';
    case 5301:
      return 'The settings program did not recognise this request.';
    case 5302:
      if (act === 'upgrade_db') return "Type root's database password to start the upgrade.";
      return 'The port registry refused these settings as invalid.';
    case 5303:
      if (program === 'password-cgi') return 'Type the database user name and its current password.';
      if (msg === 'port') return 'The port must be a whole number from 1 to 65535.';
      if (msg === 'remote_access') return 'The choice for connections from other computers was not accepted.';
      if (msg === 'enable') return 'The choice to run the server was not accepted.';
      return 'A value of the request is missing or not acceptable.';
    case 5005:
      return 'The port registry holds no entry for this app, so its port cannot be moved.';
    case 5006:
      return "The server's settings could not be read.";
    case 5014:
      if (program === 'password-cgi') return 'The database refused this user name and current password.';
      return "Root's database password is not correct.";
    case 5022:
      return 'A password reset or a reinitialization is already running. Try again when it has finished.';
    case 5032:
      return 'This port is already in use. Choose another port.';
    case 5036:
      return 'The database server did not start in time. The event log may tell why.';
    case 5037:
      return 'The database server did not stop in time. The event log may tell why.';
    case 5038:
      return 'The database server did not restart in time. The event log may tell why.';
    case 5039:
      return 'The database server does not answer, so the password cannot be changed. Make sure it runs.';
    case 5048:
      return 'This port is reserved for the system. Choose another port.';
    case 5052:
      return "Root's password was not changed: the database refused the change or could not be reached.";
    case 5401:
      if (msg.startsWith('Fail to set port')) return 'The port registry could not move the port.';
      if (msg === 'set mysqld setting is fail') return 'The new settings could not be saved.';
      if (msg === 'reset_pw') return "Root's password could not be reset. The event log may tell why.";
      if (msg === 'init_db') return 'The database could not be reinitialized. The event log may tell why.';
      if (msg === 'cant get escaped password.') return 'The password could not be handed to the upgrade tool.';
      if (msg.startsWith('upgrade failed.')) return 'The upgrade did not start within half a minute. The event log may tell why.';
      return 'The action failed.';
    case 5402:
      return 'The appliance ran out of memory. Try again.';
    default:
      return 'The action failed.';
  }
}

// --- requests --------------------------------------------------------------

// Calls a CGI program. GET carries the parameters in the URL (only ever an
// act, no secret); POST sends them as a form body. Always resolves to an
// object: the reply, or { success: false, failure: text } when there is no
// usable reply.
async function callCgi(program, params, method) {
  const body = new URLSearchParams(params);
  const url = 'cgi-bin/' + program;
  let response;
  try {
    if (method === 'GET') {
      response = await fetch(url + '?' + body.toString(), { credentials: 'same-origin', cache: 'no-store' });
    } else {
      response = await fetch(url, { method: 'POST', body, credentials: 'same-origin', cache: 'no-store' });
    }
  } catch (e) {
    return { success: false, failure: 'The web server could not be reached. Check that it runs.' };
  }
  if (!response.ok) {
    return { success: false, failure: 'The web server answered with an error (HTTP ' + response.status + ').' };
  }
  try {
    return await response.json();
  } catch (e) {
    return { success: false, failure: 'The reply of the web server could not be read.' };
  }
}

// --- showing results -------------------------------------------------------

const $ = (id) => document.getElementById(id);

// A duration for a person: milliseconds under a second, else seconds.
function seconds(ms) {
  return ms < 1000 ? Math.round(ms) + ' ms' : (ms / 1000).toFixed(1) + ' s';
}

// Counts the results shown: each message area carries the number of its
// latest one (data-shown), so a reader can tell a new result from an old one.
let resultsShown = 0;

// Shows a result in a message area: the sentence, for a failure the code
// beside it, and how long the action took when it was timed.
function showMessage(el, kind, text, code, ms) {
  resultsShown += 1;
  el.dataset.shown = String(resultsShown);
  el.textContent = '';
  el.className = 'message ' + kind;
  el.appendChild(document.createTextNode(text));
  if (code !== undefined && code !== null) {
    const span = document.createElement('span');
    span.className = 'code';
    span.textContent = ' (error ' + code + ')';
    el.appendChild(span);
  }
  if (ms !== undefined) {
    const span = document.createElement('span');
    span.className = 'took';
    span.textContent = ' ' + (kind === 'ok' ? 'Done in ' : 'After ') + seconds(ms) + '.';
    el.appendChild(span);
  }
  if (code === 5000) {
    const link = document.createElement('a');
    link.href = 'login.html';
    link.textContent = ' Log in again';
    el.appendChild(link);
  }
  el.hidden = false;
}

function showFailure(el, program, act, reply, ms) {
  if (reply.failure) return showMessage(el, 'error', reply.failure, null, ms);
  showMessage(el, 'error', sentenceFor(program, act, reply), reply.error_code, ms);
}

// --- busy state --------------------------------------------------------------

// One long action at a time: while it runs every action button is disabled,
// so nothing can be sent twice, and its message area counts the seconds.
const busy = { on: false };

function setBusy(on) {
  busy.on = on;
  document.querySelectorAll('[data-action]').forEach((b) => { b.disabled = on; });
}

// Runs fnWork (which returns the reply) as the one long action, showing the
// text "working" with a running count of seconds in el; fnWork gets a
// function that changes that text. Resolves to { reply, ms }, or null when
// another action runs.
async function runLong(el, working, fnWork) {
  if (busy.on) return null;
  setBusy(true);
  const start = performance.now();
  el.className = 'message working';
  el.textContent = '';
  el.appendChild(document.createTextNode(working + ' '));
  const counter = document.createElement('span');
  counter.className = 'elapsed';
  counter.setAttribute('aria-hidden', 'true');
  el.appendChild(counter);
  el.hidden = false;
  const show = () => { counter.textContent = seconds(performance.now() - start); };
  show();
  const tick = setInterval(show, 250);
  try {
    const reply = await fnWork((text) => { el.firstChild.textContent = text + ' '; });
    return { reply, ms: performance.now() - start };
  } finally {
    clearInterval(tick);
    setBusy(false);
  }
}

// --- status and settings ------------------------------------------------------

const state = { formFilled: false };

function databaseText(r) {
  if (r.database_upgrading) return 'Upgrade running…';
  return r.database_upgraded ? 'Up to date' : 'Needs an upgrade';
}

function fillStatus(r) {
  $('st-enable').textContent = r.enable ? 'Enabled' : 'Disabled';
  if ('running' in r) {
    $('st-running-row').hidden = false;
    $('st-running').textContent = r.running ? 'Yes' : 'No';
  }
  $('st-port').textContent = String(r.port);
  $('st-remote').textContent = r.remote_access ? 'Allowed from other computers' : 'This appliance only';
  $('st-version').textContent = r.version || 'unknown';
  $('st-db').textContent = databaseText(r);
}

function fillForm(r) {
  $('enable').checked = !!r.enable;
  $('port').value = String(r.port);
  $('remote').checked = !!r.remote_access;
  state.formFilled = true;
}

async function loadStatus() {
  const r = await callCgi('settings-cgi', { act: 'get' }, 'GET');
  if (!r.success) {
    showFailure($('status-msg'), 'settings-cgi', 'get', r);
    return null;
  }
  $('status-msg').hidden = true;
  fillStatus(r);
  if (!state.formFilled) fillForm(r);
  return r;
}

// The port as the page accepts it: digits only, 1 to 65535. The number, or
// null with the reason shown beside the field.
function checkPort() {
  const input = $('port');
  const error = $('port-error');
  const text = input.value.trim();
  let reason = '';
  if (text === '') reason = 'Type a port number.';
  else if (!/^[0-9]+$/.test(text)) reason = 'The port may hold digits only.';
  else if (Number(text) < 1 || Number(text) > 65535) reason = 'The port must be from 1 to 65535.';
  if (reason) {
    error.textContent = reason;
    error.hidden = false;
    input.setAttribute('aria-invalid', 'true');
    input.focus();
    return null;
  }
  error.hidden = true;
  input.removeAttribute('aria-invalid');
  return Number(text);
}

async function applySettings(event) {
  event.preventDefault();
  if (busy.on) return;
  const enable = $('enable').checked;
  const params = { act: 'set', enable: enable ? '1' : '0', remote_access: $('remote').checked ? '1' : '0' };
  // A stopped server keeps its port: the endpoint reads none then.
  if (enable) {
    const port = checkPort();
    if (port === null) return;
    params.port = String(port);
  } else {
    $('port-error').hidden = true;
    $('port').removeAttribute('aria-invalid');
  }
  const msg = $('settings-msg');
  const working = enable ? 'Applying the settings and restarting the server…' : 'Applying the settings and stopping the server…';
  const done = await runLong(msg, working, () => callCgi('settings-cgi', params, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', 'The settings are applied.', null, done.ms);
    state.formFilled = false;
  } else {
    showFailure(msg, 'settings-cgi', 'set', done.reply, done.ms);
  }
  loadStatus();
  loadEvents();
}

// --- maintenance -----------------------------------------------------------

function askConfirm(dialog) {
  return new Promise((resolve) => {
    dialog.returnValue = 'cancel';
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
  });
}

async function resetPassword() {
  if (busy.on || !(await askConfirm($('confirm-reset')))) return;
  const msg = $('maint-msg');
  const done = await runLong(msg, "Resetting root's password; the server restarts…",
    () => callCgi('settings-cgi', { act: 'reset_pw' }, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', "Root's password is reset to the package's initial password.", null, done.ms);
  } else {
    showFailure(msg, 'settings-cgi', 'reset_pw', done.reply, done.ms);
  }
  loadStatus();
  loadEvents();
}

async function reinitialize() {
  $('confirm-init-check').checked = false;
  $('confirm-init-ok').disabled = true;
  if (busy.on || !(await askConfirm($('confirm-init')))) return;
  const msg = $('maint-msg');
  const done = await runLong(msg, 'Deleting all data and installing a new database…',
    () => callCgi('settings-cgi', { act: 'init_db' }, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', "The database is reinitialized; root has the package's initial password.", null, done.ms);
  } else {
    showFailure(msg, 'settings-cgi', 'init_db', done.reply, done.ms);
  }
  loadStatus();
  loadEvents();
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Follows a running upgrade through "get" until the database is up to date
// or no upgrade runs any more. Resolves to { success: true }, or a failed
// reply, with a failure text of its own for an upgrade that ended without
// success.
async function followUpgrade() {
  const start = performance.now();
  for (;;) {
    const r = await callCgi('settings-cgi', { act: 'get' }, 'GET');
    if (!r.success) return r;
    fillStatus(r);
    if (!r.database_upgrading) {
      if (r.database_upgraded) return { success: true };
      return { success: false, failure: 'The upgrade has ended, but the database still needs one. The event log may tell why.' };
    }
    if (performance.now() - start > UPGRADE_POLL_LIMIT_MS) {
      return { success: false, failure: 'The upgrade still runs after half an hour; the page stopped following it.' };
    }
    await sleep(UPGRADE_POLL_MS);
  }
}

// Starts the upgrade (the reply comes once it shows), then follows it.
async function upgradeAndFollow(password, say) {
  const reply = await callCgi('settings-cgi', { act: 'upgrade_db', password }, 'POST');
  if (!reply.success) return reply;
  say('The upgrade runs; following it…');
  return followUpgrade();
}

function showUpgradeOutcome(done) {
  const msg = $('maint-msg');
  if (done.reply.success) showMessage(msg, 'ok', 'The database is upgraded.', null, done.ms);
  else showFailure(msg, 'settings-cgi', 'upgrade_db', done.reply, done.ms);
  loadStatus();
  loadEvents();
}

async function upgrade(event) {
  event.preventDefault();
  if (busy.on) return;
  const input = $('upgrade-pw');
  const error = $('upgrade-error');
  if (input.value === '') {
    error.textContent = "Type root's database password.";
    error.hidden = false;
    input.setAttribute('aria-invalid', 'true');
    input.focus();
    return;
  }
  error.hidden = true;
  input.removeAttribute('aria-invalid');
  const password = input.value;
  const msg = $('maint-msg');
  const done = await runLong(msg, 'Checking the password and starting the upgrade…', (say) => upgradeAndFollow(password, say));
  if (!done) return;
  input.value = '';
  showUpgradeOutcome(done);
}

// --- root's password -------------------------------------------------------------

async function changePassword(event) {
  event.preventDefault();
  if (busy.on) return;
  const error = $('new-pw-error');
  const fresh = $('new-pw');
  const again = $('new-pw2');
  let reason = '';
  if (fresh.value === '') reason = 'Type the new password.';
  else if (fresh.value !== again.value) reason = 'The two new passwords differ. Type the same password twice.';
  if (reason) {
    error.textContent = reason;
    error.hidden = false;
    fresh.setAttribute('aria-invalid', 'true');
    again.setAttribute('aria-invalid', 'true');
    (fresh.value === '' ? fresh : again).focus();
    return;
  }
  error.hidden = true;
  fresh.removeAttribute('aria-invalid');
  again.removeAttribute('aria-invalid');
  const params = { username: $('db-user').value, password: $('db-pw').value, new_password: fresh.value };
  const msg = $('password-msg');
  const done = await runLong(msg, "Changing root's password…", () => callCgi('password-cgi', params, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', "Root's password is changed.", null, done.ms);
    $('db-pw').value = '';
    fresh.value = '';
    again.value = '';
  } else {
    showFailure(msg, 'password-cgi', 'change', done.reply, done.ms);
  }
  loadEvents();
}

// --- event log ----------------------------------------------------------------------

function two(n) {
  return String(n).padStart(2, '0');
}

function formatTime(seconds) {
  const d = new Date(seconds * 1000);
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
    two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

function cell(row, text, label) {
  const td = document.createElement('td');
  td.textContent = text;
  td.setAttribute('data-label', label);
  row.appendChild(td);
  return td;
}

async function loadEvents() {
  const r = await callCgi('events-cgi', {}, 'GET');
  const msg = $('events-msg');
  const table = $('events');
  if (!r.success) {
    table.hidden = true;
    showFailure(msg, 'events-cgi', 'events', r);
    return;
  }
  const body = table.tBodies[0];
  body.textContent = '';
  for (const e of r.events) {
    const row = document.createElement('tr');
    row.className = 'level-' + e.level;
    cell(row, formatTime(e.time), 'Time');
    cell(row, LEVELS[e.level] || String(e.level), 'Level');
    cell(row, e.user, 'User');
    cell(row, e.text, 'Entry');
    body.appendChild(row);
  }
  table.hidden = r.events.length === 0;
  if (r.events.length === 0) showMessage(msg, 'info', 'The event log is empty.');
  else msg.hidden = true;
}

// --- login ------------------------------------------------------------------------

async function logOut() {
  const r = await callCgi('login-cgi', { act: 'logout' }, 'POST');
  if (r.success) {
    window.location.replace('login.html');
    return;
  }
  showFailure($('status-msg'), 'login-cgi', 'logout', r);
}

async function start() {
  const who = await callCgi('login-cgi', { act: 'whoami' }, 'GET');
  if (!who.success) {
    if (who.error_code === 5000) {
      window.location.replace('login.html');
      return;
    }
    $('who').textContent = 'Login unknown';
    if (who.error_code === 5055) {
      const notice = $('notice');
      notice.textContent = "The appliance's state is unavailable, so no login can be checked. " +
        'An administrator of the appliance must repair it.';
      notice.hidden = false;
    }
  } else {
    $('who').textContent = 'Logged in as ' + who.user + (who.admin ? ' (administrator)' : '');
    if (!who.admin) {
      const notice = $('notice');
      notice.textContent = 'You are logged in without administrator rights: you can read the status and ' +
        "change root's password, while the settings, the maintenance actions and the event log need an administrator.";
      notice.hidden = false;
    }
  }
  $('settings-form').addEventListener('submit', applySettings);
  $('port').addEventListener('input', () => {
    if ($('port').getAttribute('aria-invalid')) checkPort();
  });
  $('reset-pw').addEventListener('click', resetPassword);
  $('init-db').addEventListener('click', reinitialize);
  $('confirm-init-check').addEventListener('change', () => {
    $('confirm-init-ok').disabled = !$('confirm-init-check').checked;
  });
  $('upgrade-form').addEventListener('submit', upgrade);
  $('password-form').addEventListener('submit', changePassword);
  $('refresh-status').addEventListener('click', loadStatus);
  $('refresh-events').addEventListener('click', loadEvents);
  $('logout').addEventListener('click', logOut);
  const [status] = await Promise.all([loadStatus(), loadEvents()]);
  document.body.setAttribute('data-ready', 'true');
  // An upgrade that runs already, started here earlier or elsewhere, is
  // followed as well.
  if (status && status.database_upgrading) {
    const done = await runLong($('maint-msg'), 'An upgrade of the database runs; following it…', followUpgrade);
    if (done) showUpgradeOutcome(done);
  }
}

start();

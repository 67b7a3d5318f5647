// The settings page of the MariaDB app, a console of the server: its state
// kept fresh, start/stop/restart, how to connect, settings, maintenance,
// root's password, the settings backup, the server's error log and the
// event log, over the app's CGI programs (the logins of the page in
// logins.js). Every act that changes something
// is a same-site POST; replies are one JSON line each.
'use strict';

const LEVELS = { 1: 'Info', 2: 'Warning', 4: 'Error', 8: 'Critical' };
const UPGRADE_POLL_MS = 2000;
const UPGRADE_POLL_LIMIT_MS = 30 * 60 * 1000;
const STATUS_POLL_MS = 5000;
const EVENTS_PAGE = 50;

// A sentence for a person for every failed reply of the programs, by the
// reply's key (replies.js). A key that two acts print in different
// situations holds a sentence per act, "other" for the rest.
const SENTENCES = {
  SESSION: 'You are not logged in, or your login has ended. Log in again.',
  NOT_ADMIN: 'Only an administrator may do this. Log in with an administrator account.',
  UNKNOWN_ACT: 'The settings program did not recognise this request.',
  NO_UPGRADE_PASSWORD: "Type root's database password to start the upgrade.",
  MISSING_LOGIN: 'Type the database user name and its current password.',
  WRONG_LOGIN: 'The database refused this user name and current password.',
  LOCKED_OUT: 'Too many failed logins. Try again later.',
  NO_SERVER: 'The database server does not answer, so the password cannot be changed. Make sure it runs.',
  FAILED: "Root's password was not changed: the database refused the change or could not be reached.",
  STATE_UNAVAILABLE: "The appliance's state is unavailable, so no login can be checked. " +
    'An administrator of the appliance must repair it.',
  REGISTRY_INVALID: 'The port registry refused these settings as invalid.',
  BAD_ENABLE: 'The choice to run the server was not accepted.',
  BAD_PORT: 'The port must be a whole number from 1 to 65535.',
  BAD_REMOTE_ACCESS: 'The choice for connections from other computers was not accepted.',
  BAD_MAX_CONNECTIONS: 'The most connections at once must be a whole number from 10 to 10000.',
  BAD_LOG_LINES: 'The number of log lines must be from 1 to 500.',
  NO_DATA: {
    restore: 'There is no settings backup to restore. Make one first.',
    other: 'The port registry holds no entry for this app, so its port cannot be moved.',
  },
  GET_READ_FAILED: "The server's settings could not be read.",
  SET_READ_FAILED: "The server's settings could not be read.",
  WRONG_ROOT_PASSWORD: "Root's database password is not correct.",
  RESET_BUSY: 'A password reset or a reinitialization is already running. Try again when it has finished.',
  REINIT_BUSY: 'A password reset or a reinitialization is already running. Try again when it has finished.',
  PORT_TAKEN: 'This port is already in use. Choose another port.',
  PORT_IN_USE: {
    restore: "The backup's port is used by another app now, so the settings were not restored.",
    other: 'This port is already in use. Choose another port.',
  },
  START_TIMEOUT: 'The database server did not start in time.',
  START_PENDING: 'The database server is already starting; this page shows when it is up.',
  STOP_TIMEOUT: 'The database server did not stop in time.',
  RESTART_TIMEOUT: 'The database server did not restart in time.',
  PORT_RESERVED: 'This port is reserved for the system. Choose another port.',
  PORT_MOVE_FAILED: 'The port registry could not move the port.',
  SAVE_FAILED: 'The new settings could not be saved.',
  RESET_FAILED: "Root's password could not be reset. The event log may tell why.",
  REINIT_FAILED: 'The database could not be reinitialized. The event log may tell why.',
  PASSWORD_PREP_FAILED: 'The password could not be handed to the upgrade tool.',
  UPGRADE_NOT_STARTED: 'The upgrade failed, or did not start within half a minute. The event log may tell why.',
  START_FAILED: 'The database server did not start.',
  STOP_FAILED: 'The database server did not stop.',
  RESTART_FAILED: 'The database server did not restart.',
  BACKUP_FAILED: 'The settings could not be backed up.',
  EXAMINE_FAILED: 'The settings backup could not be examined.',
  RESTORE_FAILED: 'The settings could not be restored.',
  LOG_UNREADABLE: "The server's error log could not be read.",
  OUT_OF_MEMORY: 'The appliance ran out of memory. Try again.',
  // Upgrade and maintenance that cannot lose the database.
  UPGRADE_SERVER_STOPPED: 'The database server is not running. Start it, then upgrade.',
  BAD_NEW_PASSWORD: 'The new password was not accepted: it may hold no control characters and at most 512 bytes.',
  BAD_REPLACED_NAME: 'That replaced data folder is not there any more.',
  REPLACED_DATA_FAILED: 'The replaced data folders could not be listed or removed.',
  BAD_EVENT_FILTER: 'The search of the event log was not accepted: check the dates.',
  // A failed start's causes and their remedies.
  REMEDY_NOT_CURRENT: 'This way out is for another cause than the one the server reports now. Reload the page.',
  RECOVERY_MODE: {
    db_backup: 'No backup can be made in recovery mode.',
    other: 'The server is in recovery mode: nothing can be changed until you leave it.',
  },
  BAD_RECOVERY_LEVEL: 'The recovery level must be from 1 to 3.',
  NOT_IN_RECOVERY: 'The server is not in recovery mode.',
  REMEDY_FAILED: 'The remedy could not be applied. The event log may tell why.',
  // Database backups (backups.js).
  DB_BACKUP_BUSY: 'A backup or a restore is running. Wait until it has finished.',
  DB_BACKUP_NOT_STARTED: 'The backup could not be started.',
  DB_BACKUP_UNKNOWN: 'That backup does not exist (any more). Refresh the list.',
  DB_RESTORE_FAILED: 'The restore failed: the backups panel says why and which data is in place.',
  DB_DELETE_FAILED: 'The backup could not be deleted.',
  DB_UNKNOWN_DATABASE: 'The server has no database of that name.',
  DB_EXPORT_FAILED: 'The database could not be exported.',
  DB_BAD_SETTINGS: 'Check the backup settings: an existing folder outside the package\'s and the system\'s ' +
    'folders (such as /, /etc, /usr or /tmp), 1 to 100 backups, a time as HH:MM or none.',
  DB_SETTINGS_FAILED: 'The backup settings could not be saved.',
  DB_RESTORE_UNVERIFIED: 'This backup is not verified. Nothing was changed; restore it only if you accept why.',
  DB_RESTORE_NO_SPACE: "The disk has no room for the restore's copy of the backup. Nothing was changed.",
  DB_BACKUP_REJECTED: 'The backup failed its check before it replaced anything: your data is as it was.',
  DB_LIST_FAILED: 'The list of databases could not be read: the server must run for an export.',
  // A misspelt option's line commented out, and put back (causes.js).
  NOT_OPTION_FILE: "That file is not one of the package's own option files (or it is a link), so this page " +
    'does not change it. Mend the line by hand.',
  OPTION_LINE_CHANGED: 'That line no longer holds the option the server refused: the file has changed since. ' +
    'Nothing was written. Reload the page.',
  UNDO_LINE_CHANGED: 'The line was not put back: it no longer reads as the remedy left it, so it was changed ' +
    'since. Nothing was written, and the page no longer offers to put it back.',
  NOTHING_TO_UNDO: 'No commented-out line is left to put back. Reload the page.',
  // The logins of the web administration (logins.js).
  BAD_USER_NAME: 'A login name has 1 to 127 bytes and no control characters.',
  BAD_USER_PASSWORD: 'A password has 1 to 511 bytes.',
  BAD_USER_LEVEL: 'Choose whether the login is an administrator or a viewer.',
  PASSWORD_IN_URL: 'The password came in the address of the request, where logs keep it, so nothing was changed. ' +
    'Choose another password and send it from the form.',
  USER_EXISTS: "A login of that name exists already. Choose another name, or change that login's password.",
  USER_UNKNOWN: 'There is no login of that name any more. The list shows the logins as they are now.',
  LAST_ADMIN: {
    remove: 'This is the last administrator: it cannot be removed, or no one could administer the appliance ' +
      'from this page. Make another login an administrator first.',
    other: 'This is the last administrator: it stays one, or no one could administer the appliance from this ' +
      'page. Make another login an administrator first.',
  },
  USERS_FAILED: 'The logins could not be read or changed. The event log may tell why.',
  // The console opened to the network or closed again (console_network.js).
  BAD_CONSOLE_NETWORK: 'Choose whether the console is open to the network or on this machine only.',
  CONSOLE_NO_CERT: 'This console has no certificate of its own, so it is not opened to the network: over plain ' +
    'HTTP anyone on the way could read the passwords.',
  CONSOLE_NETWORK_BUSY: "A change of the console's addresses is under way. Try again in a moment.",
  CONSOLE_WEB_NOT_RUNNING: "The console's own web server could not be found, so nothing was changed.",
  CONSOLE_NETWORK_FAILED: "The console's addresses were not changed. The event log may tell why.",
  // Copies of the backups off the box (offbox.js).
  OFFBOX_BUSY: 'A copy, a proof or a restore from a target is running. Wait until it has finished.',
  OFFBOX_NOT_STARTED: 'The work could not be started. The event log may tell why.',
  OFFBOX_BAD_TARGET: 'The target was not accepted: check its kind, address and numbers.',
  OFFBOX_TARGET_UNKNOWN: 'That target is not set (any more). The card shows the targets as they are now.',
  OFFBOX_TOO_MANY: 'The most targets are set already. Remove one first.',
  OFFBOX_UNREACHABLE: 'The target could not be reached: check that the folder is there or the host answers.',
  OFFBOX_LOGIN_REFUSED: "The target refused the login: check the account, the box's key at an SFTP server, or " +
    "S3's keys. A host key that changed is refused too.",
  OFFBOX_WRONG_KEY: 'The target holds copies made with another key, which this key cannot read. Nothing was changed.',
  OFFBOX_TARGET_FULL: 'The target is full: make room there, or keep fewer copies.',
  OFFBOX_DAMAGED: 'A copy at the target is damaged (cut short or altered), so it cannot be restored.',
  OFFBOX_FAILED: 'The work failed. The event log may tell why.',
  OFFBOX_NO_KEY: 'The box has no key yet: it is made when the first target is set.',
  OFFBOX_SHEET_SAVED: 'The recovery sheet was marked saved, so its key is not shown again. Keep the sheet you saved.',
  OFFBOX_NOTHING: {
    offbox_copy: 'There is no verified backup to copy yet. Make a backup first.',
    offbox_prove: 'No copy was made to this target yet: copy to it first, then prove it.',
    other: 'That copy is not at the target (any more). List the copies again.',
  },
  OFFBOX_SECRET_IN_URL: 'A key or secret came in the address of the request, where logs keep it, so nothing was ' +
    'done. Send it from the form.',
  OFFBOX_NO_SPACE: 'The disk has no room for the copy fetched back. Nothing was changed.',
  OFFBOX_BACKUP_EXISTS: 'This box has a backup of that name already: restore it from the Database backups card.',
  // The restore to a point in time (pitr.js, which names the range itself).
  PITR_OUT_OF_RANGE: 'That point is outside the recoverable range. Nothing was changed.',
  PITR_BAD_POINT: 'Choose a time, to the second, or a statement from the list.',
  PITR_UNKNOWN_STATEMENT: 'That statement is no longer in the archived binary logs. Read the list again.',
  PITR_BUSY: 'A preview, a restore or a backup is running. Wait until it has finished.',
  PITR_NOT_STARTED: 'The preview could not be started. The event log may tell why.',
  PITR_NO_PREVIEW: 'No preview is ready: make one first. Nothing was changed.',
  PITR_PREVIEW_CHANGED: 'The preview was replaced by a newer one since this page showed it, so nothing was ' +
    'changed. Look at the new preview before you confirm.',
  PITR_RESTORE_FAILED: 'The restore to the point failed; the card says which data is in place.',
  PITR_RANGE_FAILED: 'The recoverable range could not be read.',
  PITR_STATEMENTS_FAILED: 'The statements of the archived binary logs could not be read.',
  PITR_PREDICT_FAILED: 'How long the preview takes could not be predicted.',
  PITR_DISCARD_FAILED: 'The preview could not be removed.',
  PITR_BAD_WINDOW: 'The window of time for the statements was not accepted.',
  PITR_ARCHIVE_FAILED: 'The binary log could not be archived.',
};

// The sentence for a failed reply to the act.
function sentenceFor(act, reply) {
  const sentence = SENTENCES[replyKey(reply)];
  if (sentence === undefined) return 'The action failed.';
  return typeof sentence === 'string' ? sentence : sentence[act] || sentence.other;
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
  let reply;
  try {
    reply = await response.json();
  } catch (e) {
    return { success: false, failure: 'The reply of the web server could not be read.' };
  }
  if (reply && reply.error_code === 5000) toLogin();
  return reply;
}

// The login has ended (logged out in another tab, or expired): nothing on
// this page works any more, so it goes to the login page at once, which
// brings the user back to the same place of the page afterwards.
function toLogin() {
  if (toLogin.gone) return;
  toLogin.gone = true;
  const back = 'index.html' + window.location.hash;
  window.location.replace('login.html?back=' + encodeURIComponent(back));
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

// The time of day as HH:MM:SS.
function clockNow() {
  const now = new Date();
  return two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
}

// Shows a result in a message area: the time it came (for the result of an
// action), the sentence, for a failure the code beside it, and how long
// the action took when it was timed. What an earlier result said of the
// server (data-claims) goes with it.
function showMessage(el, kind, text, code, ms) {
  resultsShown += 1;
  el.dataset.shown = String(resultsShown);
  delete el.dataset.following;
  el.textContent = '';
  el.className = 'message ' + kind;
  delete el.dataset.claims;
  if (kind === 'ok' || kind === 'error') {
    const at = document.createElement('span');
    at.className = 'at';
    at.textContent = clockNow() + ' ';
    el.appendChild(at);
  }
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

// Empties a message area. It stays in the page (empty, and so not shown),
// so that its next message is announced like the first.
function clearMessage(el) {
  el.textContent = '';
  el.className = 'message';
  delete el.dataset.action;
  delete el.dataset.claims;
  delete el.dataset.following;
}

// Keeps a result that the state has since left behind, marked as past:
// dimmed, and read as "Earlier:".
function markPast(el) {
  delete el.dataset.claims;
  if (el.classList.contains('past') || !el.firstChild) return;
  el.classList.add('past');
  const span = document.createElement('span');
  span.className = 'earlier';
  span.textContent = 'Earlier: ';
  el.prepend(span);
}

// A failure: its sentence and code and, when the server said why, the
// server's own words; without them a timeout points at the logs.
function showFailure(el, act, reply, ms) {
  if (reply.failure) return showMessage(el, 'error', reply.failure, null, ms);
  if (reply.starting) return showStillStarting(el, reply, ms);
  let text = sentenceFor(act, reply);
  if ([5036, 5037, 5038].includes(reply.error_code) && !reply.reason) text += ' The event log may tell why.';
  // A failed start's cause, with the server's lines, is in the panel below
  // the buttons (causes.js): they are shown there once.
  if (reply.cause) text += ' Why, and the ways out, are shown below.';
  showMessage(el, 'error', text, reply.error_code, ms);
  if (reply.reason && !reply.cause) {
    const reason = document.createElement('span');
    reason.className = 'reason';
    // A restore or backup refused before anything changed says why in its
    // own words; an export, in the words of the tool that failed.
    const from = { db_restore: 'Why: ', db_backup: 'Why: ', db_export: 'The export tool says: ' };
    reason.textContent = (from[act] || "The server's error log says: ") + reply.reason;
    el.appendChild(reason);
  }
}

// A start whose wait ran out while the server still comes up (a long crash
// recovery, a busy box) is no failure: the message says what the server is
// doing, and followStart keeps it so until the server is up or has ended.
function startingText(progress) {
  return 'Still starting (' + (progress ? 'crash recovery: ' + progress : 'the server has not finished coming up') +
    '). This page shows when it is up.';
}

function showStillStarting(el, reply, ms) {
  showMessage(el, 'working', startingText(reply.recovery_progress), null, ms);
  el.dataset.following = '1';
}

// Each message that follows a start, from a status: kept up to date while
// the server starts, then its outcome.
function followStart(st) {
  document.querySelectorAll('.message[data-following]').forEach((el) => {
    if (st.starting || (st.running && !st.ready && st.responding !== 0)) {
      el.firstChild.textContent = startingText(st.recovery_progress);
      return;
    }
    delete el.dataset.following;
    if (st.running && st.ready) showMessage(el, 'ok', 'The server has finished starting: it is running.');
    else showMessage(el, 'error', 'The server ended before it finished starting. The panel below tells why when ' +
      'its log does.');
  });
}

// --- busy state --------------------------------------------------------------

// One long action at a time: while it runs every action button is disabled,
// so nothing can be sent twice, and its message area counts the seconds.
const busy = { on: false };

function setBusy(on) {
  busy.on = on;
  // Controls that need an administrator stay off for everyone else.
  document.querySelectorAll('[data-action]').forEach((b) => {
    b.disabled = on || (b.hasAttribute('data-admin') && !state.admin);
  });
  if (!on) syncServerButtons();
  if (!on && typeof dbbSyncExport === 'function') dbbSyncExport();  // backups.js
  if (!on && typeof pitrSyncButtons === 'function') pitrSyncButtons();  // pitr.js
}

// Runs fnWork (which returns the reply) as the one long action, showing the
// text "working" with a running count of seconds in el; fnWork gets a
// function that changes that text. Resolves to { reply, ms }, or null when
// another action runs.
async function runLong(el, working, fnWork) {
  if (busy.on) return null;
  // The control pressed is disabled while the action runs, which would
  // drop the keyboard focus to the page: it comes back to that control, or
  // to the result when the control stays off (Stop of a stopped server).
  const pressed = document.activeElement;
  setBusy(true);
  const start = performance.now();
  delete el.dataset.following;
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
    if (pressed && pressed !== document.body && document.activeElement !== pressed) {
      if (!pressed.disabled && !pressed.closest('[hidden]')) pressed.focus();
      else el.focus();
    }
  }
}

// --- status and settings ------------------------------------------------------

// What the page knows: the latest "get" and "status" replies, whether the
// user is an administrator, and whether the form holds the user's edits.
const state = { formFilled: false, admin: false, user: '', settings: null, server: null, polling: false,
  starting: false };

function databaseText(r) {
  if (r.database_exists === 0) return 'None: the next start of the server installs a new one';
  if (r.database_upgrading) return 'Upgrade running…';
  return r.database_upgraded ? 'Up to date' : 'Needs an upgrade';
}

// A size for a person: bytes in KB, MB, GB or TB (1024 each).
function bytes(n) {
  if (!(n >= 0)) return 'unknown';
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i += 1;
  }
  return (i === 0 ? String(n) : n.toFixed(n < 10 ? 1 : 0)) + ' ' + units[i];
}

// An uptime for a person: the two largest units.
function duration(s) {
  if (!(s >= 0)) return 'unknown';
  const parts = [[Math.floor(s / 86400), 'd'], [Math.floor(s / 3600) % 24, 'h'], [Math.floor(s / 60) % 60, 'min'],
    [s % 60, 's']];
  const first = parts.findIndex(([n]) => n > 0);
  if (first < 0) return '0 s';
  return parts.slice(first, first + 2).filter(([n]) => n > 0).map(([n, u]) => n + ' ' + u).join(' ');
}

// Who stopped a server that should run, by the key of the package's
// operation that stopped it (status "stopped_by").
const STOPPED_BY = {
  page: 'Stopped from this page',
  tool: 'Stopped by the server tool',
  settings: 'Stopped by a settings change',
  restore: 'Stopped by the restore of a backup',
  upgrade: 'Stopped by the upgrade',
  reinit: 'Stopped by the reinitialization',
  reset_password: 'Stopped by the password reset',
  recovery: 'Stopped to enter or leave recovery mode',
  remedy: 'Stopped by a remedy\'s restart',
  package: 'Stopped by this package',
};

// The server's state in a few words, from what the server does: a frozen
// one does not respond; one that should run and does not was stopped by
// one of the package's own operations or from outside (its log ends with
// a normal shutdown), or has failed.
function serverState(st) {
  if (state.starting && !(st.running && st.ready)) return ['starting', 'Starting'];
  // A stop that was asked of this server and has not ended: neither
  // "Running" (it was asked to stop) nor "Stopped" (it has not).
  if (st.running && st.stop_asked_at > 0) {
    const at = new Date(st.stop_asked_at * 1000);
    return ['stopping', 'Stop asked at ' + two(at.getHours()) + ':' + two(at.getMinutes()) +
      '; the server has not ended'];
  }
  if (st.starting) {
    return ['starting', st.recovery_progress ? 'Starting: crash recovery, ' + st.recovery_progress
      : 'Starting (the server is still coming up)'];
  }
  if (st.running && st.responding === 0) return ['failed', 'Not responding for ' + st.silent_seconds + ' s'];
  if (st.running) return st.ready ? ['running', 'Running'] : ['starting', 'Starting'];
  if (!st.enable) return ['stopped', 'Stopped'];
  if (st.last_end === 'clean') {
    const by = st.stopped_by ? STOPPED_BY[st.stopped_by] || STOPPED_BY.package : 'Stopped outside this page';
    return ['stopped', by + ' at ' + clock(st.last_end_at)];
  }
  if (st.last_end === 'errors') return ['failed', 'Failed: the server ended with errors'];
  return ['failed', 'Failed: enabled but not running'];
}

// "HH:MM" of a time as the server's log writes it ("YYYY-MM-DD HH:MM:SS").
function clock(at) {
  return /^\d{4}-\d\d-\d\d \d\d:\d\d/.test(at || '') ? at.slice(11, 16) : 'an unknown time';
}

// Where the running server listens now, when status can tell: { port,
// remote }, else null (it does not run, or its sockets cannot be read).
function liveAddress(st) {
  if (!st.running || !(st.live_port > 0)) return null;
  return { port: st.live_port, remote: st.live_bind_address === '' };
}

// What differs between the running server and its saved settings, as
// "port 23308 → 23306"; '' when nothing does.
function restartNeeded(st) {
  const live = liveAddress(st);
  if (!live) return '';
  const parts = [];
  if (live.port !== st.port) parts.push('port ' + live.port + ' → ' + st.port);
  const remote = st.bind_address === '';
  if (live.remote !== remote) {
    const where = (r) => (r ? 'any address' : 'this appliance only');
    parts.push(where(live.remote) + ' → ' + where(remote));
  }
  return parts.join(', ');
}

// Says a change of the state once, in a live region of its own: the badge
// itself changes every few seconds while a count runs.
function announceState(kind, word) {
  const key = kind + ':' + word.replace(/\d+ s$/, '');
  if (announceState.last === key) return;
  const first = announceState.last === undefined;
  announceState.last = key;
  if (!first) $('state-said').textContent = 'The server: ' + word + '.';
}

function fillSettings(r) {
  $('st-enable').textContent = r.enable ? 'Enabled' : 'Disabled';
  $('st-remote').textContent = r.remote_access ? 'Allowed from other computers' : 'This appliance only';
  $('st-db').textContent = databaseText(r);
  // The upgrade is offered only when "get" says one is needed.
  const needed = !r.database_upgraded && !r.database_upgrading;
  $('upgrade-banner').hidden = !needed;
  $('upgrade-form').hidden = !needed;
  $('upgrade-none').hidden = needed;
  $('upgrade-none').textContent = r.database_upgrading ? 'An upgrade of the database runs now.'
    : 'The database is up to date with the installed server: no upgrade is needed.';
}

function fillServer(st) {
  const [kind, word] = serverState(st);
  const badge = $('state');
  badge.className = 'state state-' + kind;
  badge.textContent = word;
  announceState(kind, word);
  const errors = $('end-errors');
  errors.textContent = '';
  // The cause panel shows a failed start's lines itself.
  errors.hidden = !(kind === 'failed' && !st.running && st.last_errors && !(st.cause && (st.cause.lines || []).length));
  for (const line of st.last_errors || []) {
    const li = document.createElement('li');
    li.textContent = line;
    errors.appendChild(li);
  }
  const needed = restartNeeded(st);
  $('restart-needed').hidden = !needed;
  $('restart-needed-text').textContent = needed ? 'Restart needed: ' + needed + '.' : '';
  dropContradicted(kind);
  const live = liveAddress(st);
  $('st-uptime').textContent = st.running ? duration(st.uptime) : '–';
  $('st-version').textContent = st.version || 'unknown';
  $('st-port').textContent = String(live ? live.port : st.port);
  $('st-connections').textContent = st.running ? (st.connections >= 0 ? String(st.connections) : 'unknown') : '–';
  $('st-data').textContent = st.data_bytes >= 0 ? bytes(st.data_bytes) : 'unknown';
  $('st-disk').textContent = bytes(st.disk_free_bytes);
  const now = new Date();
  $('st-checked').textContent = two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
  syncServerButtons();
  fillConnect(st);
  followStart(st);
  fillCauses(st);  // causes.js
}

// The result of an action that said where the server stands (data-claims:
// "running" or "stopped") against the state now: a success that no longer
// holds is taken back (another administrator stopped the server meanwhile,
// it failed or stopped answering since); a failure that is over (the
// server runs after all) stays, marked as past.
function dropContradicted(kind) {
  for (const id of ['status-msg', 'cause-msg', 'settings-msg']) {
    const msg = $(id);
    const claim = msg.dataset.claims;
    if (!claim || msg.classList.contains('working')) continue;
    const gone = claim === 'running' ? ['failed', 'stopped', 'stopping'].includes(kind) : kind !== 'stopped';
    const over = claim === 'running' ? kind === 'running' : kind === 'stopped';
    if (msg.classList.contains('ok') && gone) clearMessage(msg);
    else if (msg.classList.contains('error') && over) markPast(msg);
  }
}

// Start is offered for a server that does not run, Stop for one that does
// or that is starting.
function syncServerButtons() {
  const st = state.server;
  if (!st || !state.admin || busy.on) return;
  // A server still starting can be stopped, not started again.
  $('start').disabled = !!st.running || !!st.starting;
  $('stop').disabled = !st.running && !st.starting;
  if (!st.running && !st.starting) offerForceStop(false);  // force_stop.js
  // A control that goes off under the keyboard leaves the focus with the
  // result of what it did, not with the page.
  if (document.activeElement && document.activeElement.disabled) $('status-msg').focus();
}

// How a client reaches the server: over TCP on this appliance, over the
// network when remote access is on, or through the socket.
// A running server is reached where it listens now, whatever the saved
// settings say until it restarts.
function fillConnect(st) {
  const live = liveAddress(st);
  const remote = live ? live.remote : state.settings ? !!state.settings.remote_access : st.bind_address === '';
  const port = live ? live.port : st.port;
  const host = remote ? (window.location.hostname || '127.0.0.1') : '127.0.0.1';
  $('cn-host').textContent = remote ? host + ' (any address of this appliance)' : '127.0.0.1 (this appliance only)';
  $('cn-port').textContent = String(port);
  $('cn-socket').textContent = st.socket || 'none';
  // The console's own certificate, where it has one, to check the browser's.
  const cert = st.console_cert_sha256 || '';
  $('cn-cert').textContent = cert;
  $('cn-cert-row').hidden = $('cn-cert-hint').hidden = !cert;
  fillConsoleNetwork(st);  // console_network.js
  const user = remote ? 'USER' : 'root';
  $('cn-command').value = `mysql -h ${host} -P ${port} -u ${user} -p`;
  $('cn-remote').textContent = remote
    ? "Over the network only accounts whose host is not localhost can log in, such as 'app'@'%'; root is " +
      'local only. Put the name of such an account for USER.'
    : 'The server takes connections from this appliance only. On the appliance itself, mysql -S with the socket ' +
      'above logs in without the network.';
}

function fillForm(r) {
  $('enable').checked = !!r.enable;
  $('port').value = String(r.port);
  $('remote').checked = !!r.remote_access;
  fillTableSettings(r);  // settings_table.js
  syncPortField();
  state.formFilled = true;
}

// The port is only read while the server is to run: the field follows.
function syncPortField() {
  $('port').disabled = !state.admin || !$('enable').checked;
}

// Shows the replies of "get" (r) and "status" (st).
function showStatus(r, st) {
  const failed = !r.success ? ['get', r] : !st.success ? ['status', st] : null;
  if (failed) {
    showFailure($('status-msg'), ...failed);
    $('state').className = 'state state-unknown';
    $('state').textContent = 'Unknown';
  } else if ($('status-msg').classList.contains('error') && !$('status-msg').dataset.action) {
    clearMessage($('status-msg'));
  }
  if (r.success) {
    state.settings = r;
    fillSettings(r);
    if (!state.formFilled) fillForm(r);
  }
  if (st.success) {
    state.server = st;
    fillServer(st);
  }
}

// --- the console's state: every panel from one request ------------------------

// The parts of the console's state that only an administrator may read.
const ADMIN_PARTS = ['db_backups', 'log', 'examine', 'replaced_data', 'events', 'logins', 'offbox', 'pitr'];

// The console's state: server-cgi's "console", whose members are the
// replies of the acts that give each part alone (status, get with its
// table, whoami and, for an administrator only, db_backup_status, log,
// examine, replaced_data, the event log's page of the search shown, the
// logins' list, offbox_status and pitr_range). With "?separate" in the
// page's address the parts are asked of those acts instead, side by side,
// and put together the same way: bench/console_load_bench.js measures the
// page both ways.
async function fetchConsole() {
  const lines = $('log-lines').value;
  const search = Object.assign({ count: String(EVENTS_PAGE) }, events.query);
  if (!new URLSearchParams(window.location.search).has('separate')) {
    return callCgi('server-cgi', Object.assign({ act: 'console', lines, table: '1' }, search), 'GET');
  }
  const parts = {
    status: ['server-cgi', { act: 'status' }, 'GET'],
    settings: ['settings-cgi', { act: 'get', table: '1' }, 'GET'],
    who: ['login-cgi', { act: 'whoami' }, 'GET'],
    db_backups: ['server-cgi', { act: 'db_backup_status' }, 'GET'],
    log: ['server-cgi', { act: 'log', lines }, 'GET'],
    examine: ['server-cgi', { act: 'examine' }, 'GET'],
    replaced_data: ['settings-cgi', { act: 'replaced_data' }, 'POST'],
    events: ['events-cgi', search, 'GET'],
    logins: ['users-cgi', { act: 'list' }, 'GET'],
    offbox: ['server-cgi', { act: 'offbox_status' }, 'GET'],
    pitr: ['server-cgi', { act: 'pitr_range' }, 'GET'],
  };
  const names = Object.keys(parts);
  const replies = await Promise.all(names.map((name) => callCgi(...parts[name])));
  const c = { success: true };
  names.forEach((name, i) => { c[name] = replies[i]; });
  if (!(c.who.success && c.who.admin)) for (const name of ADMIN_PARTS) delete c[name];
  return c;
}

// Replies can overtake each other (a refresh, an action's own read of a
// panel): each panel shows only the reply to the latest request that reads
// it. The counts of the requests made so far, by panel.
const asked = { console: 0, log: 0, events: 0 };

// What each panel shows now, as the text of the reply it shows: a refresh
// that finds a part unchanged leaves its panel alone, so that neither the
// focus in it nor the place it is scrolled to is lost, and a part that
// stays broken is not announced again at every refresh.
const panelShows = {};

// The panel shows the reply from now on.
function nowShows(panel, reply) {
  panelShows[panel] = JSON.stringify(reply);
}

function showsAlready(panel, reply) {
  return panelShows[panel] === JSON.stringify(reply);
}

// Reads the console's state (pending: that request made already) and shows
// every panel from it; a member that failed says so in its own panel.
// Resolves to the reply.
async function loadConsole(pending) {
  const serial = { console: ++asked.console, log: ++asked.log, events: ++asked.events };
  const c = await (pending || fetchConsole());
  if (serial.console !== asked.console) return c;
  showStatus(c.success ? c.settings : c, c.success ? c.status : c);
  if (!c.success) return c;
  const fresh = (panel, reply) => reply && !showsAlready(panel, reply);
  if (fresh('log', c.log) && serial.log === asked.log) showLog(c.log);
  // A list that the user has made longer with older pages stays as it is.
  if (c.events && fresh('events', [c.events, events.query, false]) && serial.events === asked.events &&
    events.pages <= 1) showEventPage(c.events, events.query, false);
  if (fresh('examine', c.examine)) showExamination(c.examine);
  if (c.db_backups) dbbShow(c.db_backups, !fresh('db_backups', c.db_backups));  // backups.js
  if (fresh('replaced_data', c.replaced_data)) showReplacedReply(c.replaced_data);  // maintenance_safety.js
  if (fresh('logins', c.logins)) showLogins(c.logins);  // logins.js
  if (c.offbox) obShow(c.offbox, !fresh('offbox', c.offbox));  // offbox.js
  if (c.pitr) pitrShow(c.pitr, !fresh('pitr', c.pitr));  // pitr.js
  return c;
}

// Keeps the console's state fresh while the page is shown; one read at a
// time.
function startPolling() {
  const poll = async () => {
    if (document.visibilityState !== 'visible' || state.polling) return;
    state.polling = true;
    try {
      await loadConsole();
    } finally {
      state.polling = false;
    }
  };
  setInterval(poll, STATUS_POLL_MS);
  document.addEventListener('visibilitychange', poll);
}

// --- the server: start, stop, restart ---------------------------------------

const SERVER_ACTS = {
  start: ['Starting the server…', 'The server is started.'],
  stop: ['Stopping the server…', 'The server is stopped.'],
  restart: ['Restarting the server…', 'The server is restarted.'],
  force_stop: ['Forcing the server to stop…', 'The server is stopped. Its next start runs crash recovery.'],
};

async function serverAct(act) {
  if (busy.on) return;
  const msg = $('status-msg');
  const [working, done] = SERVER_ACTS[act];
  const stopping = act === 'stop' || act === 'force_stop';
  state.starting = !stopping;
  const result = await runLong(msg, working, async () => {
    const pending = callCgi('server-cgi', { act }, 'POST');
    if (!stopping) {
      $('state').className = 'state state-starting';
      $('state').textContent = 'Starting';
    }
    return pending;
  });
  state.starting = false;
  if (!result) return;
  if (result.reply.success) showMessage(msg, 'ok', done, null, result.ms);
  else showFailure(msg, act, result.reply, result.ms);
  msg.dataset.action = act;
  msg.dataset.claims = stopping ? 'stopped' : 'running';
  offerForceStop(act === 'stop' && replyKey(result.reply) === 'STOP_TIMEOUT');  // force_stop.js
  state.formFilled = false;
  refreshAfterAction();
}

// The panels that show what an action did, read again after it: the
// console's state, and the databases of a server that may have started.
function refreshAfterAction() {
  loadConsole();
  dbbLoadDatabases();  // backups.js
}

// --- how to connect ---------------------------------------------------------

async function copyCommand() {
  const input = $('cn-command');
  let copied = false;
  try {
    await navigator.clipboard.writeText(input.value);
    copied = true;
  } catch (e) {
    input.select();
    copied = document.execCommand && document.execCommand('copy');
  }
  $('cn-copied').textContent = copied ? 'The command line is copied.' : 'Select the command line and copy it.';
}

// The port as the page accepts it, exactly as the endpoint does: blanks
// around it are dropped first, then a whole number (a sign allowed) from 1
// to 65535. The field is set to the number that will be applied, so it
// never shows one value while another is sent. The number, or null with the
// reason shown beside the field.
function checkPort() {
  const input = $('port');
  const error = $('port-error');
  const text = input.value.trim();
  let reason = '';
  if (text === '') reason = 'Type a port number.';
  else if (!/^[+-]?[0-9]+$/.test(text)) reason = 'The port may hold digits only.';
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
  input.value = String(Number(text));
  return Number(text);
}

// A change the server did not come up on has been put back: what was tried,
// why it failed and where the server stands now, in one sentence.
function restoredSentence(reply, tried) {
  const where = reply.running ? 'the server runs on ' + reply.port + ' again.'
    : 'the previous settings (port ' + reply.port + ') are back; the server is stopped.';
  if (/already in use|Address in use/i.test(reply.reason || '')) {
    return 'Port ' + tried + ' is in use by another program; ' + where;
  }
  return 'The server did not come up on the new settings; ' + where;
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
    if (port < 1024 && (!state.settings || port !== state.settings.port)) {
      $('confirm-lowport-port').textContent = String(port);
      if (!(await askConfirm($('confirm-lowport')))) return;
    }
    params.port = String(port);
  } else {
    $('port-error').hidden = true;
    $('port').removeAttribute('aria-invalid');
  }
  if (!tableSettingsParams(params)) return;  // settings_table.js
  const msg = $('settings-msg');
  const working = enable ? 'Applying the settings and restarting the server…' : 'Applying the settings and stopping the server…';
  const done = await runLong(msg, working, () => callCgi('settings-cgi', params, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', 'The settings are applied.', null, done.ms);
    state.formFilled = false;
  } else if (done.reply.restored) {
    showMessage(msg, 'error', restoredSentence(done.reply, params.port), done.reply.error_code, done.ms);
    if (done.reply.reason) {
      const reason = document.createElement('span');
      reason.className = 'reason';
      reason.textContent = "The server's error log says: " + done.reply.reason;
      msg.appendChild(reason);
    }
    state.formFilled = false;
  } else {
    showFailure(msg, 'set', done.reply, done.ms);
  }
  msg.dataset.claims = enable ? 'running' : 'stopped';
  refreshAfterAction();
}

// --- maintenance -----------------------------------------------------------

function askConfirm(dialog) {
  return new Promise((resolve) => {
    dialog.returnValue = 'cancel';
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
  });
}

// Asks before anything is deleted for good, in the one deletion dialog:
// its question, the sentences that name what goes, and the button's words;
// undoable for a loss that can be put right later (a login made a viewer),
// which the dialog then does not call final. Resolves to true when the user
// confirmed.
function askDelete(question, sentences, button, undoable) {
  $('confirm-delete-final').hidden = !!undoable;
  $('confirm-delete-h').textContent = question;
  const text = $('confirm-delete-text');
  text.textContent = '';
  for (const sentence of sentences) {
    const p = document.createElement('p');
    p.textContent = sentence;
    text.appendChild(p);
  }
  $('confirm-delete-ok').textContent = button;
  return askConfirm($('confirm-delete'));
}

async function resetPassword() {
  $('reset-new-pw').value = '';
  if (busy.on || !(await askConfirm($('confirm-reset')))) return;
  const msg = $('maint-msg');
  const params = newPasswordParams('reset_pw', $('reset-new-pw'));
  const done = await runLong(msg, "Resetting root's password; the server restarts…",
    () => callCgi('settings-cgi', params, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', "Root's password is reset. " + rootPasswordSentence(done.reply), null, done.ms);
  } else {
    showFailure(msg, 'reset_pw', done.reply, done.ms);
  }
  refreshAfterAction();
}

async function reinitialize() {
  $('confirm-init-check').checked = false;
  $('confirm-init-ok').disabled = true;
  $('init-new-pw').value = '';
  if (busy.on) return;
  await resetBackupFirst('init-backup-first');
  if (!(await askConfirm($('confirm-init')))) return;
  const msg = $('maint-msg');
  const params = newPasswordParams('init_db', $('init-new-pw'));
  const job = behindBackup('init-backup-first', 'The reinitialization', 'Deleting all data and installing a new database…',
    () => callCgi('settings-cgi', params, 'POST'));
  const done = await runLong(msg, job.text, job.work);
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', 'The database is reinitialized. ' + rootPasswordSentence(done.reply), null, done.ms);
  } else {
    // A failure after the old database was removed leaves none: say so.
    const st = await callCgi('settings-cgi', { act: 'get' }, 'GET');
    if (st.success && st.database_exists === 0 && !done.reply.failure) {
      done.reply.failure = sentenceFor('init_db', done.reply) +
        ' There is no database now: the next start of the server installs a new one.';
    }
    showFailure(msg, 'init_db', done.reply, done.ms);
  }
  refreshAfterAction();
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
    fillSettings(r);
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
  else showFailure(msg, 'upgrade_db', done.reply, done.ms);
  refreshAfterAction();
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
  const job = behindBackup('upgrade-backup-first', 'The upgrade', 'Checking the password and starting the upgrade…',
    (say) => upgradeAndFollow(password, say));
  const done = await runLong(msg, job.text, job.work);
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
  } else if (state.server && !state.server.running && [5039, 5052].includes(done.reply.error_code)) {
    // The endpoint cannot tell why the database did not answer; the page
    // knows the server is stopped, and says so.
    showMessage(msg, 'error', "The database server is stopped, so root's password cannot be changed. Start the " +
      'server first.', done.reply.error_code, done.ms);
  } else {
    showFailure(msg, 'change', done.reply, done.ms);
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

// A cell of a list's row: a text or an element, and its column's name,
// which a narrow screen shows in front of it.
function cell(row, content, label) {
  const td = document.createElement('td');
  if (typeof content === 'string') td.textContent = content;
  else td.appendChild(content);
  td.setAttribute('data-label', label);
  row.appendChild(td);
  return td;
}

// A button of an administrator's action in a list's row (a backup's, a
// login's): off while another action runs, as every action button.
function actionButton(text, cls, fn) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  b.setAttribute('data-action', '');
  b.setAttribute('data-admin', '');
  b.disabled = busy.on;
  b.addEventListener('click', fn);
  return b;
}

// What a reference number of the event log means, for the numbers that
// entries carry most (the code stays beside it, for support).
const REFS = {
  '-2': 'a file or folder was missing',
  '-13': 'permission was denied',
  '-28': 'the disk is full',
  '-37': 'another operation held the lock',
  '-110': 'it took too long',
  '-161': 'the server could not be signalled or its data folder prepared',
  '-162': 'the server ended before it took clients; its error log says why',
  '-163': 'the new port is registered by another app',
  '-170': "one of MariaDB's tools failed",
  '-171': 'the backup was made but did not verify',
  '-172': 'the restored server did not start, so the data from before is back',
  '-173': 'the server is in recovery mode',
  '-174': 'a backup file differs from what was made',
  '-176': 'the backup failed its check',
};

// An entry's text without its bare "(Ref. N)": the reason in words when
// the page knows it, and the number, smaller, kept for support.
function entryCell(row, text) {
  const td = cell(row, '', 'Entry');
  const m = /\s*\(Ref\. (-?\d+)\)\s*$/.exec(text);
  if (!m) {
    td.textContent = text;
    return;
  }
  const words = REFS[m[1]];
  td.textContent = text.slice(0, m.index) + (words ? ' Reason: ' + words + '.' : '');
  const code = document.createElement('span');
  code.className = 'ref';
  code.textContent = ' (code ' + m[1] + ' for support)';
  td.appendChild(code);
}

// Shows the entries found so far.
function showEvents() {
  const table = $('events');
  const body = table.tBodies[0];
  body.textContent = '';
  for (const e of events.list) {
    const row = document.createElement('tr');
    row.className = 'level-' + e.level;
    cell(row, formatTime(e.time), 'Time');
    cell(row, LEVELS[e.level] || String(e.level), 'Level');
    cell(row, e.user, 'User');
    entryCell(row, e.text);
    body.appendChild(row);
  }
  table.hidden = events.list.length === 0;
  const msg = $('events-msg');
  const searching = Object.keys(events.query).length > 0;
  if (events.list.length === 0) showMessage(msg, 'info', searching ? 'No entry matches this search.' : 'The event log is empty.');
  else clearMessage(msg);
  $('events-count').textContent = events.list.length
    ? `Showing ${events.list.length} ${searching ? 'matching' : 'latest'} ${events.list.length === 1 ? 'entry' : 'entries'}` +
      `${events.next ? '; older ones follow' : ''}.`
    : '';
  $('older-events').hidden = !events.next;
}

// The entries found, newest first, the search they answer, how many pages
// of it they are, and the cursor of the next older page (0: none).
const events = { list: [], query: {}, pages: 0, next: 0 };

// The search of the panel's fields: the level, a phrase, and a range of
// days (from the start of the first to the end of the last, local time).
function eventsQuery() {
  const query = {};
  const level = $('events-level').value;
  if (level !== '0') query.level = level;
  const text = $('events-text').value.trim();
  if (text) query.text = text;
  const from = $('events-from').value;
  const to = $('events-to').value;
  if (from) query.from = String(Math.floor(new Date(from + 'T00:00:00').getTime() / 1000));
  if (to) query.to = String(Math.floor(new Date(to + 'T23:59:59').getTime() / 1000));
  return query;
}

// Loads the first page of the search (bOlder: the next older page of the
// same search).
async function loadEvents(bOlder) {
  if (!state.admin) return;
  const older = bOlder === true && events.next;
  const query = older ? events.query : eventsQuery();
  // A range whose first day is after its last finds nothing: said, not searched.
  const reversed = !older && query.from && query.to && Number(query.from) > Number(query.to);
  for (const id of ['events-from', 'events-to']) {
    if (reversed) $(id).setAttribute('aria-invalid', 'true');
    else $(id).removeAttribute('aria-invalid');
  }
  if (reversed) {
    showMessage($('events-msg'), 'error', 'The "From day" is after the "To day": swap the two days to search.');
    return;
  }
  const params = Object.assign({ count: String(EVENTS_PAGE) }, query);
  if (older) params.before = String(events.next);
  const serial = ++asked.events;
  const r = await callCgi('events-cgi', params, 'GET');
  if (serial === asked.events) showEventPage(r, query, older);
}

// Shows a page of the search (older: after the pages shown).
function showEventPage(r, query, older) {
  nowShows('events', [r, query, older]);
  if (!r.success) {
    $('events').hidden = true;
    showFailure($('events-msg'), 'events', r);
    return;
  }
  events.query = query;
  events.list = older ? events.list.concat(r.events) : r.events;
  events.pages = older ? events.pages + 1 : 1;
  events.next = r.next || 0;
  showEvents();
}

// --- the server's error log ----------------------------------------------------

async function loadLog() {
  if (!state.admin) return;
  const serial = ++asked.log;
  const r = await callCgi('server-cgi', { act: 'log', lines: $('log-lines').value }, 'GET');
  if (serial === asked.log) showLog(r);
}

// Shows the log's tail, scrolled to the newest line.
function showLog(r) {
  nowShows('log', r);
  const pre = $('log');
  if (!r.success) {
    showFailure($('log-msg'), 'log', r);
    return;
  }
  clearMessage($('log-msg'));
  pre.textContent = r.lines.length ? r.lines.join('\n') : 'The server has written nothing to its error log yet.';
  pre.scrollTop = pre.scrollHeight;
}

// --- settings backup -------------------------------------------------------------

function describeBackup(r) {
  if (!r.exists) return 'There is no backup yet.';
  let text = 'The backup of ' + formatTime(r.time) + ' holds port ' + r.port;
  text += r.port === r.current_port ? ', the port in use now.' : ' (port ' + r.current_port + ' now).';
  if (r.port_taken) text += ' Another app uses port ' + r.port + ' now, so this backup cannot be restored.';
  return text;
}

// Examines the backup afresh; resolves to the reply, or null when it failed.
async function examineBackup() {
  const r = await callCgi('server-cgi', { act: 'examine' }, 'GET');
  return showExamination(r) ? r : null;
}

// Shows an examination; true when it succeeded.
function showExamination(r) {
  nowShows('examine', r);
  if (!r.success) {
    showFailure($('backup-msg'), 'examine', r);
    return false;
  }
  $('backup-state').textContent = describeBackup(r);
  return true;
}

async function backupSettings() {
  const msg = $('backup-msg');
  const done = await runLong(msg, 'Backing up the settings…', () => callCgi('server-cgi', { act: 'backup' }, 'POST'));
  if (!done) return;
  if (done.reply.success) showMessage(msg, 'ok', 'The settings are backed up.', null, done.ms);
  else showFailure(msg, 'backup', done.reply, done.ms);
  loadConsole();
}

// The examination is shown in the confirmation, before anything changes.
async function restoreSettings() {
  if (busy.on) return;
  const r = await examineBackup();
  if (!r) return;
  const msg = $('backup-msg');
  if (!r.exists || r.port_taken) {
    showMessage(msg, 'error', r.exists ? describeBackup(r) : 'There is no settings backup to restore. Make one first.');
    return;
  }
  const text = $('confirm-restore-text');
  text.textContent = '';
  for (const sentence of [describeBackup(r), 'The saved settings replace the current ones. A running server goes ' +
    'on with its current settings until it is restarted.']) {
    const p = document.createElement('p');
    p.textContent = sentence;
    text.appendChild(p);
  }
  if (!(await askConfirm($('confirm-restore')))) return;
  const done = await runLong(msg, 'Restoring the settings…', () => callCgi('server-cgi', { act: 'restore' }, 'POST'));
  if (!done) return;
  if (done.reply.success) {
    showMessage(msg, 'ok', 'The settings are restored. Restart the server to run with them.', null, done.ms);
    state.formFilled = false;
  } else {
    showFailure(msg, 'restore', done.reply, done.ms);
  }
  refreshAfterAction();
}

// --- login ------------------------------------------------------------------------

async function logOut() {
  const r = await callCgi('login-cgi', { act: 'logout' }, 'POST');
  if (r.success) {
    window.location.replace('login.html');
    return;
  }
  showFailure($('status-msg'), 'logout', r);
}

// Who is logged in, from login-cgi's "whoami": the bar names the login, and
// a viewer is told what it may do.
function showLogin(who) {
  state.user = who.user;
  $('who').textContent = 'Logged in as ' + who.user + (who.admin ? ' (administrator)' : '');
  if (!who.admin) {
    const notice = $('notice');
    notice.textContent = 'You are logged in without administrator rights: you can read the status and ' +
      "change root's password; the other actions, the logs and the backup need an administrator.";
    notice.hidden = false;
  }
}

// What needs an administrator is not offered to other users: their
// controls are off with the reason beside them, and the panels only an
// administrator may read are not shown.
function applyRole(admin) {
  state.admin = admin;
  document.querySelectorAll('[data-admin]').forEach((el) => { el.disabled = !admin; });
  document.querySelectorAll('.admin-reason').forEach((el) => { el.hidden = admin; });
  document.querySelectorAll('[data-admin-only]').forEach((el) => { el.hidden = !admin; });
  syncPortField();
  syncServerButtons();
}

async function start() {
  // The console's state is asked for at once, before the login is known:
  // it carries who is logged in, and what needs an administrator only for
  // one.
  const console$ = fetchConsole();
  const c = await console$;
  const who = c.success ? c.who : c;
  if (!who.success) {
    if (who.error_code === 5000) {
      toLogin();
      return;
    }
    $('who').textContent = 'Login unknown';
    if (who.error_code === 5055) {
      const notice = $('notice');
      notice.textContent = SENTENCES.STATE_UNAVAILABLE;
      notice.hidden = false;
    }
  } else {
    showLogin(who);
  }
  applyRole(!!(who.success && who.admin));
  $('settings-form').addEventListener('submit', applySettings);
  $('port').addEventListener('input', () => {
    if ($('port').getAttribute('aria-invalid')) checkPort();
  });
  $('enable').addEventListener('change', syncPortField);
  $('reset-pw').addEventListener('click', resetPassword);
  $('init-db').addEventListener('click', reinitialize);
  $('confirm-init-check').addEventListener('change', () => {
    $('confirm-init-ok').disabled = !$('confirm-init-check').checked;
  });
  // A link in a dialog leads out of it: the dialog closes without acting.
  document.querySelectorAll('a[data-close-dialog]').forEach((a) => a.addEventListener('click', (event) => {
    event.preventDefault();
    a.closest('dialog').close('cancel');
    $(a.getAttribute('href').slice(1)).focus();
  }));
  $('upgrade-form').addEventListener('submit', upgrade);
  $('password-form').addEventListener('submit', changePassword);
  $('refresh-status').addEventListener('click', () => loadConsole());
  for (const act of Object.keys(SERVER_ACTS)) if ($(act)) $(act).addEventListener('click', () => serverAct(act));
  $('copy-command').addEventListener('click', copyCommand);
  $('backup').addEventListener('click', backupSettings);
  $('restore').addEventListener('click', restoreSettings);
  $('refresh-log').addEventListener('click', () => loadLog());
  $('log-lines').addEventListener('change', () => loadLog());
  $('refresh-events').addEventListener('click', () => loadEvents());
  $('older-events').addEventListener('click', () => loadEvents(true));
  $('events-level').addEventListener('change', () => loadEvents());
  $('events-search').addEventListener('submit', (event) => {
    event.preventDefault();
    loadEvents();
  });
  $('restart-needed-btn').addEventListener('click', () => serverAct('restart'));
  $('upgrade-link').addEventListener('click', (event) => {
    event.preventDefault();
    $('upgrade-h').focus();
    $('upgrade-h').scrollIntoView();
  });
  $('logout').addEventListener('click', logOut);
  await loadConsole(console$);
  // When the full page stood, counted from the start of its loading.
  document.body.dataset.readyMs = String(Math.round(performance.now()));
  document.body.setAttribute('data-ready', 'true');
  startPolling();
  // An upgrade that runs already, started here earlier or elsewhere, is
  // followed as well.
  const status = c.success && c.settings;
  if (status && status.database_upgrading) {
    const done = await runLong($('maint-msg'), 'An upgrade of the database runs; following it…', followUpgrade);
    if (done) showUpgradeOutcome(done);
  }
}

start();

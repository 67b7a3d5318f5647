'use strict';
// The "Database backups" panel of the settings page: the badge of the last
// verified backup beside the server's state, the progress of a running
// backup (kept across reloads: it is read from the server), the list with
// restore, delete and the time of each, one database's export (picked from
// the server's list) and the backup settings. Uses the helpers of app.js ($,
// callCgi, runLong, showMessage, showFailure, askConfirm, askDelete,
// refreshAfterAction, loadConsole, nowShows, formatTime, bytes, duration, cell,
// actionButton, busy); app.js shows the panel from the console's state
// (dbbShow).

// A running backup's progress is read this often; otherwise the panel is
// read with the console's state (app.js's refresh).
const DBB_POLL_RUNNING_MS = 1500;
// The page's own schedule check, at most this often (as the cron entry).
const DBB_DUE_CHECK_MS = 5 * 60 * 1000;
// A daily time set and no check for longer: the schedule is not running.
const DBB_CHECK_QUIET_S = 86400;
const DBB_AMBER_DAYS = 2;
const DBB_RED_DAYS = 7;
const DBB_PHASES = { copying: 'Copying the data', preparing: 'Preparing the copy', verifying: 'Verifying the copy' };

const dbb = { timer: null, reply: null, lastOutcome: null, dueCheckAt: 0 };

// A backup's time for a person, from seconds since 1970, to the second. A
// backup is named by its end everywhere (the list, the summary, the restore
// note): when it was whole.
function dbbTime(s) {
  return formatTime(s);
}

// The backup of that folder name as the page names it, by its time.
function dbbNamed(r, name) {
  const b = r.backups.find((x) => x.name === name);
  return b ? 'the backup of ' + dbbTime(b.end) : 'a backup that has since been deleted';
}

// The badge: the age of the newest verified backup; amber after 2 days, red
// after 7 or when the last backup failed; red "none" without one.
function dbbBadge(r) {
  const badge = $('dbb-badge');
  const newest = r.backups.find((b) => b.name === r.newest_verified);
  const failed = ['failed', 'not_verified', 'interrupted'].includes(r.last.outcome);
  let level = 'ok';
  let text;
  if (!newest) {
    level = 'bad';
    text = 'No verified backup';
  } else {
    const days = (Date.now() / 1000 - newest.end) / 86400;
    text = 'Backup ' + duration(Math.max(0, Math.round(Date.now() / 1000 - newest.end))) + ' old';
    if (days > DBB_RED_DAYS) level = 'bad';
    else if (days > DBB_AMBER_DAYS) level = 'warn';
  }
  if (failed) {
    level = 'bad';
    text += '; last backup failed';
  }
  badge.className = 'dbb-badge dbb-' + level;
  badge.textContent = text;
  badge.hidden = false;
}

function dbbFillList(r) {
  const body = $('dbb-list').querySelector('tbody');
  body.textContent = '';
  for (const b of r.backups) {
    const row = document.createElement('tr');
    row.dataset.name = b.name;
    const time = cell(row, dbbTime(b.end), 'Time');
    // A backup of a folder set before stays listed where it lies.
    if (b.earlier_folder) {
      const where = document.createElement('span');
      where.className = 'dbb-earlier';
      where.textContent = ' (in ' + b.earlier_folder + ', the folder used before)';
      time.appendChild(where);
    }
    cell(row, bytes(b.bytes), 'Size');
    cell(row, duration(Math.max(0, b.end - b.start)), 'Took');
    const verified = cell(row, b.verified ? 'Verified (' + b.tables + ' tables)' : 'Not verified: ' + b.reason,
      'Verified');
    verified.className = b.verified ? 'dbb-verified' : 'dbb-unverified';
    const actions = document.createElement('div');
    actions.className = 'row';
    actions.appendChild(actionButton('Restore…', 'quiet', () => dbbRestore(b)));
    actions.appendChild(actionButton('Delete', 'quiet', () => dbbDelete(b)));
    actions.querySelectorAll('button').forEach((btn) => {
      btn.setAttribute('aria-label', btn.textContent.replace('…', '') + ' the backup of ' + dbbTime(b.end));
    });
    cell(row, actions, 'Actions');
    body.appendChild(row);
  }
  if (!r.backups.length) {
    const row = document.createElement('tr');
    const td = cell(row, 'No backups yet.', 'Time');
    td.colSpan = 5;
    body.appendChild(row);
  }
}

function dbbFillProgress(r) {
  const wrap = $('dbb-progress-wrap');
  wrap.hidden = !r.running;
  $('dbb-now').disabled = busy.on || !!r.running;
  if (!r.running) return;
  const bar = $('dbb-progress');
  $('dbb-phase').textContent = (DBB_PHASES[r.phase] || 'Starting the backup') + '…';
  if (r.phase === 'copying' && r.bytes_total > 0) {
    bar.value = Math.min(100, Math.round((100 * r.bytes_done) / r.bytes_total));
  } else if (r.phase === 'preparing' || r.phase === 'verifying') {
    bar.value = r.phase === 'preparing' ? 100 : 100;
  } else {
    bar.removeAttribute('value');
  }
  $('dbb-progress-text').textContent = bytes(r.bytes_done) + ' of ' + bytes(r.bytes_total) + ', ' +
    duration(r.elapsed) + ' so far';
}

function dbbFillRestore(r) {
  const el = $('dbb-restore-state');
  const rs = r.restore;
  const kept = rs.old_kept ? ' The data from before the restore is kept until you remove it.' : '';
  // A restore to a point in time starts from a backup and replays its
  // binary logs: it says the point, and the backup it started from.
  const which = rs.point ? dbbNamed(r, rs.backup) + ' and its binary logs' : dbbNamed(r, rs.backup);
  const texts = {
    done: (rs.point ? 'The databases were restored to ' + rs.point + ', from ' + which + '.'
      : 'The databases were restored from ' + which + '.') + kept,
    // Whether a server runs on it is the status's to say: the data put
    // back may not have started either.
    failed: 'The restore of ' + which + ' failed (' + rs.reason + '); ' +
      (rs.restored_live ? 'the restored data is in place.' : 'the data as it was before is back in place.'),
    interrupted: 'The restore of ' + which + ' was cut off (' + rs.reason + '). The server runs on ' +
      (rs.restored_live ? 'the restored data.' : 'the data as it was before the restore.') + kept,
  };
  el.hidden = !texts[rs.phase];
  el.textContent = texts[rs.phase] || '';
  $('dbb-discard').hidden = !rs.old_kept;
}

function dbbFill(r) {
  dbb.reply = r;
  if (typeof applyBackupFirstDefaults === 'function') applyBackupFirstDefaults(r);
  dbbBadge(r);
  dbbFillProgress(r);
  dbbFillList(r);
  dbbFillRestore(r);
  dbbFillCheck(r);
  const last = r.last;
  const words = { verified: 'was made and verified', not_verified: 'was made but not verified', failed: 'failed',
    interrupted: 'was cut off' };
  $('dbb-summary').textContent = last.outcome
    ? 'The last backup' + (last.end ? ', at ' + dbbTime(last.end) + ',' : '') + ' ' +
      (words[last.outcome] || last.outcome) + (last.reason ? ': ' + last.reason : '.')
    : 'No backup has been made yet.';
  $('dbb-summary').textContent += dbbRetryText(r);
  if (!$('dbb-settings-form').dataset.filled) {
    $('dbb-folder').value = r.settings.folder;
    $('dbb-keep').value = String(r.settings.keep);
    $('dbb-time').value = r.settings.time;
    $('dbb-settings-form').dataset.filled = '1';
  }
  // A backup that has just ended says how it went, in place of "The backup
  // runs" (unless a restore that backed up first owns the message area: it
  // says so itself).
  const msg = $('dbb-msg');
  const ownsMsg = !msg.classList.contains('working') || msg.dataset.follows === 'backup';
  if (ownsMsg && dbb.lastOutcome !== null && dbb.lastOutcome !== last.end + last.outcome && !r.running && last.outcome) {
    showMessage(msg, last.outcome === 'verified' ? 'ok' : 'error', 'The backup of ' + dbbTime(last.end) + ' ' +
      (words[last.outcome] || last.outcome) + (last.reason ? ': ' + last.reason : '.'));
    delete msg.dataset.follows;
    if (typeof loadEvents === 'function') loadEvents();
  } else if (msg.dataset.follows === 'backup' && !r.running && dbb.lastOutcome === last.end + last.outcome) {
    // No backup runs and none has ended since it was asked: the message
    // would say what is no longer so.
    clearMessage(msg);
    delete msg.dataset.follows;
  }
  dbb.lastOutcome = last.end + last.outcome;
}

// When the schedule's check last ran (HH:MM today, else the whole time),
// and the warning when a daily time is set but no check ran for over a day
// or ever: no scheduler runs it.
function dbbFillCheck(r) {
  const at = r.due_check_at;
  const today = at && new Date(at * 1000).toDateString() === new Date().toDateString();
  $('dbb-check').textContent = !at ? 'The scheduled check has not run yet.'
    : 'Scheduled check last ran at ' + (today ? formatTime(at).slice(11, 16) : formatTime(at).slice(0, 16)) + '.';
  $('dbb-check-warning').hidden = !(r.settings.time && (!at || Date.now() / 1000 - at > DBB_CHECK_QUIET_S));
}

// While the panel is open the page makes the schedule's check itself (at
// most every DBB_DUE_CHECK_MS), as kelvane-mysql-backup-util run-due does:
// where no scheduler runs it (the demo, a machine without the cron entry)
// the daily backup is still made. Without a daily time there is nothing to
// check.
async function dbbRunDue(r) {
  if (!r.settings.time || Date.now() - dbb.dueCheckAt < DBB_DUE_CHECK_MS) return;
  dbb.dueCheckAt = Date.now();
  const c = await callCgi('server-cgi', { act: 'db_run_due' }, 'POST');
  if (c.success) dbbLoad();
}

// When the schedule tries a failed backup again ('' when it does not).
function dbbRetryText(r) {
  if (!r.next_try || r.running) return '';
  return r.next_try * 1000 <= Date.now() ? ' The scheduled backup is tried again within a few minutes.'
    : ' The scheduled backup is tried again at ' + dbbTime(r.next_try) + '.';
}

// Shows a backups' status reply (the console's member, or the act's own
// reply; unchanged: the panel shows it already), and follows a running
// backup more closely than the console's refresh does, until it ends.
function dbbShow(r, unchanged) {
  clearTimeout(dbb.timer);
  if (!unchanged) {
    nowShows('db_backups', r);
    if (r.success) dbbFill(r);
    else showFailure($('dbb-msg'), 'db_backup_status', r);
  }
  if (!r.success) return;
  if (r.running) dbb.timer = setTimeout(dbbLoad, DBB_POLL_RUNNING_MS);
  dbbRunDue(r);
}

// Reads the backups' status alone: the progress of a backup that runs.
async function dbbLoad() {
  clearTimeout(dbb.timer);
  dbbShow(await callCgi('server-cgi', { act: 'db_backup_status' }, 'GET'));
}

async function dbbBackupNow() {
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_backup' }, 'POST');
  if (!r.success) return showFailure(msg, 'db_backup', r);
  showMessage(msg, 'working', 'The backup runs; its progress shows above.');
  msg.dataset.follows = 'backup';
  dbbLoad();
}

async function dbbRestore(b) {
  if (busy.on) return;
  $('dbb-restore-time').textContent = dbbTime(b.end);
  // A backup that is not verified says why; restoring it is the user's
  // confirmation of that.
  $('dbb-restore-unverified').hidden = !!b.verified;
  $('dbb-restore-unverified-why').textContent = b.verified ? '' : b.reason;
  await resetBackupFirst('dbb-restore-backup-first');
  // In recovery mode no backup can be made, and none is needed: every
  // restore keeps the replaced data folder whole. The dialog says so in
  // place of the box, which stays off.
  const recovering = !!(state.server && state.server.recovery_level > 0);
  const box = $('dbb-restore-backup-first');
  if (recovering) {
    box.checked = false;
    box.dataset.touched = '1';
  }
  $('dbb-restore-backup-first-row').hidden = recovering;
  $('dbb-restore-backup-first-hint').hidden = recovering;
  $('dbb-restore-recovery-kept').hidden = !recovering;
  if (!(await askConfirm($('confirm-db-restore')))) return;
  const msg = $('dbb-msg');
  const confirmed = b.verified ? '0' : '1';
  const job = behindBackup('dbb-restore-backup-first', 'The restore', 'Restoring the databases; the server restarts…',
    () => callCgi('server-cgi', { act: 'db_restore', backup: b.name, confirm_unverified: confirmed }, 'POST'));
  const done = await runLong(msg, job.text, job.work);
  if (!done) return;
  if (done.reply.success) showMessage(msg, 'ok', 'The databases were restored from the backup of ' +
    dbbTime(b.end) + '.', null, done.ms);
  else showFailure(msg, 'db_restore', done.reply, done.ms);
  refreshAfterAction();
}

// What the deletion of a backup takes away, for its question: its time,
// size and whether it is verified, and what is left of verified backups.
function dbbDeleteSentences(b) {
  const r = dbb.reply;
  const what = 'The backup of ' + dbbTime(b.end) + ' (' + bytes(b.bytes) + ', ' +
    (b.verified ? 'verified' : 'not verified') + ') is deleted for good.';
  if (!b.verified) return [what];
  const others = r.backups.filter((x) => x.verified && x.name !== b.name).length;
  const sentences = [what];
  if (b.name === r.newest_verified) {
    sentences.push('This is your newest verified backup. ' + (others
      ? 'The next newest verified backup is older: a restore would lose more.'
      : 'No verified backup is left after it: nothing could be restored.'));
  }
  return sentences;
}

async function dbbDelete(b) {
  if (busy.on) return;
  if (!(await askDelete('Delete this backup?', dbbDeleteSentences(b), 'Delete the backup'))) return;
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_backup_delete', backup: b.name }, 'POST');
  if (r.success) showMessage(msg, 'ok', 'The backup of ' + dbbTime(b.end) + ' was deleted.');
  else showFailure(msg, 'db_backup_delete', r);
  loadConsole();
}

async function dbbDiscard() {
  if (busy.on || !dbb.reply) return;
  const rs = dbb.reply.restore;
  // Its size is in the list of kept data folders (maintenance_safety.js).
  const kept = typeof loadReplacedData === 'function' ? await loadReplacedData() : null;
  const i = kept && kept.success ? (kept.replaced_data || []).indexOf(rs.old_name) : -1;
  const size = i >= 0 && kept.replaced_bytes && kept.replaced_bytes[i] >= 0 ? ', ' + bytes(kept.replaced_bytes[i]) : '';
  const sentences = ['The databases as they were before the restore from ' + dbbNamed(dbb.reply, rs.backup) +
    ' (replaced ' + replacedTime(rs.old_name) + size + ') are deleted for good.',
  'The server keeps running on the restored data.'];
  if (!(await askDelete('Remove the data from before the restore?', sentences, 'Remove the data'))) return;
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_restore_discard' }, 'POST');
  if (r.success) showMessage(msg, 'ok', 'The data kept from before the restore was removed.');
  else showFailure(msg, 'db_restore_discard', r);
  refreshAfterAction();
}

// Fills the export's choice with the running server's databases, keeping
// the one chosen; without a server the choice is off and says why.
async function dbbLoadDatabases() {
  const select = $('dbb-export-db');
  const r = await callCgi('server-cgi', { act: 'db_list' }, 'GET');
  if (!r.success && (r.error_code === 5053 || r.error_code === 5000)) return;
  const chosen = select.value;
  select.textContent = '';
  const names = r.success ? r.databases : [];
  for (const name of names) select.appendChild(new Option(name, name, false, name === chosen));
  if (!names.length) select.appendChild(new Option(r.success ? 'No database' : 'No list: the server does not run', ''));
  select.dataset.empty = names.length ? '' : '1';
  $('dbb-export').disabled = busy.on || !names.length;
  $('dbb-export-hint').textContent = r.success ? 'The databases of the running server; the export downloads as a ' +
    'compressed SQL file.' : sentenceFor('db_list', r);
}

// Sends the export and waits for all of it: the download, or the reply
// that refused it.
async function dbbFetchExport(database) {
  let response;
  try {
    response = await fetch('cgi-bin/server-cgi', { method: 'POST', credentials: 'same-origin', cache: 'no-store',
      body: new URLSearchParams({ act: 'db_export', database }) });
  } catch (e) {
    return { success: false, failure: 'The web server could not be reached. Check that it runs.' };
  }
  if ((response.headers.get('Content-Type') || '').startsWith('application/gzip')) {
    return { success: true, blob: await response.blob() };
  }
  try {
    return await response.json();
  } catch (e) {
    return { success: false, failure: 'The reply of the web server could not be read.' };
  }
}

// The export runs as the page's one long action (its button off, the
// seconds counted) and arrives as a download; a refusal as a reply line.
async function dbbExport(event) {
  event.preventDefault();
  const msg = $('dbb-msg');
  const database = $('dbb-export-db').value;
  if (!database) return;
  const done = await runLong(msg, 'Exporting the database ' + database + '…', () => dbbFetchExport(database));
  if (!done) return;
  if (done.reply.success) {
    const url = URL.createObjectURL(done.reply.blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = database.replace(/[^A-Za-z0-9_-]/g, '_') + '.sql.gz';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    showMessage(msg, 'ok', 'The database ' + database + ' was exported (' + bytes(done.reply.blob.size) + ').', null,
      done.ms);
  } else {
    showFailure(msg, 'db_export', done.reply, done.ms);
  }
  dbbSyncExport();
  loadEvents();
}

// The export is offered only while there is a database to choose.
function dbbSyncExport() {
  $('dbb-export').disabled = busy.on || !state.admin || $('dbb-export-db').dataset.empty === '1';
}

// The backup settings' fields, each with its own sentence beside it when
// the page or the server refuses it.
const DBB_FIELDS = ['folder', 'keep', 'time'];

function dbbFieldError(field, reason) {
  const input = $('dbb-' + field);
  const error = $('dbb-' + field + '-error');
  error.textContent = reason || '';
  error.hidden = !reason;
  if (reason) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

// The number kept and the time as the server takes them (a whole number
// from 1 to 100; HH:MM or nothing), and a folder given as an absolute path:
// { field: reason } of each that is not.
function dbbCheckSettings(folder, keep, time) {
  const reasons = {};
  if (folder && !folder.startsWith('/')) {
    reasons.folder = 'Type the folder as an absolute path, starting with /, or leave it empty.';
  }
  if (!/^[+]?[0-9]+$/.test(keep)) reasons.keep = 'Type the number of backups kept as a whole number, from 1 to 100.';
  else if (Number(keep) < 1 || Number(keep) > 100) reasons.keep = 'Keep from 1 to 100 backups.';
  const m = /^([0-9]{2}):([0-9]{2})$/.exec(time);
  if (time && !m) reasons.time = 'Type the time as HH:MM, such as 02:30, or leave it empty for no daily backup.';
  else if (m && (Number(m[1]) > 23 || Number(m[2]) > 59)) reasons.time = 'The time ' + time + ' is no time of day: ' +
    'the hour goes from 00 to 23, the minutes from 00 to 59.';
  return reasons;
}

async function dbbSaveSettings(event) {
  event.preventDefault();
  const msg = $('dbb-msg');
  const folder = $('dbb-folder').value.trim();
  const keep = $('dbb-keep').value.trim();
  const time = $('dbb-time').value.trim();
  const reasons = dbbCheckSettings(folder, keep, time);
  for (const field of DBB_FIELDS) dbbFieldError(field, reasons[field]);
  const first = DBB_FIELDS.find((field) => reasons[field]);
  if (first) {
    clearMessage(msg);
    $('dbb-' + first).focus();
    return;
  }
  const r = await callCgi('server-cgi', { act: 'db_backup_settings', folder, keep, time }, 'POST');
  if (r.success) {
    showMessage(msg, 'ok', 'The backup settings were saved.');
    delete $('dbb-settings-form').dataset.filled;
    loadConsole();
  } else if (replyKey(r) === 'DB_BAD_SETTINGS') {
    // The number and the time passed the page's own check: the server
    // refused the folder.
    clearMessage(msg);
    dbbFieldError('folder', 'The folder ' + folder + ' cannot hold the backups: it must exist and lie outside the ' +
      "data folder and the package's and the system's folders (such as /, /etc, /usr or /tmp).");
    $('dbb-folder').focus();
  } else {
    showFailure(msg, 'db_backup_settings', r);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('dbb-now').addEventListener('click', dbbBackupNow);
  $('dbb-refresh').addEventListener('click', refreshAfterAction);
  $('dbb-discard').addEventListener('click', dbbDiscard);
  $('dbb-export-form').addEventListener('submit', dbbExport);
  $('dbb-settings-form').addEventListener('submit', dbbSaveSettings);
  dbbLoadDatabases();
});

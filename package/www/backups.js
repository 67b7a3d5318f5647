'use strict';
// The "Database backups" panel of the settings page: the badge of the last
// verified backup beside the server's state, the progress of a running
// backup (kept across reloads: it is read from the server), the list with
// restore, delete and the time of each, one database's export and the
// backup settings. Uses the helpers of app.js ($, callCgi, runLong,
// showMessage, showFailure, askConfirm, bytes, duration, busy).

const DBB_POLL_RUNNING_MS = 1500;
const DBB_POLL_IDLE_MS = 30000;
const DBB_AMBER_DAYS = 2;
const DBB_RED_DAYS = 7;
const DBB_PHASES = { copying: 'Copying the data', preparing: 'Preparing the copy', verifying: 'Verifying the copy' };

const dbb = { timer: null, reply: null, lastOutcome: null };

// A backup's time for a person, from seconds since 1970.
function dbbTime(s) {
  const d = new Date(s * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' +
    two(d.getMinutes());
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

function dbbButton(text, cls, fn) {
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

function dbbCell(row, text, label) {
  const td = document.createElement('td');
  td.dataset.label = label;
  if (typeof text === 'string') td.textContent = text;
  else td.appendChild(text);
  row.appendChild(td);
  return td;
}

function dbbFillList(r) {
  const body = $('dbb-list').querySelector('tbody');
  body.textContent = '';
  for (const b of r.backups) {
    const row = document.createElement('tr');
    row.dataset.name = b.name;
    dbbCell(row, dbbTime(b.start), 'Time');
    dbbCell(row, bytes(b.bytes), 'Size');
    dbbCell(row, duration(Math.max(0, b.end - b.start)), 'Took');
    const verified = dbbCell(row, b.verified ? 'Verified (' + b.tables + ' tables)' : 'Not verified: ' + b.reason,
      'Verified');
    verified.className = b.verified ? 'dbb-verified' : 'dbb-unverified';
    const actions = document.createElement('div');
    actions.className = 'row';
    actions.appendChild(dbbButton('Restore…', 'quiet', () => dbbRestore(b)));
    actions.appendChild(dbbButton('Delete', 'quiet', () => dbbDelete(b)));
    actions.querySelectorAll('button').forEach((btn) => {
      btn.setAttribute('aria-label', btn.textContent.replace('…', '') + ' the backup of ' + dbbTime(b.start));
    });
    dbbCell(row, actions, 'Actions');
    body.appendChild(row);
  }
  if (!r.backups.length) {
    const row = document.createElement('tr');
    const td = dbbCell(row, 'No backups yet.', 'Time');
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
  const kept = rs.old_kept ? ' The data from before is kept as ' + rs.old_name + ' until you remove it.' : '';
  const texts = {
    done: 'The databases were restored from the backup ' + rs.backup + '.' + kept,
    failed: 'The restore of ' + rs.backup + ' failed (' + rs.reason + '); the data as it was before is in use.',
    interrupted: 'The restore of ' + rs.backup + ' was cut off (' + rs.reason + '). The server runs on ' +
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
  // A backup that has just ended says how it went (unless a restore that
  // backed up first owns the message area: it says so itself).
  if (!$('dbb-msg').classList.contains('working') && dbb.lastOutcome !== null && dbb.lastOutcome !== last.end + last.outcome && !r.running && last.outcome) {
    showMessage($('dbb-msg'), last.outcome === 'verified' ? 'ok' : 'error', 'The backup ' +
      (words[last.outcome] || last.outcome) + (last.reason ? ': ' + last.reason : '.'));
  }
  dbb.lastOutcome = last.end + last.outcome;
}

// When the schedule tries a failed backup again ('' when it does not).
function dbbRetryText(r) {
  if (!r.next_try || r.running) return '';
  return r.next_try * 1000 <= Date.now() ? ' The scheduled backup is tried again within a few minutes.'
    : ' The scheduled backup is tried again at ' + dbbTime(r.next_try) + '.';
}

async function dbbLoad() {
  clearTimeout(dbb.timer);
  const r = await callCgi('server-cgi', { act: 'db_backup_status' }, 'GET');
  if (!r.success) {
    // Not an administrator: the panel and the badge stay hidden.
    if (r.error_code === 5053 || r.error_code === 5000) return;
    showFailure($('dbb-msg'), 'db_backup_status', r);
  } else {
    dbbFill(r);
  }
  dbb.timer = setTimeout(dbbLoad, r.running ? DBB_POLL_RUNNING_MS : DBB_POLL_IDLE_MS);
}

async function dbbBackupNow() {
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_backup' }, 'POST');
  if (!r.success) return showFailure(msg, 'db_backup', r);
  showMessage(msg, 'working', 'The backup runs; its progress shows above.');
  dbbLoad();
}

async function dbbRestore(b) {
  if (busy.on) return;
  $('dbb-restore-time').textContent = dbbTime(b.start);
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
    dbbTime(b.start) + '.', null, done.ms);
  else showFailure(msg, 'db_restore', done.reply, done.ms);
  dbbLoad();
  if (typeof loadStatus === 'function') loadStatus();
}

async function dbbDelete(b) {
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_backup_delete', backup: b.name }, 'POST');
  if (r.success) showMessage(msg, 'ok', 'The backup of ' + dbbTime(b.start) + ' was deleted.');
  else showFailure(msg, 'db_backup_delete', r);
  dbbLoad();
}

async function dbbDiscard() {
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_restore_discard' }, 'POST');
  if (r.success) showMessage(msg, 'ok', 'The data kept from before the restore was removed.');
  else showFailure(msg, 'db_restore_discard', r);
  dbbLoad();
}

// The export arrives as a download; a refusal as a reply line.
async function dbbExport(event) {
  event.preventDefault();
  const msg = $('dbb-msg');
  const database = $('dbb-export-db').value;
  let response;
  try {
    response = await fetch('cgi-bin/server-cgi', { method: 'POST', credentials: 'same-origin', cache: 'no-store',
      body: new URLSearchParams({ act: 'db_export', database }) });
  } catch (e) {
    return showMessage(msg, 'error', 'The web server could not be reached. Check that it runs.');
  }
  if ((response.headers.get('Content-Type') || '').startsWith('application/gzip')) {
    const url = URL.createObjectURL(await response.blob());
    const a = document.createElement('a');
    a.href = url;
    a.download = database.replace(/[^A-Za-z0-9_-]/g, '_') + '.sql.gz';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    return showMessage(msg, 'ok', 'The database ' + database + ' was exported.');
  }
  let r;
  try {
    r = await response.json();
  } catch (e) {
    r = { success: false, failure: 'The reply of the web server could not be read.' };
  }
  showFailure(msg, 'db_export', r);
}

async function dbbSaveSettings(event) {
  event.preventDefault();
  const msg = $('dbb-msg');
  const r = await callCgi('server-cgi', { act: 'db_backup_settings', folder: $('dbb-folder').value.trim(),
    keep: $('dbb-keep').value.trim(), time: $('dbb-time').value.trim() }, 'POST');
  if (r.success) {
    showMessage(msg, 'ok', 'The backup settings were saved.');
    delete $('dbb-settings-form').dataset.filled;
    dbbLoad();
  } else {
    showFailure(msg, 'db_backup_settings', r);
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('dbb-now').addEventListener('click', dbbBackupNow);
  $('dbb-refresh').addEventListener('click', dbbLoad);
  $('dbb-discard').addEventListener('click', dbbDiscard);
  $('dbb-export-form').addEventListener('submit', dbbExport);
  $('dbb-settings-form').addEventListener('submit', dbbSaveSettings);
  dbbLoad();
});

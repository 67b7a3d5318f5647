'use strict';
// The "Copies off this box" card of the settings page: the targets the
// verified backups are copied to (a folder, an SFTP server, S3 storage), per
// target its newest copy, its last failure and whether its copy is proven
// restorable; a target added, changed or removed; copy now and prove now
// (background work that the card follows until it ends); the notice of the
// recovery sheet (recovery_sheet.html) until it is marked saved; and the
// restore from a copy off the box for a box whose own backups are gone.
// Uses the helpers of app.js ($, callCgi, showMessage, clearMessage,
// askConfirm, askDelete, nowShows, sentenceFor, replyKey, formatTime, bytes,
// duration, cell, actionButton, busy, state, loadConsole, loadEvents); app.js
// shows the card from the console's state (obShow).

// Background work is read this often while it runs; otherwise the card is
// read with the console's state (app.js's refresh).
const OB_POLL_RUNNING_MS = 1500;
const OB_KINDS = { folder: 'Folder', sftp: 'SFTP', s3: 'S3' };
// What to type as the address, by kind.
const OB_ADDRESS_HINTS = {
  folder: 'An existing folder on another disk or a mounted share, as an absolute path, such as /mnt/usb/db-copies.',
  sftp: 'user@host:/path, the folder at the server as an absolute path; the box logs in with its own key.',
  s3: 'The endpoint with the bucket, such as https://s3.example.com/bucket or https://s3.example.com/bucket/folder.',
};
// The page's words for each class of fault, as the server names them.
const OB_FAULTS = {
  unreachable: 'The target could not be reached',
  login_refused: 'The target refused the login (or its host key is not the one pinned)',
  wrong_key: 'The target holds copies made with another key, which this key cannot read',
  target_full: 'The target is full',
  damaged: 'A copy at the target is damaged (cut short or altered)',
  not_proven: 'The copy fetched back did not start or did not check clean',
  busy: 'Other work held the lock',
  other: 'The work failed',
};
const OB_WORK = { copy: 'Copying the newest verified backup to ', proof: 'Proving the newest copy at ',
  restore: 'Restoring the databases from the copy at ' };
const OB_PHASES = { checking: 'checking the target', copying: 'copying',
  forgetting: 'removing copies beyond those kept', fetching: 'fetching the copy back', verifying: 'checking the copy on a private server',
  restoring: 'restoring the databases' };

// The reply shown; the work this page started and follows (its act's
// "started" time); the dialog's target; the target and key of the restore.
const ob = { timer: null, reply: null, follow: null, editing: null, remote: null };

function obTargetName(t) {
  return OB_KINDS[t.kind] + ' ' + t.address + (t.port ? ' (port ' + t.port + ')' : '');
}

// A backup for a person: by its end when this box still has it, as the
// backups' card names it, else by its name (its start).
function obBackupWords(name, end) {
  if (end) return 'the backup of ' + formatTime(end);
  const m = /^(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)$/.exec(name || '');
  return m ? 'the backup started ' + m[1] + '-' + m[2] + '-' + m[3] + ' ' + m[4] + ':' + m[5] + ':' + m[6]
    : 'a backup';
}

// A fault for a person: its class's words and, when the server said more,
// its reason.
function obFaultText(fault, reason) {
  const words = OB_FAULTS[fault] || OB_FAULTS.other;
  return reason ? words + ': ' + reason : words + '.';
}

// A failed reply in a message area: its sentence and code and, when the
// server said why, its reason on a line of its own.
function obFailure(el, act, reply) {
  if (reply.failure) return showMessage(el, 'error', reply.failure);
  showMessage(el, 'error', sentenceFor(act, reply), reply.error_code);
  if (reply.reason) {
    const reason = document.createElement('span');
    reason.className = 'reason';
    reason.textContent = 'Why: ' + reply.reason;
    el.appendChild(reason);
  }
}

function obLine(dl, field, term, text, cls) {
  const div = document.createElement('div');
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = text;
  dd.dataset.field = field;
  if (cls) dd.className = cls;
  div.append(dt, dd);
  dl.appendChild(div);
}

function obNewestText(n) {
  if (!n.time) return 'None yet.';
  const backup = obBackupWords(n.backup, n.backup_end);
  return backup.charAt(0).toUpperCase() + backup.slice(1) + ', copied at ' + formatTime(n.time) + ': ' +
    bytes(n.bytes) + ', took ' + duration(Math.max(0, n.seconds)) + '.';
}

// The proof's line and its class: proven, not proven (with why), or not yet.
function obProofText(t) {
  const p = t.proof;
  if (!p.time) {
    return ['Not proven yet' + (t.newest.time ? ': Prove now proves it at once.' : ': there is no copy yet.'),
      'ob-unproven'];
  }
  if (p.proven) {
    return ['Proven restorable at ' + formatTime(p.time) + ' (' + obBackupWords(p.backup, p.backup_end) + ').',
      'ob-proven'];
  }
  return ['Not proven: ' + obFaultText(p.fault, p.reason) + ' (' + formatTime(p.time) + ')', 'ob-unproven'];
}

function obKeptText(t) {
  const parts = [];
  for (const [n, word] of [[t.keep_daily, 'daily'], [t.keep_weekly, 'weekly'], [t.keep_monthly, 'monthly']]) {
    if (n) parts.push(n + ' ' + word);
  }
  return parts.join(', ') + '; proven every ' + t.proof_days + (t.proof_days === 1 ? ' day' : ' days') +
    (t.next_proof ? ', next at ' + formatTime(t.next_proof) : '') + '.';
}

function obFillTarget(t, running) {
  const li = document.createElement('li');
  li.className = 'ob-target';
  li.dataset.id = t.id;
  const h = document.createElement('h3');
  h.textContent = obTargetName(t);
  li.appendChild(h);
  const dl = document.createElement('dl');
  dl.className = 'status ob-facts';
  obLine(dl, 'newest', 'Newest copy', obNewestText(t.newest));
  const [proof, cls] = obProofText(t);
  obLine(dl, 'proof', 'Restorable', proof, cls);
  if (t.failure.time) {
    obLine(dl, 'failure', 'Last failure', formatTime(t.failure.time) + ': ' +
      obFaultText(t.failure.fault, t.failure.reason), 'ob-unproven');
  }
  obLine(dl, 'kept', 'Copies kept', obKeptText(t));
  li.appendChild(dl);
  const actions = document.createElement('div');
  actions.className = 'row';
  // Each button names the target, for a reader that hears it alone.
  const add = (text, label, fn, cls2) => {
    const b = actionButton(text, cls2, fn);
    b.setAttribute('aria-label', label + ' ' + obTargetName(t));
    if (running) b.disabled = true;
    actions.appendChild(b);
  };
  add('Copy now', 'Copy now to', () => obStart('offbox_copy', t), '');
  add('Prove now', 'Prove now the copy at', () => obStart('offbox_prove', t), 'quiet');
  add('Change…', 'Change', () => obOpenTarget(t), 'quiet');
  add('Remove…', 'Remove', () => obRemove(t), 'quiet');
  li.appendChild(actions);
  return li;
}

// What runs now, in one line with its time so far.
function obRunningText(r) {
  const run = r.running;
  const t = r.targets.find((x) => x.id === run.target);
  const where = t ? obTargetName(t) : run.what === 'restore' && r.restore.address ? r.restore.address : 'a target';
  return (OB_WORK[run.what] || 'Working on ') + where + (OB_PHASES[run.phase] ? ': ' + OB_PHASES[run.phase] : '') +
    '… ' + duration(run.elapsed) + ' so far.';
}

// How the work this page started ended, from the state once it no longer
// runs: [kind, text]. A record older than its start is not its outcome.
function obOutcome(r, f) {
  const t = r.targets.find((x) => x.id === f.target);
  const where = t ? obTargetName(t) : f.address;
  if (f.what === 'restore') {
    const rs = r.restore;
    if (rs.time < f.started) return null;
    if (rs.outcome === 'done') {
      return ['ok', 'The databases were restored from the copy of ' + obBackupWords(rs.backup, rs.backup_end) +
        ' at ' + where + '.' + (rs.old_name ? ' The data from before is kept as ' + rs.old_name +
        ' until you remove it.' : '')];
    }
    return ['error', 'The restore from ' + where + ' failed. ' + obFaultText(rs.fault, rs.reason)];
  }
  if (!t) return null;
  if (f.what === 'copy') {
    if (t.failure.time >= f.started) return ['error', 'The copy to ' + where + ' failed. ' +
      obFaultText(t.failure.fault, t.failure.reason)];
    if (t.newest.time >= f.started) return ['ok', 'The copy to ' + where + ' was made: ' + obNewestText(t.newest)];
    return null;
  }
  if (t.proof.time < f.started) return null;
  return t.proof.proven ? ['ok', 'The copy at ' + where + ' is proven restorable.']
    : ['error', 'The copy at ' + where + ' is not proven. ' + obFaultText(t.proof.fault, t.proof.reason)];
}

// Says how the followed work ended once it no longer runs; work that left
// no outcome in the state says where to look.
function obFollow(r) {
  const f = ob.follow;
  if (!f || r.running.what) return;
  ob.follow = null;
  const [kind, text] = obOutcome(r, f) || ['error', 'The ' + f.what + ' ended without an outcome. The event log ' +
    'says why.'];
  showMessage($('ob-msg'), kind, text);
  if (typeof loadEvents === 'function') loadEvents();
}

function obFill(r) {
  ob.reply = r;
  $('ob-sheet-notice').hidden = !r.sheet_pending;
  const proven = r.targets.filter((t) => t.proof.proven).length;
  $('ob-summary').textContent = !r.targets.length
    ? 'No target yet: the backups are on this box only. Add a target to copy them off it.'
    : r.targets.length + (r.targets.length === 1 ? ' target, ' : ' targets, ') + proven + ' with a copy proven ' +
      'restorable.';
  $('ob-progress-wrap').hidden = !r.running.what;
  if (r.running.what) $('ob-progress-text').textContent = obRunningText(r);
  const list = $('ob-targets');
  list.textContent = '';
  for (const t of r.targets) list.appendChild(obFillTarget(t, !!r.running.what));
  list.hidden = !r.targets.length;
  obFollow(r);
}

// Shows an off-box status reply (the console's member, or the act's own;
// unchanged: the card shows it already), and follows running work more
// closely than the console's refresh does, until it ends.
function obShow(r, unchanged) {
  clearTimeout(ob.timer);
  if (!unchanged) {
    nowShows('offbox', r);
    if (r.success) obFill(r);
    else obFailure($('ob-msg'), 'offbox_status', r);
  }
  if (r.success && (r.running.what || ob.follow)) ob.timer = setTimeout(obLoad, OB_POLL_RUNNING_MS);
}

async function obLoad() {
  clearTimeout(ob.timer);
  obShow(await callCgi('server-cgi', { act: 'offbox_status' }, 'GET'));
}

// Background work started: the server answers once it holds the lock; the
// card follows it until it ends and then says how.
function obStarted(r, what, target, address, text) {
  ob.follow = { what, target, address, started: r.started };
  showMessage($('ob-msg'), 'working', text + ' runs; its progress shows above.');
  obLoad();
}

// Copy now or prove now.
async function obStart(act, t) {
  if (busy.on) return;
  const r = await callCgi('server-cgi', { act, target: t.id }, 'POST');
  if (!r.success) return obFailure($('ob-msg'), act, r);
  const copy = act === 'offbox_copy';
  obStarted(r, copy ? 'copy' : 'proof', t.id, t.address, (copy ? 'The copy to ' : 'The proof of the copy at ') +
    obTargetName(t));
}

async function obRemove(t) {
  if (busy.on) return;
  const sentences = ['The backups are no longer copied to ' + obTargetName(t) + ', and its copies are no longer ' +
    'proven.', 'The copies already there stay there, readable with your key: remove them at the target yourself ' +
    'if you want them gone.'];
  if (!(await askDelete('Remove this target?', sentences, 'Remove the target', true))) return;
  const msg = $('ob-msg');
  const r = await callCgi('server-cgi', { act: 'offbox_target_remove', target: t.id }, 'POST');
  if (r.success) showMessage(msg, 'ok', 'The target ' + obTargetName(t) + ' was removed; its copies stay there.');
  else obFailure(msg, 'offbox_target_remove', r);
  loadConsole();
}

// --- the target's dialog: add or change -------------------------------------

const OB_NUMBERS = [['keep-daily', 0, 1000], ['keep-weekly', 0, 1000], ['keep-monthly', 0, 1000],
  ['proof-days', 1, 365]];

function obFieldError(id, reason, inputs) {
  const error = $(id);
  error.textContent = reason || '';
  error.hidden = !reason;
  for (const input of inputs) {
    if (reason) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
}

// The fields that belong to the kind chosen, in the dialog or the restore's
// form (root: the element that holds them); an SFTP target shows the box's
// own public key, which the server must take.
async function obSyncKind(root, kind, hintId, keyId) {
  root.querySelectorAll('.ob-s3-fields').forEach((el) => { el.hidden = kind !== 's3'; });
  root.querySelectorAll('.ob-sftp-fields').forEach((el) => { el.hidden = kind !== 'sftp'; });
  $(hintId).textContent = OB_ADDRESS_HINTS[kind];
  if (kind !== 'sftp' || $(keyId).value) return;
  $(keyId).value = 'Reading the key…';
  const r = await callCgi('server-cgi', { act: 'offbox_ssh_key' }, 'POST');
  $(keyId).value = r.success ? r.public_key : 'The key could not be read: ' + sentenceFor('offbox_ssh_key', r);
}

function obOpenTarget(t) {
  if (busy.on) return;
  ob.editing = t || null;
  const dialog = $('ob-target-dialog');
  $('ob-target-h').textContent = t ? 'Change the target' : 'Add a target';
  $('ob-target-ok').textContent = t ? 'Save the target' : 'Set the target';
  $('ob-kind').value = t ? t.kind : 'folder';
  $('ob-kind').disabled = !!t;
  $('ob-address').value = t ? t.address : '';
  $('ob-port').value = t && t.port ? String(t.port) : '';
  $('ob-keep-daily').value = String(t ? t.keep_daily : 7);
  $('ob-keep-weekly').value = String(t ? t.keep_weekly : 4);
  $('ob-keep-monthly').value = String(t ? t.keep_monthly : 6);
  $('ob-proof-days').value = String(t ? t.proof_days : 7);
  $('ob-s3-id').value = '';
  $('ob-s3-secret').value = '';
  $('ob-key').value = '';
  // A box without a key may take the one of copies made before.
  $('ob-key-row').hidden = !!(ob.reply && ob.reply.has_key);
  $('ob-s3-hint').textContent = 'Kept on this box in a file that only the package reads, and never shown again.' +
    (t ? ' Leave both empty to keep those the target has.' : '');
  obClearTargetErrors();
  clearMessage($('ob-target-msg'));
  obSyncKind(dialog, $('ob-kind').value, 'ob-address-hint', 'ob-sftp-public-key');
  dialog.showModal();
  $(t ? 'ob-address' : 'ob-kind').focus();
}

function obClearTargetErrors() {
  obFieldError('ob-address-error', '', [$('ob-address')]);
  obFieldError('ob-port-error', '', [$('ob-port')]);
  obFieldError('ob-keep-error', '', ['ob-keep-daily', 'ob-keep-weekly', 'ob-keep-monthly'].map($));
  obFieldError('ob-proof-days-error', '', [$('ob-proof-days')]);
}

// The target's fields as the server takes them: [error id, reason, inputs]
// of each that is not, in the order of the form.
function obCheckTarget(kind, address, port) {
  const wrong = [];
  let reason = '';
  if (!address) reason = 'Type the address of the target.';
  else if (kind === 'folder' && !address.startsWith('/')) reason = 'Type the folder as an absolute path, from /.';
  else if (kind === 'sftp' && !/^[^@\s:]+@[^:\s]+:\//.test(address)) reason = 'Type the address as user@host:/path.';
  else if (kind === 's3' && !/^https?:\/\/[^/\s]+\/[^\s]+/.test(address)) reason = 'Type the endpoint with the ' +
    'bucket, such as https://s3.example.com/bucket.';
  else if (kind !== 'folder' && /^([a-z0-9]+:\/\/)?[^/@]*:[^/@]*@/i.test(address)) reason = 'Type no password in ' +
    'the address: S3 keys go in their own fields, and an SFTP server takes the box\'s key.';
  if (reason) wrong.push(['ob-address-error', reason, [$('ob-address')]]);
  if (kind === 'sftp' && port && !(/^[0-9]+$/.test(port) && Number(port) >= 1 && Number(port) <= 65535)) {
    wrong.push(['ob-port-error', 'The port is a whole number from 1 to 65535, or empty for 22.', [$('ob-port')]]);
  }
  const keeps = ['ob-keep-daily', 'ob-keep-weekly', 'ob-keep-monthly'].map($);
  const values = keeps.map((input) => input.value.trim());
  if (values.some((v) => !/^[0-9]+$/.test(v) || Number(v) > 1000)) {
    wrong.push(['ob-keep-error', 'Type each number of copies kept as a whole number from 0 to 1000.', keeps]);
  } else if (values.every((v) => Number(v) === 0)) {
    wrong.push(['ob-keep-error', 'Keep at least one copy: the numbers may not all be 0.', keeps]);
  }
  const days = $('ob-proof-days').value.trim();
  if (!/^[0-9]+$/.test(days) || Number(days) < 1 || Number(days) > 365) {
    wrong.push(['ob-proof-days-error', 'Prove the copies every 1 to 365 days.', [$('ob-proof-days')]]);
  }
  return wrong;
}

async function obSaveTarget(event) {
  event.preventDefault();
  const kind = $('ob-kind').value;
  const address = $('ob-address').value.trim();
  const port = $('ob-port').value.trim();
  obClearTargetErrors();
  const wrong = obCheckTarget(kind, address, port);
  const msg = $('ob-target-msg');
  if (wrong.length) {
    for (const [id, reason, inputs] of wrong) obFieldError(id, reason, inputs);
    clearMessage(msg);
    wrong[0][2][0].focus();
    return;
  }
  const params = { act: 'offbox_target_set', kind, address, port: kind === 'sftp' ? port : '',
    keep_daily: $('ob-keep-daily').value.trim(), keep_weekly: $('ob-keep-weekly').value.trim(),
    keep_monthly: $('ob-keep-monthly').value.trim(), proof_days: $('ob-proof-days').value.trim() };
  if (ob.editing) params.target = ob.editing.id;
  if (kind === 's3' && ($('ob-s3-id').value || $('ob-s3-secret').value)) {
    params.s3_key_id = $('ob-s3-id').value.trim();
    params.s3_secret = $('ob-s3-secret').value;
  }
  if (!$('ob-key-row').hidden && $('ob-key').value) params.key = $('ob-key').value;
  $('ob-target-ok').disabled = true;
  showMessage(msg, 'working', 'Reaching the target and checking it…');
  const r = await callCgi('server-cgi', params, 'POST');
  $('ob-target-ok').disabled = false;
  if (!r.success) {
    obFailure(msg, 'offbox_target_set', r);
    if (r.public_key) $('ob-sftp-public-key').value = r.public_key;
    msg.focus();
    return;
  }
  $('ob-s3-secret').value = '';
  $('ob-key').value = '';
  $('ob-target-dialog').close('ok');
  let text = 'The target ' + OB_KINDS[kind] + ' ' + address + ' was ' + (ob.editing ? 'changed.' : 'set.');
  if (r.host_key) text += ' Its host key is pinned: ' + r.host_key + '. Check that it is the SFTP server\'s own.';
  if (r.sheet_pending) text += ' Open the recovery sheet now and keep its key safe.';
  showMessage($('ob-msg'), 'ok', text);
  await loadConsole();
  (r.sheet_pending ? $('ob-sheet-link') : $('ob-msg')).focus();
}

// --- restore from a copy off the box ----------------------------------------

// The target and key typed in the form, as the acts take them.
function obRemoteParams() {
  const kind = $('ob-remote-kind').value;
  const params = { kind, address: $('ob-remote-address').value.trim(), key: $('ob-remote-key').value };
  if (kind === 'sftp') params.port = $('ob-remote-port').value.trim();
  if (kind === 's3') {
    params.s3_key_id = $('ob-remote-s3-id').value.trim();
    params.s3_secret = $('ob-remote-s3-secret').value;
  }
  return params;
}

function obRemoteRow(c) {
  const row = document.createElement('tr');
  row.dataset.id = c.id;
  const backup = obBackupWords(c.backup, c.backup_end);
  cell(row, backup.charAt(0).toUpperCase() + backup.slice(1), 'Backup');
  cell(row, formatTime(c.time), 'Copied');
  cell(row, bytes(c.bytes), 'Size');
  // A backup this box still has is restored from the backups' card, from
  // its own folder: nothing need be fetched.
  if (c.backup_end) {
    cell(row, 'This box has it: restore it in Database backups.', 'Actions');
    return row;
  }
  const b = actionButton('Restore…', 'quiet', () => obRemoteRestore(c));
  b.setAttribute('aria-label', 'Restore the copy of ' + backup);
  cell(row, b, 'Actions');
  return row;
}

async function obRemoteList(event) {
  event.preventDefault();
  if (busy.on) return;
  const params = obRemoteParams();
  const reason = !params.address ? 'Type the address of the target.'
    : !params.key ? 'Type the key from the recovery sheet.' : '';
  obFieldError('ob-remote-error', reason, [$(params.address ? 'ob-remote-key' : 'ob-remote-address')]);
  if (reason) return $(params.address ? 'ob-remote-key' : 'ob-remote-address').focus();
  const msg = $('ob-msg');
  showMessage(msg, 'working', 'Reading the copies at ' + params.address + '…');
  const r = await callCgi('server-cgi', Object.assign({ act: 'offbox_copies' }, params), 'POST');
  if (!r.success) {
    $('ob-remote-copies-wrap').hidden = true;
    return obFailure(msg, 'offbox_copies', r);
  }
  showMessage(msg, 'ok', r.copies.length + (r.copies.length === 1 ? ' copy' : ' copies') + ' at ' + params.address +
    '.');
  ob.remote = params;
  const body = $('ob-remote-copies').tBodies[0];
  body.textContent = '';
  for (const c of r.copies) body.appendChild(obRemoteRow(c));
  if (!r.copies.length) {
    const row = document.createElement('tr');
    cell(row, 'No copies of backups at this target.', 'Backup').colSpan = 4;
    body.appendChild(row);
  }
  $('ob-remote-copies-wrap').hidden = false;
  $('ob-remote-copies').focus();
}

async function obRemoteRestore(c) {
  if (busy.on || !ob.remote) return;
  $('ob-restore-time').textContent = obBackupWords(c.backup, c.backup_end);
  $('ob-restore-where').textContent = ob.remote.address;
  if (!(await askConfirm($('ob-restore-confirm')))) return;
  const r = await callCgi('server-cgi', Object.assign({ act: 'offbox_restore', copy: c.id }, ob.remote), 'POST');
  if (!r.success) return obFailure($('ob-msg'), 'offbox_restore', r);
  obStarted(r, 'restore', '', ob.remote.address, 'The restore from ' + ob.remote.address);
}

document.addEventListener('DOMContentLoaded', () => {
  $('ob-add').addEventListener('click', () => obOpenTarget(null));
  $('ob-refresh').addEventListener('click', () => loadConsole());
  $('ob-target-form').addEventListener('submit', obSaveTarget);
  $('ob-target-cancel').addEventListener('click', () => $('ob-target-dialog').close('cancel'));
  $('ob-kind').addEventListener('change', () => {
    obClearTargetErrors();
    obSyncKind($('ob-target-dialog'), $('ob-kind').value, 'ob-address-hint', 'ob-sftp-public-key');
  });
  $('ob-remote-kind').addEventListener('change', () => obSyncKind($('ob-remote'), $('ob-remote-kind').value,
    'ob-remote-address-hint', 'ob-remote-public-key'));
  $('ob-remote-address-hint').textContent = OB_ADDRESS_HINTS.folder;
  $('ob-remote-form').addEventListener('submit', obRemoteList);
});

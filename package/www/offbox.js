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
// duration, cell, actionButton, busy, loadConsole, loadEvents); app.js shows
// the card from the console's state (obShow).

// Background work is read this often while it runs; otherwise the card is
// read with the console's state (app.js's refresh).
const OB_POLL_RUNNING_MS = 1500;
const OB_KINDS = { folder: 'Folder', sftp: 'SFTP', s3: 'S3' };
// What to type as the address, by kind.
const OB_ADDRESS_HINTS = {
  folder: 'An existing folder on another disk or a mounted share, as an absolute path, such as /mnt/usb/db-copies.',
  sftp: 'user@host:/path, or user@host:port:/path; the box logs in with its own key, shown below.',
  s3: 'The endpoint and bucket, such as s3.example.com/bucket or s3.example.com/bucket/folder.',
};
// The page's words for each kind of fault, as the server classes them.
const OB_FAULTS = {
  unreachable: 'The target could not be reached',
  login: 'The target refused the login',
  wrong_key: 'The target holds copies made with another key, so they cannot be read with this one',
  full: 'The target is full',
  damaged: 'A copy at the target is damaged (cut short or altered)',
  not_started: 'The copy fetched back did not start or did not check clean',
  no_backup: 'There is no verified backup to copy',
  interrupted: 'The work was cut off before it ended',
  other: 'The work failed',
};
const OB_PHASES = {
  copying: 'copying', checking: 'checking the copy', fetching: 'fetching the copy', starting: 'starting a server on it',
  restoring: 'restoring the databases',
};

const ob = { timer: null, reply: null, lastEnd: null, editing: null, remote: null };

function obTargetName(t) {
  return OB_KINDS[t.kind] + ' ' + t.address;
}

// A fault for a person: its words and, when the server said more, its reason.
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

function obLine(dl, term, text, cls) {
  const div = document.createElement('div');
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = text;
  if (cls) dd.className = cls;
  div.append(dt, dd);
  dl.appendChild(div);
  return dd;
}

function obNewestText(n) {
  if (!n) return 'None yet.';
  return 'The backup of ' + formatTime(n.backup_end) + ', copied at ' + formatTime(n.time) + ' (' + bytes(n.bytes) +
    ', took ' + duration(Math.max(0, n.seconds)) + ').';
}

// The proof's line and its class: proven, not proven (with why), or not yet.
function obProofText(t) {
  const p = t.proof;
  if (!p || !p.time) return ['Not proven yet.' + (t.newest ? ' The first proof runs within ' + t.proof_days +
    ' days, or now with Prove now.' : ''), 'ob-unproven'];
  if (p.proven) {
    return ['Proven restorable at ' + formatTime(p.time) + ' (the copy of the backup of ' + formatTime(p.backup_end) +
      ').', 'ob-proven'];
  }
  return ['Not proven: ' + obFaultText(p.fault, p.reason) + ' (' + formatTime(p.time) + ')', 'ob-unproven'];
}

function obFillTarget(t, running) {
  const li = document.createElement('li');
  li.className = 'ob-target';
  li.dataset.id = t.id;
  const h = document.createElement('h3');
  h.id = 'ob-target-' + t.id + '-h';
  h.textContent = obTargetName(t);
  li.setAttribute('aria-labelledby', h.id);
  li.appendChild(h);
  const dl = document.createElement('dl');
  dl.className = 'status ob-facts';
  obLine(dl, 'Newest copy', obNewestText(t.newest)).dataset.field = 'newest';
  const [proof, cls] = obProofText(t);
  obLine(dl, 'Restorable', proof, cls).dataset.field = 'proof';
  if (t.failure && t.failure.time) {
    obLine(dl, 'Last failure', formatTime(t.failure.time) + ': ' + obFaultText(t.failure.fault, t.failure.reason),
      'ob-failure').dataset.field = 'failure';
  }
  obLine(dl, 'Kept', t.keep + ' copies; proven every ' + t.proof_days + (t.proof_days === 1 ? ' day' : ' days') +
    (t.next_proof ? ', next ' + formatTime(t.next_proof) : '') + '.');
  if (t.host_key) obLine(dl, 'Host key', t.host_key, 'ob-mono');
  li.appendChild(dl);
  const actions = document.createElement('div');
  actions.className = 'row';
  const add = (text, label, fn, cls2) => {
    const b = actionButton(text, cls2 || 'quiet', fn);
    b.setAttribute('aria-label', label + ' ' + obTargetName(t));
    if (running) b.disabled = true;
    actions.appendChild(b);
  };
  add('Copy now', 'Copy now to', () => obStart('offbox_copy', t), 'primary');
  add('Prove now', 'Prove now the copy at', () => obStart('offbox_prove', t));
  add('Change…', 'Change', () => obOpenTarget(t));
  add('Remove…', 'Remove', () => obRemove(t));
  li.appendChild(actions);
  return li;
}

function obFillTargets(r) {
  const list = $('ob-targets');
  list.textContent = '';
  const running = !!r.running.op;
  for (const t of r.targets) list.appendChild(obFillTarget(t, running));
  list.hidden = !r.targets.length;
}

// What runs now, said in one line with its time so far.
function obRunningText(r) {
  const run = r.running;
  const t = r.targets.find((x) => x.id === run.target);
  const where = t ? obTargetName(t) : run.address || 'the target';
  const what = { copy: 'Copying the newest verified backup to ', proof: 'Proving the copy at ',
    restore: 'Restoring from the copy at ' }[run.op] || 'Working on ';
  return what + where + (OB_PHASES[run.phase] ? ': ' + OB_PHASES[run.phase] : '') + '… ' + duration(run.elapsed) +
    ' so far.';
}

// The last work's end, said once when it has just ended while the page was
// open.
function obEndText(r) {
  const l = r.last;
  const t = r.targets.find((x) => x.id === l.target);
  const where = t ? obTargetName(t) : l.address || 'the target';
  if (l.op === 'copy') {
    return l.outcome === 'done' ? ['ok', 'The backup of ' + formatTime(l.backup_end) + ' was copied to ' + where + '.']
      : ['error', 'The copy to ' + where + ' failed. ' + obFaultText(l.fault, l.reason)];
  }
  if (l.op === 'proof') {
    return l.outcome === 'done' ? ['ok', 'The copy at ' + where + ' is proven restorable.']
      : ['error', 'The copy at ' + where + ' is not proven. ' + obFaultText(l.fault, l.reason)];
  }
  if (l.outcome === 'done') {
    return ['ok', 'The databases were restored from the copy of the backup of ' + formatTime(l.backup_end) + ' at ' +
      where + '.' + (l.old_name ? ' The data from before is kept as ' + l.old_name + ' until you remove it.' : '')];
  }
  return ['error', 'The restore from ' + where + ' failed. ' + obFaultText(l.fault, l.reason) +
    (l.restored_live ? ' The restored data is in place.' : ' The data as it was before is in place.')];
}

function obFill(r) {
  ob.reply = r;
  $('ob-sheet-notice').hidden = !r.sheet_pending;
  const proven = r.targets.filter((t) => t.proof && t.proof.proven).length;
  $('ob-summary').textContent = !r.targets.length
    ? 'No target yet: the backups stay on this box only. Add a target to copy them off it.'
    : r.targets.length + (r.targets.length === 1 ? ' target, ' : ' targets, ') + proven + ' with a copy proven ' +
      'restorable.';
  const wrap = $('ob-progress-wrap');
  wrap.hidden = !r.running.op;
  if (r.running.op) $('ob-progress-text').textContent = obRunningText(r);
  $('ob-add').disabled = busy.on || !state.admin;
  obFillTargets(r);
  const msg = $('ob-msg');
  const end = r.last.op ? r.last.op + r.last.end + r.last.outcome : '';
  if (ob.lastEnd !== null && end && end !== ob.lastEnd && !r.running.op) {
    const [kind, text] = obEndText(r);
    showMessage(msg, kind, text);
    if (typeof loadEvents === 'function') loadEvents();
  }
  ob.lastEnd = end;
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
  if (r.success && r.running.op) ob.timer = setTimeout(obLoad, OB_POLL_RUNNING_MS);
}

async function obLoad() {
  clearTimeout(ob.timer);
  obShow(await callCgi('server-cgi', { act: 'offbox_status' }, 'GET'));
}

// Copy now or prove now: the server starts the work in the background and
// answers at once; the card follows it.
async function obStart(act, t) {
  if (busy.on) return;
  const msg = $('ob-msg');
  const r = await callCgi('server-cgi', { act, target: t.id }, 'POST');
  if (!r.success) return obFailure(msg, act, r);
  showMessage(msg, 'working', (act === 'offbox_copy' ? 'The copy to ' : 'The proof of the copy at ') +
    obTargetName(t) + ' runs; its progress shows above.');
  obLoad();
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

const OB_FIELDS = ['address', 'keep', 'proof-days'];

function obFieldError(field, reason) {
  const input = $('ob-' + field);
  const error = $('ob-' + field + '-error');
  error.textContent = reason || '';
  error.hidden = !reason;
  if (reason) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

// The fields that belong to the kind chosen, in the dialog or the restore's
// form (root: the element that holds them).
function obSyncKind(root, kind, hintId) {
  root.querySelectorAll('.ob-s3-fields').forEach((el) => { el.hidden = kind !== 's3'; });
  root.querySelectorAll('.ob-sftp-fields').forEach((el) => { el.hidden = kind !== 'sftp'; });
  $(hintId).textContent = OB_ADDRESS_HINTS[kind];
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
  $('ob-keep').value = String(t ? t.keep : 7);
  $('ob-proof-days').value = String(t ? t.proof_days : 7);
  $('ob-s3-id').value = '';
  $('ob-s3-secret').value = '';
  $('ob-s3-hint').textContent = 'Kept on this box in a file that only the package reads, and never shown again.' +
    (t ? ' Leave both empty to keep those the target has.' : '');
  $('ob-sftp-public-key').value = (ob.reply && ob.reply.sftp_public_key) || '';
  for (const field of OB_FIELDS) obFieldError(field);
  clearMessage($('ob-target-msg'));
  obSyncKind(dialog, $('ob-kind').value, 'ob-address-hint');
  dialog.showModal();
  $(t ? 'ob-address' : 'ob-kind').focus();
}

// The numbers as the server takes them: { field: reason } of each that is not.
function obCheckTarget(kind, address, keep, days) {
  const reasons = {};
  if (!address) reasons.address = 'Type the address of the target.';
  else if (kind === 'folder' && !address.startsWith('/')) reasons.address = 'Type the folder as an absolute path, ' +
    'starting with /.';
  else if (kind === 'sftp' && !/^[^@\s]+@[^:\s]+:/.test(address)) reasons.address = 'Type the address as ' +
    'user@host:/path.';
  else if (/\/\/[^/@]*:[^/@]*@/.test(address)) reasons.address = 'Type no password in the address: give the S3 ' +
    'keys in their own fields.';
  if (!/^[0-9]+$/.test(keep) || Number(keep) < 1 || Number(keep) > 100) reasons.keep = 'Keep from 1 to 100 copies.';
  if (!/^[0-9]+$/.test(days) || Number(days) < 1 || Number(days) > 365) {
    reasons['proof-days'] = 'Prove every 1 to 365 days.';
  }
  return reasons;
}

async function obSaveTarget(event) {
  event.preventDefault();
  const kind = $('ob-kind').value;
  const address = $('ob-address').value.trim();
  const keep = $('ob-keep').value.trim();
  const days = $('ob-proof-days').value.trim();
  const reasons = obCheckTarget(kind, address, keep, days);
  for (const field of OB_FIELDS) obFieldError(field, reasons[field]);
  const first = OB_FIELDS.find((field) => reasons[field]);
  const msg = $('ob-target-msg');
  if (first) {
    clearMessage(msg);
    $('ob-' + first).focus();
    return;
  }
  const params = { act: 'offbox_target_set', kind, address, keep, proof_days: days };
  if (ob.editing) params.target = ob.editing.id;
  if (kind === 's3' && ($('ob-s3-id').value || $('ob-s3-secret').value)) {
    params.s3_key_id = $('ob-s3-id').value.trim();
    params.s3_secret = $('ob-s3-secret').value;
  }
  $('ob-target-ok').disabled = true;
  showMessage(msg, 'working', 'Reaching the target and checking it…');
  const r = await callCgi('server-cgi', params, 'POST');
  $('ob-target-ok').disabled = false;
  if (!r.success) {
    obFailure(msg, 'offbox_target_set', r);
    if (replyKey(r) === 'OFFBOX_BAD_TARGET') $('ob-address').setAttribute('aria-invalid', 'true');
    msg.focus();
    return;
  }
  $('ob-s3-secret').value = '';
  $('ob-target-dialog').close('ok');
  let text = 'The target ' + OB_KINDS[kind] + ' ' + address + ' was ' + (ob.editing ? 'changed.' : 'set.');
  if (r.host_key) text += ' Its host key is pinned: ' + r.host_key + '; it must be the SFTP server\'s own.';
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
  if (kind === 's3') {
    params.s3_key_id = $('ob-remote-s3-id').value.trim();
    params.s3_secret = $('ob-remote-s3-secret').value;
  }
  return params;
}

function obRemoteError(reason) {
  const error = $('ob-remote-error');
  error.textContent = reason || '';
  error.hidden = !reason;
}

async function obRemoteList(event) {
  event.preventDefault();
  if (busy.on) return;
  const params = obRemoteParams();
  const reason = !params.address ? 'Type the address of the target.' : !params.key ? 'Type the key from the ' +
    'recovery sheet.' : '';
  obRemoteError(reason);
  if (reason) return $(params.address ? 'ob-remote-key' : 'ob-remote-address').focus();
  const msg = $('ob-msg');
  showMessage(msg, 'working', 'Reading the copies at ' + params.address + '…');
  const r = await callCgi('server-cgi', Object.assign({ act: 'offbox_remote_list' }, params), 'POST');
  if (!r.success) {
    $('ob-remote-copies-wrap').hidden = true;
    return obFailure(msg, 'offbox_remote_list', r);
  }
  clearMessage(msg);
  ob.remote = params;
  const body = $('ob-remote-copies').tBodies[0];
  body.textContent = '';
  for (const c of r.copies) {
    const row = document.createElement('tr');
    row.dataset.id = c.id;
    cell(row, formatTime(c.backup_end), 'Backup of');
    cell(row, formatTime(c.time), 'Copied');
    cell(row, bytes(c.bytes), 'Size');
    const b = actionButton('Restore…', 'quiet', () => obRemoteRestore(c));
    b.setAttribute('aria-label', 'Restore the copy of the backup of ' + formatTime(c.backup_end));
    cell(row, b, 'Actions');
    body.appendChild(row);
  }
  if (!r.copies.length) {
    const row = document.createElement('tr');
    cell(row, 'No copies at this target.', 'Backup of').colSpan = 4;
    body.appendChild(row);
  }
  $('ob-remote-copies-wrap').hidden = false;
  $('ob-remote-copies').focus();
}

async function obRemoteRestore(c) {
  if (busy.on || !ob.remote) return;
  $('ob-restore-time').textContent = formatTime(c.backup_end);
  $('ob-restore-where').textContent = ob.remote.address;
  if (!(await askConfirm($('ob-restore-confirm')))) return;
  const msg = $('ob-msg');
  const r = await callCgi('server-cgi', Object.assign({ act: 'offbox_restore', copy: c.id }, ob.remote), 'POST');
  if (!r.success) return obFailure(msg, 'offbox_restore', r);
  showMessage(msg, 'working', 'The restore from ' + ob.remote.address + ' runs; its progress shows above.');
  obLoad();
}

document.addEventListener('DOMContentLoaded', () => {
  $('ob-add').addEventListener('click', () => obOpenTarget(null));
  $('ob-refresh').addEventListener('click', () => loadConsole());
  $('ob-target-form').addEventListener('submit', obSaveTarget);
  $('ob-target-cancel').addEventListener('click', () => $('ob-target-dialog').close('cancel'));
  $('ob-kind').addEventListener('change', () => obSyncKind($('ob-target-dialog'), $('ob-kind').value,
    'ob-address-hint'));
  $('ob-remote-kind').addEventListener('change', () => obSyncKind($('ob-remote'), $('ob-remote-kind').value,
    'ob-remote-address-hint'));
  obSyncKind($('ob-remote'), $('ob-remote-kind').value, 'ob-remote-address-hint');
  $('ob-remote-form').addEventListener('submit', obRemoteList);
});

'use strict';
// Why the server did not start, and the safe ways out; recovery mode's
// banner. Uses the helpers of app.js ($, callCgi, runLong, showMessage,
// showFailure, askConfirm, refreshAfterAction, bytes, state).

// The cause of a failed start in a sentence, by its key (the status's and a
// start's "cause"); a data folder found damaged before any server ran, by
// what was found (its "data_folder" fact).
const CAUSE_SENTENCES = {
  port_in_use: "Another program already uses the server's port, so the server cannot listen on it.",
  bad_option: 'An option file holds an option that the server does not know or a line it cannot read.',
  disk_full: 'The disk that holds the database is full, so the server cannot write its files.',
  memory: 'The buffer pool is larger than the memory the server may use, so the server cannot allocate it.',
  version_mismatch: "The database's files were written by another server version, or the server was upgraded " +
    'after a crash; this server will not open them as they are.',
  damaged_data: "Part of the database's files is damaged (a page or tablespace the server cannot read), as " +
    'after a power cut.',
  system_tables: "The database's system tables are missing or damaged, so the server cannot check its accounts.",
  permissions: 'The server may not read or write the data folder or one of its files (permissions, owner or a ' +
    'locked file).',
  unknown: 'The server stopped while it started, for a reason this page does not know; its own lines are below.',
};
const DATA_FOLDER_SENTENCES = {
  missing: 'The data folder is missing, although this package has had a database.',
  empty: 'The data folder is empty, although this package has had a database.',
  no_system_tables: "The data folder lacks the database's system tables (its folder mysql).",
  no_ibdata1: "The data folder lacks the database's system tablespace (ibdata1).",
};

// The sentence of a cause: what was found in the data folder, or its key's.
function causeSentence(cause) {
  const found = (cause.facts || {}).data_folder;
  if (found) {
    return (DATA_FOLDER_SENTENCES[found] || CAUSE_SENTENCES.damaged_data) + ' No new database is made over it: ' +
      'restore a backup, or reinitialize the database to start with an empty one.';
  }
  return CAUSE_SENTENCES[cause.key] || CAUSE_SENTENCES.unknown;
}

// What each level of recovery mode gives up, in the page's words; a level
// gives up what the levels below it do too.
const RECOVERY_GIVES_UP = {
  1: 'Level 1 skips the pages it finds damaged, so an export can lack the rows on them.',
  2: 'Level 2 also stops the background clean-up, so old versions of changed rows stay in the files.',
  3: 'Level 3 also leaves the changes a crash cut short as they are (not rolled back), so an export can hold ' +
    'them half made.',
};

// The level a "recover" offers: the one after the level that did not start.
function nextRecoveryLevel(f) {
  return (f.recovery_level || 0) + 1;
}

// What each way out does, as the confirmation asks it and its button says.
const REMEDIES = {
  choose_port: {
    button: (f) => 'Use port ' + f.suggested_port,
    ask: (f) => 'Move the server to port ' + f.suggested_port + ', which is free now, and start it? ' +
      'Clients must then connect to the new port.',
    run: (f) => callCgi('settings-cgi', { act: 'set', enable: '1', port: String(f.suggested_port),
      remote_access: state.settings && state.settings.remote_access ? '1' : '0' }, 'POST'),
  },
  remove_logs: {
    button: () => 'Remove old logs and start',
    ask: () => 'Remove the old binary logs and the rotated error logs listed as removable, then start the ' +
      'server? No data file is touched.',
    run: () => callCgi('server-cgi', { act: 'remove_logs' }, 'POST'),
  },
  lower_buffer_pool: {
    button: (f) => 'Lower the buffer pool to ' + bytes(f.suggested_buffer_pool_bytes) + ' and start',
    ask: (f) => 'Set the buffer pool to ' + bytes(f.suggested_buffer_pool_bytes) + ', which fits the ' +
      bytes(f.memory_bytes) + ' the server may use, and start the server?',
    run: () => callCgi('server-cgi', { act: 'lower_buffer_pool' }, 'POST'),
  },
  repair_permissions: {
    button: () => 'Repair owner and permissions, then start',
    ask: () => "Give the package's data folder and its files back to the server's user, with the modes the " +
      'server needs, and start the server? File contents are not touched.',
    run: () => callCgi('server-cgi', { act: 'repair_permissions' }, 'POST'),
  },
  recover: {
    button: (f) => (f.recovery_level ? 'Try recovery level ' + nextRecoveryLevel(f) + ' (read-only)'
      : 'Start in recovery mode (read-only)'),
    ask: (f) => 'Start the server read-only in recovery mode (level ' + nextRecoveryLevel(f) + '), so that you ' +
      'can export the databases or restore a backup? ' + RECOVERY_GIVES_UP[nextRecoveryLevel(f)] +
      ' Nothing is deleted; you leave recovery mode with “Start normally”.',
    run: (f) => callCgi('server-cgi', { act: 'recover', level: String(nextRecoveryLevel(f)) }, 'POST'),
  },
  comment_out_option: {
    button: (f) => 'Comment out this line (' + baseName(f.file) + ', line ' + f.line + ')',
    ask: (f) => 'Put “# ” before line ' + f.line + ' of ' + f.file + ', so that the server skips the option ' +
      f.option + ', and start the server? Every other line stays as it is, and you can put the line back ' +
      'afterwards.',
    run: (f) => callCgi('server-cgi', { act: 'comment_out_option', file: f.file, line: String(f.line) }, 'POST'),
  },
  leave_recovery: {
    button: () => 'Start normally',
    ask: () => 'Leave recovery mode and start the server normally? If its data are still damaged, it will not ' +
      'start; restore a backup first.',
    run: () => callCgi('server-cgi', { act: 'leave_recovery' }, 'POST'),
  },
};

// The last part of a path, for a button's short words.
function baseName(path) {
  return String(path || '').split('/').pop();
}

// A fact of the cause as a row of the panel.
function causeFacts(cause) {
  const f = cause.facts || {};
  const rows = [];
  if (f.port) rows.push(['Port', String(f.port)]);
  if (f.table) rows.push(['Table or file', f.table]);
  if (f.option) rows.push(['Option', f.option]);
  if (f.file) rows.push(['File', f.line ? f.file + ', line ' + f.line : f.file]);
  if (f.memory_bytes > 0) rows.push(['Memory the server may use', bytes(f.memory_bytes)]);
  if (f.buffer_pool_bytes > 0) rows.push(['Buffer pool asked for', bytes(f.buffer_pool_bytes)]);
  if (f.free_bytes >= 0 && cause.key === 'disk_full') rows.push(['Free disk', bytes(f.free_bytes)]);
  if (f.recovery_level) {
    rows.push(['Recovery mode', 'level ' + f.recovery_level + ' did not start either']);
  }
  for (const file of f.largest_files || []) {
    rows.push([file.removable ? 'Removable log' : 'Large file', file.path + ' (' + bytes(file.bytes) + ')']);
  }
  return rows;
}

async function runRemedy(name, facts) {
  const remedy = REMEDIES[name];
  $('confirm-remedy-h').textContent = 'Apply this remedy?';
  $('confirm-remedy-text').textContent = remedy.ask(facts);
  $('confirm-remedy-ok').textContent = remedy.button(facts);
  if (busy.on || !(await askConfirm($('confirm-remedy')))) return;
  const msg = $('cause-msg');
  const result = await runLong(msg, 'Applying the remedy…', () => remedy.run(facts));
  if (!result) return;
  // The failed start shown beside the buttons is over once a remedy worked.
  if (result.reply.success) clearMessage($('status-msg'));
  if (result.reply.success) showMessage(msg, 'ok', 'Done: the server is running.', null, result.ms);
  else showFailure(msg, 'start', result.reply, result.ms);
  // A level that did not start is not recovery mode: the message says so
  // first, and the panel offers the next level.
  if (name === 'recover' && !result.reply.success && !result.reply.starting) {
    const said = document.createTextNode('Recovery mode (level ' + nextRecoveryLevel(facts) + ') did not start. ');
    const at = msg.querySelector('.at');
    if (at) at.after(said);
    else msg.prepend(said);
  }
  msg.dataset.claims = 'running';
  state.formFilled = false;
  refreshAfterAction();
}

// Shows the cause of the last failed start (from "status") with its ways
// out, or hides the panel when there is none.
function fillCause(st) {
  const panel = $('cause-panel');
  const cause = st.cause;
  panel.hidden = !cause;
  // A failure told beside the panel is over once a server runs.
  if (!cause && st.running && $('cause-msg').classList.contains('error')) clearMessage($('cause-msg'));
  if (!cause) return;
  // A success of an earlier remedy says nothing of this failure.
  if ($('cause-msg').classList.contains('ok')) clearMessage($('cause-msg'));
  $('cause-sentence').textContent = causeSentence(cause);
  const facts = $('cause-facts');
  facts.textContent = '';
  for (const [name, value] of causeFacts(cause)) {
    const row = document.createElement('div');
    const dt = document.createElement('dt');
    const dd = document.createElement('dd');
    dt.textContent = name;
    dd.textContent = value;
    row.append(dt, dd);
    facts.appendChild(row);
  }
  facts.hidden = !facts.firstChild;
  const lines = $('cause-lines');
  lines.textContent = (cause.lines || []).join('\n');
  lines.hidden = !(cause.lines || []).length;
  const ways = $('cause-remedies');
  ways.textContent = '';
  for (const name of cause.remedies || []) {
    if (!REMEDIES[name]) continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = REMEDIES[name].button(cause.facts || {});
    button.dataset.action = '';
    button.setAttribute('data-admin', '');
    button.disabled = !state.admin || busy.on;
    button.addEventListener('click', () => runRemedy(name, cause.facts || {}));
    ways.appendChild(button);
  }
  $('cause-none').hidden = (cause.remedies || []).length > 0;
  // A misspelt option is mended in its file: no backup holds a better one.
  $('cause-none-backup').hidden = cause.key === 'bad_option';
  const f = cause.facts || {};
  $('cause-recovery-end').hidden = !(f.recovery_level && f.recovery_level >= f.recovery_level_max);
  $('cause-recovery-max').textContent = String(f.recovery_level_max || '');
}

// Recovery mode's banner: what the user can do now, and the way back.
// Shown only while a server runs in the mode: a level that did not start is
// told by the cause panel instead. No backup can be made meanwhile (see
// backups.js), and the Backups panel says why in place of its button.
function fillRecovery(st) {
  const level = st.recovery_level || 0;
  $('recovery-banner').hidden = level === 0 || !st.running;
  if (level) $('recovery-level').textContent = String(level);
  $('recovery-leave').disabled = !state.admin;
  $('dbb-now').hidden = level > 0;
  $('dbb-now-recovery').hidden = level === 0;
}

async function leaveRecovery() {
  if (busy.on || !(await askConfirm($('confirm-leave-recovery')))) return;
  const msg = $('cause-msg');
  const result = await runLong(msg, 'Starting the server normally…',
    () => callCgi('server-cgi', { act: 'leave_recovery' }, 'POST'));
  if (!result) return;
  if (result.reply.success) {
    // What was refused in recovery mode can be tried again now.
    if ($('settings-msg').classList.contains('error')) clearMessage($('settings-msg'));
    showMessage(msg, 'ok', 'Recovery mode is left: the server runs normally.', null, result.ms);
  }
  else showFailure(msg, 'start', result.reply, result.ms);
  msg.dataset.claims = 'running';
  refreshAfterAction();
}

// A line that "Comment out this line" changed, offered back while the
// server-cgi's record of it stands.
function fillCommentedOut(st) {
  const c = st.commented_out;
  $('commented-out').hidden = !c;
  if (!c) return;
  $('commented-out-text').textContent = 'Line ' + c.line + ' of ' + c.file + ' is commented out by a remedy.';
  $('commented-out-undo').disabled = !state.admin || busy.on;
}

async function undoCommentOut() {
  const c = state.server && state.server.commented_out;
  if (!c) return;
  $('confirm-remedy-h').textContent = 'Put the line back?';
  $('confirm-remedy-text').textContent = 'Put line ' + c.line + ' of ' + c.file + ' back as it was, without ' +
    'the “# ”? The server reads it at its next start, and does not start while it holds an option that the ' +
    'server does not know.';
  $('confirm-remedy-ok').textContent = 'Put the line back';
  if (busy.on || !(await askConfirm($('confirm-remedy')))) return;
  const msg = $('commented-out-msg');
  const result = await runLong(msg, 'Putting the line back…',
    () => callCgi('server-cgi', { act: 'undo_comment_out' }, 'POST'));
  if (!result) return;
  if (result.reply.success) {
    showMessage(msg, 'ok', 'The line is back as it was. The server reads it at its next start.', null, result.ms);
  } else showFailure(msg, 'undo_comment_out', result.reply, result.ms);
  refreshAfterAction();
}

function fillCauses(st) {
  fillCause(st);
  fillCommentedOut(st);
  fillRecovery(st);
}

// The banner's ways out lead to the Backups panel's export and restore,
// and the keyboard goes with them: to the export's database field, and to
// the newest backup's Restore button (the list when there is none).
function goToBackups(event, targetId, focusOn) {
  event.preventDefault();
  $(targetId).scrollIntoView({ block: 'start' });
  (focusOn() || $(targetId)).focus();
}

document.addEventListener('DOMContentLoaded', () => {
  $('recovery-leave').addEventListener('click', leaveRecovery);
  $('commented-out-undo').addEventListener('click', undoCommentOut);
  $('recovery-export').addEventListener('click', (e) => goToBackups(e, 'dbb-export-form', () => $('dbb-export-db')));
  $('recovery-restore').addEventListener('click',
    (e) => goToBackups(e, 'dbb-list', () => $('dbb-list').querySelector('tbody button')));
});

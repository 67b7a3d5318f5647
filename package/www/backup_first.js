'use strict';
// "Back up first" beside the actions that can lose data: the
// reinitialization, the upgrade and the restore of a database backup. The
// box is on by default while no verified backup is younger than a day. When
// it is on, the page starts a database backup, shows its progress in the
// action's message area, and runs the action only once that backup is
// verified; a backup that fails or is not verified stops there, with its
// reason, and the action is not run. The server's acts stay as they are:
// a tab closed while the backup runs leaves the backup to finish on its own
// and the action unrun, the safe side. Uses app.js's $, callCgi, sentenceFor
// and busy, and backups.js's DBB_PHASES, dbbLoad and bytes.

const BF_FRESH_S = 24 * 3600;
const BF_POLL_MS = 1500;
const BF_LIMIT_MS = 3 * 3600 * 1000;  // the page stops following a backup after three hours
const BF_BOXES = ['init-backup-first', 'upgrade-backup-first', 'dbb-restore-backup-first'];

// 1 when the status reply lists a verified backup that ended less than a
// day ago.
function hasFreshBackup(r) {
  const now = Date.now() / 1000;
  return r.backups.some((b) => b.verified && now - b.end < BF_FRESH_S);
}

// Puts the boxes to their default from a backups' status reply; a box the
// user changed since its dialog opened keeps the choice (the upgrade form's
// until an action ran). The backups panel calls it with every status it
// shows, the console's state's first of all, so a backup made meanwhile
// turns the boxes off.
function applyBackupFirstDefaults(r) {
  const on = !(r.success && hasFreshBackup(r));
  for (const id of BF_BOXES) {
    const box = $(id);
    if (box && !box.dataset.touched) box.checked = on;
  }
}

async function setBackupFirstDefaults() {
  applyBackupFirstDefaults(await callCgi('server-cgi', { act: 'db_backup_status' }, 'GET'));
}

// Before a dialog opens: its box back to the default.
async function resetBackupFirst(id) {
  delete $(id).dataset.touched;
  await setBackupFirstDefaults();
}

function backupProgressText(r) {
  const phase = (typeof DBB_PHASES !== 'undefined' && DBB_PHASES[r.phase]) || 'Starting the backup';
  let text = 'Backing up first: ' + phase.toLowerCase();
  if (r.phase === 'copying' && r.bytes_total > 0) {
    text += ', ' + Math.min(100, Math.round((100 * r.bytes_done) / r.bytes_total)) + '%';
  }
  return text + '…';
}

// Makes a backup and waits until it has ended. Resolves to { success: true,
// name } for a verified backup, else to a failed reply whose failure text
// says why and that `action` was not run.
async function backupFirst(say, action) {
  const notRun = ' ' + action + ' was not run.';
  const fail = (text) => ({ success: false, failure: text + notRun });
  say('Backing up first…');
  const before = await callCgi('server-cgi', { act: 'db_backup_status' }, 'GET');
  if (!before.success) return fail(before.failure || sentenceFor('db_backup_status', before));
  const mark = JSON.stringify(before.last);
  const started = await callCgi('server-cgi', { act: 'db_backup' }, 'POST');
  // A backup that runs already (the daily one) will do: it is followed.
  if (!started.success && !(started.error_code === 5430 && before.running)) {
    return fail('The backup could not be started: ' + (started.failure || sentenceFor('db_backup', started)));
  }
  if (typeof dbbLoad === 'function') dbbLoad();
  const start = performance.now();
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, BF_POLL_MS));
    const r = await callCgi('server-cgi', { act: 'db_backup_status' }, 'GET');
    if (!r.success) return fail(r.failure || sentenceFor('db_backup_status', r));
    if (!r.running && JSON.stringify(r.last) !== mark) {
      const last = r.last;
      if (last.outcome === 'verified') return { success: true, name: last.name };
      const words = { not_verified: 'was made but not verified', failed: 'failed', interrupted: 'was cut off' };
      return fail('The backup ' + (words[last.outcome] || last.outcome) + (last.reason ? ': ' + last.reason : '') + '.');
    }
    if (!r.running) return fail('The backup ended without an outcome.');
    if (performance.now() - start > BF_LIMIT_MS) return fail('The backup still runs after three hours.');
    say(backupProgressText(r));
  }
}

// The work of an action for runLong, behind a verified backup when the box
// is on: { text, work }. The box is read now, when the action is asked for.
function behindBackup(boxId, action, working, fnAction) {
  const box = $(boxId);
  const first = box.checked;
  return {
    text: first ? 'Backing up first…' : working,
    work: async (say) => {
      if (first) {
        const b = await backupFirst(say, action);
        if (!b.success) return b;
        // A verified backup younger than a day now: every box defaults to off.
        delete box.dataset.touched;
        await setBackupFirstDefaults();
        say(working);
      }
      return fnAction(say);
    },
  };
}

document.addEventListener('DOMContentLoaded', () => {
  for (const id of BF_BOXES) {
    const box = $(id);
    if (box) box.addEventListener('change', () => { box.dataset.touched = '1'; });
  }
});

'use strict';
// The "Restore to a point in time" card of the settings page: the range the
// archived binary logs make recoverable, each gap in it named, the binary
// log's disk use beside the disk figure; the choice of a time (local time,
// its zone shown) or of a statement from the log; the prediction of how long
// the preview takes; the preview's progress (kept across reloads: it is read
// from the server), its table of rows now against rows at the point, and
// Confirm restore (asked first: the data in place is kept) or Discard. Uses
// the helpers of app.js ($, callCgi, runLong, showMessage, clearMessage,
// showFailure, sentenceFor, replyKey, askConfirm, refreshAfterAction, nowShows,
// formatTime, two, bytes, duration, cell, busy, state); app.js shows the
// card from the console's state (pitrShow).

// A running preview's progress is read this often; otherwise the card is
// read with the console's state (app.js's refresh).
const PITR_POLL_RUNNING_MS = 1500;
// The prediction waits for the choice to rest this long before it asks.
const PITR_PREDICT_DELAY_MS = 400;
// The page runs the binary log's archiver at most this often while it is
// open (the first time a minute after it loaded: the page loads in one
// request), as the package's cron entry does, so that a machine without it
// (the demo) still archives; not when the archiver ran this recently.
const PITR_ARCHIVE_MS = 60 * 1000;
const PITR_ARCHIVE_QUIET_S = 90;
const PITR_RUNNING = ['preparing', 'replaying', 'checking', 'confirming'];
// A table's rows now that the live server could not count.
const PITR_NOT_COUNTED = -2;
const PITR_PHASES = {
  preparing: 'Copying the backup before the point',
  replaying: 'Replaying the binary logs up to the point',
  checking: 'Counting the rows of the preview',
  confirming: 'Putting the preview in place of the data',
};
const pitr = { timer: null, predictTimer: null, predictAsked: 0, reply: null, statements: [], resultOf: '',
  archivedAt: Date.now() };

// A time of the log for a person, from seconds since 1970, to the second,
// in the browser's local time (whose zone the card names).
function pitrTime(s) {
  return formatTime(s);
}

// The browser's zone, as the card names it beside the time: "UTC+01:00
// (Europe/Berlin)".
function pitrZone() {
  const offset = -new Date().getTimezoneOffset();
  const sign = offset < 0 ? '−' : '+';
  const text = 'UTC' + sign + two(Math.floor(Math.abs(offset) / 60)) + ':' + two(Math.abs(offset) % 60);
  let name = '';
  try {
    name = Intl.DateTimeFormat().resolvedOptions().timeZone || '';
  } catch (e) {
    name = '';
  }
  return name ? text + ' (' + name + ')' : text;
}

function pitrRangeText(r) {
  return 'from ' + pitrTime(r.from) + ' to ' + pitrTime(r.to);
}

// What the point is, for "as they were ...": "at T", or "just before the
// DROP TABLE of shop.orders at T" (p: the preview's state).
function pitrPointText(p) {
  if (!p.kind) return 'at ' + pitrTime(p.time);
  return 'just before the ' + p.kind + (p.table ? ' of ' + p.table : '') + (p.time > 0 ? ' at ' + pitrTime(p.time) : '');
}

// The same for "the preview ...": "to T", or "to just before the ...".
function pitrToText(p) {
  return p.kind ? 'to ' + pitrPointText(p) : 'to ' + pitrTime(p.time);
}

// The gap in words: the stretch of time, and why it cannot be recovered in
// the library's own sentence, which names the log. A restore breaks the
// history: nothing before it leads to the data after it.
function pitrGapText(g) {
  const when = g.kind === 'restored' && g.from > 0 ? 'before ' + pitrTime(g.from)
    : g.from > 0 && g.to > 0 ? 'from ' + pitrTime(g.from) + ' to ' + pitrTime(g.to)
      : g.from > 0 ? 'after ' + pitrTime(g.from) : g.to > 0 ? 'before ' + pitrTime(g.to) : 'at some time';
  return 'Not recoverable ' + when + ': ' + g.words.replace(/\.$/, '') + '.';
}

// The range, each gap, the archiver's last run, and the binary log's disk
// use in the status beside the free disk.
function pitrFillRange(r) {
  const range = $('pitr-range');
  if (!r.logging) {
    range.textContent = 'The server keeps no binary log, so no point in time can be recovered.';
  } else if (!r.recoverable) {
    // Without a verified backup the way there is to make one (backups.js
    // knows).
    // After a restore, the backups before it lead to the old data, not to
    // the data in place: only a backup made after it starts a new range.
    const noBackup = typeof dbb === 'object' && dbb.reply && !dbb.reply.newest_verified;
    const restored = r.gaps.some((g) => g.kind === 'restored');
    range.textContent = 'Nothing is recoverable yet: a point in time is brought back from a verified backup made ' +
      'while the server keeps its binary log, with the logs archived since it.' +
      (noBackup ? ' Make a backup in the Database backups card.'
        : restored ? ' A restore replaced the data since the last backup: make a backup in the Database backups ' +
          'card to recover to points after it.' : '');
  } else {
    range.textContent = 'Recoverable to any second ' + pitrRangeText(r) + '.';
  }
  const gaps = $('pitr-gaps');
  gaps.textContent = '';
  for (const g of r.gaps) {
    const li = document.createElement('li');
    li.textContent = pitrGapText(g);
    gaps.appendChild(li);
  }
  gaps.hidden = !r.gaps.length;
  const archive = $('pitr-archive');
  archive.className = r.archive_reason ? 'message error' : 'hint';
  archive.textContent = r.archive_reason ? 'The last archiving of the binary log failed: ' + r.archive_reason
    : r.last_archive ? 'The binary log is archived every minute; last at ' + pitrTime(r.last_archive) + '.'
      : r.logging ? 'The binary log has not been archived yet.' : '';
  $('pitr-zone').textContent = 'Local time, ' + pitrZone() + '.' + (r.recoverable ? ' Recoverable ' +
    pitrRangeText(r) + '.' : '');
  $('st-binlog-row').hidden = false;
  const figure = $('st-binlog');
  figure.textContent = r.logging ? bytes(r.binlog_bytes) + ' + ' + bytes(r.archive_bytes) + ' archived' : 'Not kept';
  if (r.logging) {
    const detail = document.createElement('span');
    detail.className = 'pitr-binlog-detail';
    detail.textContent = ' (the server closes a log at ' + bytes(r.max_log_bytes) + ' and removes it after ' +
      duration(r.expire_seconds) + '; ' + r.archived + (r.archived === 1 ? ' log' : ' logs') + ' archived)';
    figure.appendChild(detail);
  }
  // The day's field stays within the range, and starts at its end.
  if (r.recoverable) {
    $('pitr-date').min = pitrTime(r.from).slice(0, 10);
    $('pitr-date').max = pitrTime(r.to).slice(0, 10);
    if (!$('pitr-date').value) {
      $('pitr-date').value = pitrTime(r.to).slice(0, 10);
      $('pitr-time').value = pitrTime(r.to).slice(11, 19);
    }
  }
}

function pitrRunning(p) {
  return PITR_RUNNING.includes(p.phase);
}

// A preview that is ready and still there to be confirmed.
function pitrReady(p) {
  return p.phase === 'ready' && !!p.kept;
}

// The card's buttons: a preview only within a range and while none runs;
// the confirmation and Discard with a ready preview.
function pitrSyncButtons() {
  const r = pitr.reply;
  if (!r || !r.success) return;
  const off = busy.on || !state.admin;
  $('pitr-preview').disabled = off || !r.recoverable || pitrRunning(r.preview);
  $('pitr-confirm').disabled = off || !pitrReady(r.preview);
  $('pitr-discard').disabled = off || !pitrReady(r.preview);
}

// How the last preview or restore ended, as long as the state says so.
function pitrEndedText(p) {
  const texts = {
    failed: 'The preview ' + pitrToText(p) + ' failed: ' + p.reason + ' The running server was not touched.',
    interrupted: 'The preview or restore ' + pitrToText(p) + ' was cut off: ' + p.reason + '. A preview never ' +
      'reaches the running server, and a swap cut off is completed or undone before the server starts again; make ' +
      'the preview again.',
    confirmed: 'On ' + pitrTime(p.end) + ' the databases were restored to how they were ' + pitrPointText(p) +
      '. The data in place before is kept as ' + p.old_name + ' until you remove it.',
    discarded: 'The preview ' + pitrToText(p) + ' was discarded; nothing was changed.',
    ready: 'The preview ' + pitrToText(p) + ' is no longer there (its folder was removed); make it again.',
  };
  return pitrReady(p) ? '' : texts[p.phase] || '';
}

// The preview: its progress while it runs, its result once ready, how it
// ended otherwise. A preview started here that has just ended says so in
// the card's message too.
function pitrFillPreview(r) {
  const p = r.preview;
  const running = pitrRunning(p);
  $('pitr-progress-wrap').hidden = !running;
  if (running) {
    $('pitr-phase').textContent = (PITR_PHASES[p.phase] || 'Working on the preview') + '…';
    const bar = $('pitr-progress');
    if (p.phase === 'replaying' && p.bytes_total > 0) {
      bar.value = Math.min(100, Math.round((100 * p.bytes_done) / p.bytes_total));
    } else {
      bar.removeAttribute('value');
    }
    const left = p.phase === 'replaying' && p.replay_rate > 0 && p.bytes_total > p.bytes_done
      ? ', ' + pitrAbout((p.bytes_total - p.bytes_done) / p.replay_rate) + ' of replay left' : '';
    $('pitr-progress-text').textContent = 'The preview ' + pitrToText(p) + ': ' + (p.phase === 'replaying'
      ? bytes(p.bytes_done) + ' of ' + bytes(p.bytes_total) + ' of log replayed, ' : '') + duration(p.elapsed) +
      ' so far' + left + '.';
  }
  const ended = pitrEndedText(p);
  $('pitr-state').hidden = !ended;
  $('pitr-state').textContent = ended;
  $('pitr-result').hidden = !pitrReady(p);
  if (pitrReady(p)) pitrLoadResult(p);
  else pitr.resultOf = '';
  const msg = $('pitr-msg');
  if (msg.dataset.follows === 'preview' && !running) {
    delete msg.dataset.follows;
    if (pitrReady(p)) showMessage(msg, 'ok', 'The preview ' + pitrToText(p) + ' is ready: its tables are ' +
      'below. Nothing has changed on the running server.');
    else showMessage(msg, 'error', ended || 'The preview ended.');
    if (typeof loadEvents === 'function') loadEvents();
  }
  pitrSyncButtons();
}

// Shows the card from a reply of "pitr_range" (the console's member, or
// the act's own reply; unchanged: the card shows it already), and follows a
// running preview more closely than the console's refresh does.
function pitrShow(r, unchanged) {
  clearTimeout(pitr.timer);
  if (!unchanged) {
    nowShows('pitr', r);
    if (r.success) {
      pitr.reply = r;
      pitrFillRange(r);
      pitrFillPreview(r);
    } else {
      $('pitr-range').textContent = sentenceFor('pitr_range', r);
    }
  }
  if (r.success && pitrRunning(r.preview)) pitr.timer = setTimeout(pitrLoad, PITR_POLL_RUNNING_MS);
  if (r.success && r.logging) pitrArchive(r);
}

// The archiver's run from the page (at most every PITR_ARCHIVE_MS, and
// only when no scheduler has run it lately); the card is read again when it
// archived a log. A failure is the range's to tell (its archive_reason).
async function pitrArchive(r) {
  if (Date.now() - pitr.archivedAt < PITR_ARCHIVE_MS || Date.now() / 1000 - r.last_archive < PITR_ARCHIVE_QUIET_S) {
    return;
  }
  pitr.archivedAt = Date.now();
  const c = await callCgi('server-cgi', { act: 'pitr_archive' }, 'POST');
  if (c.success && c.archived.length) pitrLoad();
}

async function pitrLoad() {
  clearTimeout(pitr.timer);
  const r = await callCgi('server-cgi', { act: 'pitr_range' }, 'GET');
  if (!r.success && (r.error_code === 5053 || r.error_code === 5000)) return;
  pitrShow(r, showsAlready('pitr', r));
}

// A length of time foretold, for a person: "less than a minute", "about 3
// minutes", "about 1.5 hours".
function pitrAbout(s) {
  if (s < 60) return 'less than a minute';
  if (s < 90) return 'about a minute';
  if (s < 5400) return 'about ' + Math.round(s / 60) + ' minutes';
  return 'about ' + (s / 3600).toFixed(1) + ' hours';
}

// --- the point chosen ---------------------------------------------------------

function pitrByStatement() {
  return $('pitr-by-statement').checked;
}

function pitrFieldError(id, text) {
  const error = $(id);
  error.textContent = text || '';
  error.hidden = !text;
}

// The time typed, as seconds since 1970 in the browser's local time; null
// when the fields do not hold a whole day and time.
function pitrTypedTime() {
  const d = /^(\d{4})-(\d\d)-(\d\d)$/.exec($('pitr-date').value);
  const t = /^(\d\d):(\d\d)(?::(\d\d))?$/.exec($('pitr-time').value);
  if (!d || !t) return null;
  const when = new Date(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2]), Number(t[3] || 0));
  return Math.floor(when.getTime() / 1000);
}

// The gap the time falls in (one whose end is not known reaches on), or
// undefined.
function pitrGapAt(t, r) {
  return r.gaps.find((g) => g.from > 0 && t >= g.from && (g.to === 0 || t <= g.to));
}

// Why the time cannot be recovered, in words with the range and the gap
// it falls in; '' when it can.
function pitrTimeRefusal(t, r) {
  const g = pitrGapAt(t, r);
  const gap = g ? ' ' + pitrGapText(g) : '';
  if (!r.recoverable) return 'Nothing is recoverable yet.' + gap;
  if (t < r.from || t > r.to) {
    return pitrTime(t) + ' is outside the recoverable range, which is ' + pitrRangeText(r) + '.' + gap;
  }
  return '';
}

// The point as the acts take it ({ time } or { position }), or null with
// the reason shown beside its field (quiet: only a reason the choice made
// so far already shows, for the prediction while the user types).
function pitrPoint(quiet) {
  const r = pitr.reply;
  if (pitrByStatement()) {
    const chosen = document.querySelector('input[name="pitr-statement"]:checked');
    if (!quiet) pitrFieldError('pitr-statement-error', chosen ? '' : 'Choose a statement from the list.');
    return chosen ? { position: chosen.value } : null;
  }
  const t = pitrTypedTime();
  if (t === null && quiet) return null;
  const refusal = t === null ? 'Type a day and a time, to the second.' : r && r.success ? pitrTimeRefusal(t, r) : '';
  pitrFieldError('pitr-time-error', refusal);
  for (const id of ['pitr-date', 'pitr-time']) {
    if (refusal) $(id).setAttribute('aria-invalid', 'true');
    else $(id).removeAttribute('aria-invalid');
  }
  return refusal ? null : { time: String(t) };
}

// Asks how long a preview to the point chosen takes, once the choice has
// rested; the answer of an older choice is dropped.
function pitrPredictSoon() {
  clearTimeout(pitr.predictTimer);
  pitr.predictTimer = setTimeout(pitrPredict, PITR_PREDICT_DELAY_MS);
}

async function pitrPredict() {
  const out = $('pitr-prediction');
  const point = pitrPoint(true);
  if (!point) {
    out.textContent = '';
    return;
  }
  const asked = ++pitr.predictAsked;
  const r = await callCgi('server-cgi', Object.assign({ act: 'pitr_predict' }, point), 'GET');
  if (asked !== pitr.predictAsked) return;
  if (!r.success) {
    out.textContent = pitrRefusalText('pitr_predict', r);
    return;
  }
  const from = 'from the backup of ' + pitrTime(r.backup_end) + ' (' + bytes(r.backup_bytes) + ' to copy), with ' +
    bytes(r.replay_bytes) + ' of binary log to replay';
  out.textContent = r.seconds >= 0
    ? 'The preview takes ' + pitrAbout(r.seconds) + ': ' + from + (r.replay_rate > 0 ? ', replayed here at ' +
      bytes(r.replay_rate) + ' a second.' : '.')
    : 'The preview starts ' + from + '. How fast this appliance replays is measured by its first preview, so no ' +
      'time can be foretold yet.';
}

// A refusal's sentence; a point outside the range names the range.
function pitrRefusalText(act, r) {
  const key = replyKey(r);
  if (key === 'PITR_OUT_OF_RANGE') {
    const gap = r.gap ? ' ' + pitrGapText(r.gap) : '';
    return (r.to > 0 ? 'That point is outside the recoverable range, which is ' + pitrRangeText(r) + '.'
      : 'That point cannot be recovered: nothing is recoverable yet.') + gap;
  }
  const text = sentenceFor(act, r);
  return r.reason ? text + ' Why: ' + r.reason : text;
}

// Shows the choice's own fields (a time, or the list of statements).
function pitrSyncChoice() {
  const byStatement = pitrByStatement();
  $('pitr-time-fields').hidden = byStatement;
  $('pitr-statement-fields').hidden = !byStatement;
  pitrFieldError('pitr-time-error', '');
  pitrFieldError('pitr-statement-error', '');
  if (byStatement) pitrLoadStatements();
  pitrPredictSoon();
}

// The statements of the log that change tables, newest first, each a
// choice of its own named by its time, kind and table.
async function pitrLoadStatements() {
  const note = $('pitr-statements-state');
  note.textContent = 'Reading the binary log…';
  const r = await callCgi('server-cgi', { act: 'pitr_statements' }, 'GET');
  const body = $('pitr-statements').querySelector('tbody');
  const was = document.querySelector('input[name="pitr-statement"]:checked');
  const chosen = was ? was.value : '';
  body.textContent = '';
  $('pitr-statements').hidden = !(r.success && r.statements.length);
  if (!r.success) {
    note.textContent = pitrRefusalText('pitr_statements', r);
    return;
  }
  pitr.statements = r.statements;
  r.statements.forEach((s, i) => {
    const row = document.createElement('tr');
    const radio = document.createElement('input');
    const table = s.table ? s.database + '.' + s.table : s.database;
    radio.type = 'radio';
    radio.name = 'pitr-statement';
    radio.id = 'pitr-statement-' + i;
    radio.value = s.position;
    radio.checked = s.position === chosen;
    radio.setAttribute('aria-label', s.kind + ' ' + table + ' at ' + pitrTime(s.time));
    radio.addEventListener('change', () => {
      pitrFieldError('pitr-statement-error', '');
      pitrPredictSoon();
    });
    cell(row, radio, 'Choose');
    cell(row, pitrTime(s.time), 'Time');
    const kind = cell(row, s.kind + (s.kind === 'DELETE' ? ' of ' + s.rows + ' rows' : ''), 'Statement');
    if (s.text) kind.title = s.text;
    cell(row, table, 'Table');
    body.appendChild(row);
  });
  note.textContent = r.statements.length
    ? 'The statements that change or drop tables within the recoverable range, newest first' + (r.more
      ? ' (the newest ' + r.statements.length + ' of them: the range holds more)' : '') + '; the restore stops just ' +
      'before the one you choose.'
    : pitr.reply && pitr.reply.success && !pitr.reply.recoverable
      ? 'Nothing is recoverable now, so the binary log holds no statement to undo.'
      : 'The binary log holds no statement that drops or changes a table within the recoverable range.';
}

// --- the preview, its result, the restore -----------------------------------------

async function pitrStartPreview(event) {
  event.preventDefault();
  if (busy.on) return;
  const point = pitrPoint();
  if (!point) {
    $(pitrByStatement() ? 'pitr-statements' : 'pitr-date').focus();
    return;
  }
  const msg = $('pitr-msg');
  const r = await callCgi('server-cgi', Object.assign({ act: 'pitr_preview' }, point), 'POST');
  if (!r.success) {
    const key = replyKey(r);
    if (key === 'PITR_OUT_OF_RANGE' && !pitrByStatement()) {
      clearMessage(msg);
      pitrFieldError('pitr-time-error', pitrRefusalText('pitr_preview', r));
      $('pitr-date').focus();
    } else {
      showMessage(msg, 'error', pitrRefusalText('pitr_preview', r), r.error_code);
    }
    return;
  }
  showMessage(msg, 'working', 'The preview runs on a private server; its progress shows above.');
  msg.dataset.follows = 'preview';
  pitrLoad();
}

// The preview's tables, read once for each preview that is ready.
async function pitrLoadResult(p) {
  const of = String(p.start);
  if (pitr.resultOf === of) return;
  pitr.resultOf = of;
  $('pitr-result-point').textContent = pitrToText(p);
  $('pitr-result-from').textContent = 'Made from the backup of ' + pitrTime(p.backup_end) + ' with the binary logs ' +
    'replayed up to the point. Nothing has changed on the running server yet.';
  const r = await callCgi('server-cgi', { act: 'pitr_result' }, 'GET');
  const body = $('pitr-tables').querySelector('tbody');
  body.textContent = '';
  if (!r.success) {
    pitr.resultOf = '';
    showFailure($('pitr-msg'), 'pitr_result', r);
    return;
  }
  // The tables the restore changes are listed; those it leaves as they are
  // only named, folded away.
  // The server's own schema (its statistics change with any table) after
  // the users' tables.
  const own = (t) => (t.name.startsWith('mysql.') ? 1 : 0);
  const changed = r.tables.filter((t) => t.rows_now !== t.rows_then).sort((a, b) => own(a) - own(b));
  const same = r.tables.filter((t) => t.rows_now === t.rows_then);
  for (const t of changed) {
    const row = document.createElement('tr');
    cell(row, t.name, 'Table');
    cell(row, t.rows_now >= 0 ? String(t.rows_now) : t.rows_now === PITR_NOT_COUNTED ? 'not counted'
      : 'no such table', 'Rows now');
    cell(row, t.rows_then >= 0 ? String(t.rows_then) : 'no such table', 'Rows at the point');
    cell(row, pitrChange(t), 'Change');
    body.appendChild(row);
  }
  if (!changed.length) {
    const row = document.createElement('tr');
    cell(row, 'No table has other rows at that point than now.', 'Table').colSpan = 4;
    body.appendChild(row);
  }
  $('pitr-unchanged').hidden = !same.length;
  $('pitr-unchanged-summary').textContent = same.length + (same.length === 1 ? ' table has' : ' tables have') +
    ' the same number of rows now and at the point';
  $('pitr-unchanged-list').textContent = same.map((t) => t.name + ' (' + t.rows_now + ')').join(', ') + '.';
}

// What the restore does to a table whose rows differ, against now.
function pitrChange(t) {
  if (t.rows_now === PITR_NOT_COUNTED) {
    return t.rows_then >= 0 ? 'has ' + t.rows_then + (t.rows_then === 1 ? ' row' : ' rows') + ' after the restore; ' +
      'how many it has now could not be read' : 'goes, if it is there now: it did not exist then';
  }
  if (t.rows_now < 0) return 'comes back';
  if (t.rows_then < 0) return 'goes: it did not exist then';
  const d = t.rows_then - t.rows_now;
  const n = Math.abs(d);
  return n + (n === 1 ? ' row ' : ' rows ') + (d > 0 ? 'more' : 'fewer');
}

async function pitrConfirm() {
  const r = pitr.reply;
  if (busy.on || !r || !pitrReady(r.preview)) return;
  $('confirm-pitr-point').textContent = pitrPointText(r.preview);
  if (!(await askConfirm($('confirm-pitr')))) return;
  const msg = $('pitr-msg');
  const done = await runLong(msg, 'Restoring the databases ' + pitrToText(r.preview) + '; the server restarts…',
    () => callCgi('server-cgi', { act: 'pitr_confirm', start: String(r.preview.start) }, 'POST'));
  if (!done) return;
  // The card's line of the state says to which point and where the data
  // replaced is kept; the message says how it went.
  if (done.reply.success) showMessage(msg, 'ok', 'The restore is done: the server runs on the restored data.', null,
    done.ms);
  else showMessage(msg, 'error', pitrRefusalText('pitr_confirm', done.reply), done.reply.error_code, done.ms);
  // The range starts anew after a restore: the point chosen is gone with it.
  $('pitr-prediction').textContent = '';
  if (pitrByStatement()) pitrLoadStatements();
  refreshAfterAction();
}

async function pitrDiscard() {
  const r = pitr.reply;
  if (busy.on || !r) return;
  const msg = $('pitr-msg');
  const reply = await callCgi('server-cgi', { act: 'pitr_discard' }, 'POST');
  if (reply.success) showMessage(msg, 'ok', 'The preview ' + pitrToText(r.preview) + ' was discarded; nothing ' +
    'was changed.');
  else showFailure(msg, 'pitr_discard', reply);
  loadConsole();
}

document.addEventListener('DOMContentLoaded', () => {
  $('pitr-form').addEventListener('submit', pitrStartPreview);
  for (const id of ['pitr-by-time', 'pitr-by-statement']) $(id).addEventListener('change', pitrSyncChoice);
  for (const id of ['pitr-date', 'pitr-time']) $(id).addEventListener('input', pitrPredictSoon);
  $('pitr-confirm').addEventListener('click', pitrConfirm);
  $('pitr-discard').addEventListener('click', pitrDiscard);
  $('pitr-statements-refresh').addEventListener('click', pitrLoadStatements);
});

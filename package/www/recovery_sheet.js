'use strict';
// The recovery sheet of the copies off the box: the key of the copies, the
// targets and what to do on a new box, as a page the owner prints or saves
// (offbox.css lays it out for paper). server-cgi gives the key only until
// the sheet is marked saved ("I have saved it"), which this page asks
// first; then the key leaves the page too.

const $ = (id) => document.getElementById(id);
const KINDS = { folder: 'A folder', sftp: 'An SFTP server', s3: 'S3 storage' };

// server-cgi's reply to a POST (the sheet's acts are POSTs: the reply holds
// the key), or { success: false, failure } without a usable reply.
async function post(act) {
  let response;
  try {
    response = await fetch('cgi-bin/server-cgi', { method: 'POST', credentials: 'same-origin', cache: 'no-store',
      body: new URLSearchParams({ act }) });
  } catch (e) {
    return { success: false, failure: 'The web server could not be reached. Check that it runs.' };
  }
  if (!response.ok) return { success: false, failure: 'The web server answered with an error (HTTP ' +
    response.status + ').' };
  try {
    return await response.json();
  } catch (e) {
    return { success: false, failure: 'The reply of the web server could not be read.' };
  }
}

// What a failed reply means here, by its key (replies.js).
const SHEET_SENTENCES = {
  NOT_ADMIN: 'Only an administrator may see the recovery sheet. Log in with an administrator account.',
  OFFBOX_NO_KEY: 'This box has no key yet: it is made when the first target of the copies is set.',
  OFFBOX_SHEET_SAVED: 'The recovery sheet was marked saved, so its key is not shown again. Keep the sheet you saved.',
  RECOVERY_MODE: 'The server is in recovery mode: nothing can be changed until you leave it.',
};

function failureText(r) {
  if (r.failure) return r.failure;
  return (SHEET_SENTENCES[replyKey(r)] || 'The recovery sheet could not be read.') + ' (error ' + r.error_code + ')';
}

function say(kind, text) {
  const msg = $('sheet-msg');
  msg.className = 'message ' + kind;
  msg.textContent = text;
}

function two(n) {
  return String(n).padStart(2, '0');
}

function formatTime(seconds) {
  const d = new Date(seconds * 1000);
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' +
    two(d.getMinutes());
}

function fill(r) {
  $('sheet-key').textContent = r.key;
  $('sheet-made').textContent = r.made ? formatTime(r.made) : '–';
  $('sheet-box').textContent = window.location.host;
  const list = $('sheet-targets');
  list.textContent = '';
  for (const t of r.targets) {
    const li = document.createElement('li');
    li.textContent = KINDS[t.kind] + ': ' + t.address + (t.port ? ' (port ' + t.port + ')' : '');
    list.appendChild(li);
  }
  $('sheet').hidden = false;
}

async function markSaved() {
  const dialog = $('sheet-saved-confirm');
  dialog.returnValue = 'cancel';
  const confirmed = await new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
  });
  if (!confirmed) return;
  const r = await post('offbox_sheet_saved');
  if (!r.success) {
    say('error', failureText(r));
    $('sheet-msg').focus();
    return;
  }
  // The key goes from the page as well: nothing shows it any more.
  $('sheet-key').textContent = '';
  $('sheet').hidden = true;
  say('ok', 'The recovery sheet is marked saved: its key is not shown again. Keep the sheet you printed or saved ' +
    'safe, apart from this box.');
  const back = document.createElement('a');
  back.href = 'index.html#ob-section';
  back.textContent = ' Back to the console';
  $('sheet-msg').appendChild(back);
  $('sheet-msg').focus();
}

async function start() {
  $('sheet-print').addEventListener('click', () => window.print());
  $('sheet-saved').addEventListener('click', markSaved);
  const r = await post('offbox_sheet');
  if (r.error_code === 5000) {
    window.location.replace('login.html?back=' + encodeURIComponent('index.html#ob-section'));
    return;
  }
  if (r.success) fill(r);
  else say('error', failureText(r));
  document.body.setAttribute('data-ready', 'true');
}

start();

// The settings page's share of maintenance that cannot lose the database:
// root's new password in the reset and reinitialization dialogs, and the
// data folders that a restore or an upgrade's roll-back replaced and keeps, each with a
// Remove button, asked first. Uses app.js's callCgi, showMessage,
// showFailure, askDelete, refreshAfterAction, nowShows, bytes, busy and $.
'use strict';

// The request of a reset or reinitialization: the act, and the new password
// when one was typed. The field is emptied at once: the password stays in
// the page no longer than the request needs it.
function newPasswordParams(act, input) {
  const params = { act };
  if (input.value !== '') params.new_password = input.value;
  input.value = '';
  return params;
}

// What root's password is now, as the reply says: the one chosen, or the
// package's initial password (the reply never carries a password).
function rootPasswordSentence(reply) {
  if (reply.root_password === 'chosen') return "Root's password is now the one you typed.";
  return "Root's password is now the package's initial password, set when the package was built.";
}

// A kept folder's time for a person, from its name
// "mysql.replaced-YYYYMMDD-HHMMSS[-N]".
function replacedTime(name) {
  const m = /^mysql\.replaced-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)/.exec(name);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}` : name;
}

function showReplacedData(names, sizes) {
  const list = $('replaced-data-list');
  list.textContent = '';
  names.forEach((name, i) => {
    const item = document.createElement('li');
    item.className = 'replaced-item';
    const text = document.createElement('span');
    const size = sizes && sizes[i] >= 0 ? ` (${bytes(sizes[i])})` : '';
    text.textContent = `Replaced ${replacedTime(name)}, kept as ${name}${size}`;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'danger';
    remove.textContent = 'Remove';
    remove.setAttribute('aria-label', `Remove the data replaced ${replacedTime(name)}`);
    remove.addEventListener('click', () => removeReplacedData(name, sizes ? sizes[i] : -1));
    item.append(text, ' ', remove);
    list.appendChild(item);
  });
  $('replaced-data').hidden = names.length === 0;
}

// Shows a listing of the kept folders; a failed one leaves the list as it
// is.
function showReplacedReply(reply) {
  nowShows('replaced_data', reply);
  if (reply.success) showReplacedData(reply.replaced_data || [], reply.replaced_bytes);
}

// Lists the kept folders (administrators only: the act needs one).
// Resolves to the reply.
async function loadReplacedData() {
  const reply = await callCgi('settings-cgi', { act: 'replaced_data' }, 'POST');
  showReplacedReply(reply);
  return reply;
}

async function removeReplacedData(name, size) {
  if (busy.on) return;
  const what = `The database as it was before it was replaced ${replacedTime(name)}` +
    (size >= 0 ? ` (${bytes(size)})` : '') + ' is deleted for good.';
  if (!(await askDelete('Remove the replaced data?', [what, 'The database the server runs on now is not touched.'],
    'Remove the data'))) return;
  const msg = $('maint-msg');
  const reply = await callCgi('settings-cgi', { act: 'replaced_data', remove: name }, 'POST');
  if (reply.success) {
    showMessage(msg, 'ok', `The data replaced ${replacedTime(name)} is removed.`, null, undefined);
    showReplacedReply(reply);
  } else {
    showFailure(msg, 'replaced_data', reply, undefined);
    loadReplacedData();
  }
  refreshAfterAction();
}

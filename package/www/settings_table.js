// The settings of the library's table that the page has no field of its
// own for ("Run the database server", "Port" and "Allow connections from
// other computers" are its own): "get" with table 1 lists every public row
// with its kind, bounds, default and value, and a field is laid out for each
// other row, checked against the row's bounds as the endpoint checks it and
// sent with "set" under the row's name. A new row needs only its sentence
// here (and the sentence of its bad value in SENTENCES of app.js).
'use strict';

const TABLE_OWN_FIELDS = ['enable', 'port', 'remote_access'];

// Each row's label.
const TABLE_SENTENCES = {
  max_connections: 'Most connections at once',
};

// The field of a row: made once, then kept (a value being typed is not
// overwritten while the form is filled).
function tableField(row) {
  const id = 'setting-' + row.name;
  if ($(id)) return $(id);
  const box = document.createElement('div');
  box.className = row.kind === 'flag' ? 'check' : 'field';
  const input = document.createElement('input');
  input.id = id;
  input.name = row.name;
  input.dataset.admin = '';
  input.disabled = !state.admin;
  const label = document.createElement('label');
  label.htmlFor = id;
  label.textContent = TABLE_SENTENCES[row.name] || row.name;
  if (row.kind === 'flag') {
    input.type = 'checkbox';
    box.append(input, label);
  } else {
    input.type = 'text';
    input.inputMode = 'numeric';
    input.autocomplete = 'off';
    const hint = document.createElement('p');
    hint.id = id + '-hint';
    hint.className = 'hint';
    hint.textContent = 'A whole number from ' + row.min + ' to ' + row.max + '; the default is ' + row.default + '.' +
      (row.restart ? ' The server takes it when it restarts.' : '');
    const error = document.createElement('p');
    error.id = id + '-error';
    error.className = 'field-error';
    error.hidden = true;
    input.setAttribute('aria-describedby', hint.id + ' ' + error.id);
    box.append(label, input, hint, error);
  }
  $('table-settings').appendChild(box);
  return input;
}

// Fills the fields of the rows the page has none of its own for.
function fillTableSettings(r) {
  for (const row of r.settings || []) {
    if (TABLE_OWN_FIELDS.includes(row.name)) continue;
    const input = tableField(row);
    if (row.kind === 'flag') input.checked = !!row.value;
    else input.value = String(row.value);
    input.dataset.min = String(row.min);
    input.dataset.max = String(row.max);
  }
}

// Adds each field's value to the "set" request; false, with the reason
// beside the first field that the endpoint would refuse, and that field
// focused. A whole number as the endpoint takes it: blanks around it
// dropped, a sign allowed, within the row's bounds.
function tableSettingsParams(params) {
  let ok = true;
  for (const input of $('table-settings').querySelectorAll('input')) {
    if (input.type === 'checkbox') {
      params[input.name] = input.checked ? '1' : '0';
      continue;
    }
    const error = $(input.id + '-error');
    const text = input.value.trim();
    const min = Number(input.dataset.min), max = Number(input.dataset.max);
    let reason = '';
    if (!/^[+-]?[0-9]+$/.test(text)) reason = 'Type a whole number.';
    else if (Number(text) < min || Number(text) > max) reason = 'It must be from ' + min + ' to ' + max + '.';
    error.textContent = reason;
    error.hidden = !reason;
    if (reason) {
      input.setAttribute('aria-invalid', 'true');
      if (ok) input.focus();
      ok = false;
      continue;
    }
    input.removeAttribute('aria-invalid');
    input.value = String(Number(text));
    params[input.name] = input.value;
  }
  return ok;
}

// The login page: one form that posts the user name and password to
// login-cgi (never in a URL), then goes on to the settings page.
'use strict';

// A sentence for every failed reply of login-cgi, by the reply's key
// (replies.js); a lock-out tells how long it lasts.
const LOGIN_SENTENCES = {
  SESSION: 'The login was refused because it did not come from this page. Reload the page and try again.',
  WRONG_LOGIN: 'The user name or the password is wrong.',
  UNKNOWN_ACT: 'The login program did not recognise this request.',
  MISSING_LOGIN: 'Type your user name and your password.',
  FAILED: 'The appliance could not log you in just now. Try again.',
  STATE_UNAVAILABLE: "The appliance's state is unavailable, so nobody can log in. An administrator of the appliance must repair it.",
  LOCKED_OUT: (reply) => 'Too many failed logins; try again in ' + reply.retry_after + ' seconds.',
};

// The lock-out countdown: its timer while it runs.
let countdownTimer = null;

function stopCountdown() {
  if (countdownTimer !== null) clearInterval(countdownTimer);
  countdownTimer = null;
}

// A lock-out counts down each second to the moment a login may be tried
// again, and the entered name stays. The form stays usable: the lock-out may
// be of this name only, and another user may log in meanwhile. The seconds
// sit in a part of the message that screen readers do not announce on every
// tick: the whole message is announced once.
function startCountdown(reply) {
  stopCountdown();
  const until = Date.now() + Math.max(0, Number(reply.retry_after) || 0) * 1000;
  const el = document.getElementById('login-msg');
  el.textContent = 'Too many failed logins; try again in ';
  const seconds = document.createElement('span');
  seconds.id = 'login-countdown';
  seconds.setAttribute('aria-live', 'off');
  el.append(seconds, '.');
  const code = document.createElement('span');
  code.className = 'code';
  code.textContent = ' (error ' + reply.error_code + ')';
  el.appendChild(code);
  el.className = 'message error';
  el.hidden = false;
  const tick = () => {
    const left = Math.ceil((until - Date.now()) / 1000);
    if (left > 0) {
      seconds.textContent = left === 1 ? '1 second' : left + ' seconds';
      return;
    }
    stopCountdown();
    el.textContent = 'You can log in again now.';
    el.className = 'message ok';
  };
  tick();
  if (!el.classList.contains('ok')) countdownTimer = setInterval(tick, 1000);
}

// The sentence for a refused login.
function loginSentence(reply) {
  const sentence = LOGIN_SENTENCES[replyKey(reply)];
  if (sentence === undefined) return 'The login failed.';
  return typeof sentence === 'function' ? sentence(reply) : sentence;
}

function showLoginMessage(text, code) {
  stopCountdown();
  const el = document.getElementById('login-msg');
  el.textContent = text;
  if (code !== undefined) {
    const span = document.createElement('span');
    span.className = 'code';
    span.textContent = ' (error ' + code + ')';
    el.appendChild(span);
  }
  el.className = 'message error';
  el.hidden = false;
}

async function post(params) {
  try {
    const response = await fetch('cgi-bin/login-cgi', {
      method: 'POST', body: new URLSearchParams(params), credentials: 'same-origin', cache: 'no-store',
    });
    if (!response.ok) return { success: false, failure: 'The web server answered with an error (HTTP ' + response.status + ').' };
    return await response.json();
  } catch (e) {
    return { success: false, failure: 'The web server could not be reached. Check that it runs.' };
  }
}

async function logIn(event) {
  event.preventDefault();
  const button = document.getElementById('login-button');
  if (button.disabled) return;
  const user = document.getElementById('username');
  const password = document.getElementById('password');
  if (user.value === '' || password.value === '') {
    showLoginMessage(LOGIN_SENTENCES.MISSING_LOGIN);
    (user.value === '' ? user : password).focus();
    return;
  }
  button.disabled = true;
  button.textContent = 'Logging in…';
  const reply = await post({ act: 'login', username: user.value, password: password.value });
  if (reply.success) {
    window.location.replace(backTo());
    return;
  }
  button.disabled = false;
  button.textContent = 'Log in';
  password.value = '';
  password.focus();
  if (reply.failure) showLoginMessage(reply.failure);
  else if (replyKey(reply) === 'LOCKED_OUT') startCountdown(reply);
  else showLoginMessage(loginSentence(reply), reply.error_code);
}

// Where the user was when the login ended (the settings page sends it
// along): only a place of that page, never another site; "?separate" (the
// page reading its parts by their own acts, for a benchmark) goes along.
function backTo() {
  const back = new URLSearchParams(window.location.search).get('back') || '';
  return /^index\.html(\?separate)?(#[A-Za-z0-9_-]*)?$/.test(back) ? back : 'index.html';
}

async function start() {
  document.getElementById('login-form').addEventListener('submit', logIn);
  // Someone still logged in goes straight on to the settings.
  try {
    const response = await fetch('cgi-bin/login-cgi?act=whoami', { credentials: 'same-origin', cache: 'no-store' });
    const reply = await response.json();
    if (reply.success) {
      window.location.replace(backTo());
      return;
    }
    // A broken appliance is not a logged-out user: say so instead of
    // offering a login that cannot work.
    if (reply.error_code === 5055) showLoginMessage(loginSentence(reply), reply.error_code);
  } catch (e) {
    // Not logged in, or no answer: the form is there either way.
  }
  document.getElementById('username').focus();
  document.body.setAttribute('data-ready', 'true');
}

start();

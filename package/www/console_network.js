// "This console" in How to connect: whether the console answers on the
// network or on this machine only, and where; for administrators, the
// choice to open it to the network (confirmed first: who can then reach the
// login page, and the certificate's fingerprint to check) or to bring it
// back to this machine only (server-cgi "console_network"). Shown only where
// the status carries "console_network", a console with a certificate of
// its own: elsewhere it is never opened to the network.

// The console's address at ADDRESS on PORT, as a browser takes it.
function consoleUrl(address, port) {
  return 'https://' + (address.includes(':') ? '[' + address + ']' : address) + ':' + port + '/';
}

// Whether this page itself came over the network (then closing the console
// leaves this browser without it).
function consoleSeenFromNetwork() {
  const host = window.location.hostname.replace(/^\[|\]$/g, '');
  return !/^(127\.|localhost$|::1$)/.test(host);
}

function fillConsoleNetwork(st) {
  const cn = st.console_network;
  $('cn-console').hidden = !cn;
  if (!cn) return;
  const port = cn.port || Number(window.location.port) || 443;
  const network = (cn.addresses || []).filter((a) => !/^127\./.test(a) && a !== '::1');
  let text;
  if (!cn.running) {
    text = "The console's web server could not be found, so it cannot be seen where it answers.";
  } else if (cn.open) {
    text = 'Open to the network: anyone who reaches this machine reaches the login page, at ' +
      (network.length ? 'these addresses:' : 'every address of this machine.');
  } else {
    text = 'This machine only: the console answers at ' + consoleUrl('127.0.0.1', port) + ' alone.';
  }
  if (cn.running && cn.chosen !== cn.open) text += ' It is being restarted on the new choice.';
  if (!cn.certificate && !cn.open) text += ' It has no certificate of its own, so it stays on this machine.';
  $('cn-console-state').textContent = text;
  const list = $('cn-console-addresses');
  list.textContent = '';
  for (const address of cn.open ? network : []) {
    const li = document.createElement('li');
    li.textContent = consoleUrl(address, port);
    list.appendChild(li);
  }
  list.hidden = !list.firstChild;
  $('cn-open').hidden = !!cn.open || !cn.certificate;
  $('cn-close').hidden = !cn.open && !cn.chosen;
  $('confirm-console-open-port').textContent = String(port);
  $('confirm-console-open-cert').textContent = st.console_cert_sha256 || '';
}

// Waits (half a minute at most) until the status says the console listens
// as chosen; the console is away a moment while it restarts, and requests
// fail meanwhile. The reply, or a failure of its own.
async function waitForConsole(open, reply) {
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    await sleep(1000);
    const st = await callCgi('server-cgi', { act: 'status' }, 'GET');
    const cn = st.success && st.console_network;
    if (cn && cn.running && cn.open === open && cn.chosen === open) return reply;
    // The restart put the old choice back: the event log says why.
    if (cn && cn.running && cn.open !== open && cn.chosen !== open) {
      return { success: false, failure: 'The console did not come up on the new choice, so it was put back as it ' +
        'was. The event log may tell why.' };
    }
  }
  return { success: false, failure: 'The console did not answer as chosen within half a minute. The event log ' +
    'may tell why.' };
}

async function consoleNetworkAct(open) {
  if (busy.on) return;
  const away = !open && consoleSeenFromNetwork();
  if (!(await askConfirm($(open ? 'confirm-console-open' : 'confirm-console-close')))) return;
  const msg = $('cn-console-msg');
  const done = await runLong(msg, open ? 'Opening the console to the network; it restarts…' :
    'Bringing the console back to this machine only; it restarts…', async () => {
    const reply = await callCgi('server-cgi', { act: 'console_network', open: open ? '1' : '0' }, 'POST');
    // A browser elsewhere cannot reach a console closed to this machine.
    return reply.success && reply.restarting && !away ? waitForConsole(open ? 1 : 0, reply) : reply;
  });
  if (!done) return;
  if (!done.reply.success) {
    showFailure(msg, 'console_network', done.reply, done.ms);
  } else if (away) {
    showMessage(msg, 'ok', 'The console answers on this machine only now: this browser reaches it no more.',
      null, done.ms);
    return;
  } else {
    showMessage(msg, 'ok', open ? 'The console is open to the network.' : 'The console answers on this machine only.',
      null, done.ms);
  }
  refreshAfterAction();
}

document.addEventListener('DOMContentLoaded', () => {
  $('cn-open').addEventListener('click', () => consoleNetworkAct(true));
  $('cn-close').addEventListener('click', () => consoleNetworkAct(false));
});

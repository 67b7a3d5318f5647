// "Force stop": offered to administrators after a stop that timed out (the
// server did not end when asked), confirmed first; it kills the server, whose
// next start then runs crash recovery. The offer goes when the server no
// longer runs or another act is taken.

// Shows or hides the offer.
function offerForceStop(show) {
  $('force-stop').hidden = !show;
}

async function forceStop() {
  if (!(await askConfirm($('confirm-force-stop')))) return;
  offerForceStop(false);
  await serverAct('force_stop');
}

document.addEventListener('DOMContentLoaded', () => {
  $('force-stop').addEventListener('click', forceStop);
  for (const act of ['start', 'restart']) $(act).addEventListener('click', () => offerForceStop(false));
});

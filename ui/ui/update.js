// Launcher update: the title bar's update button, the version labels and the minimise button.

let pendingLauncherUpdate = null;

function isUpdateAvailable(res) {
  return !!res && (res.status === 'available' || res.updateAvailable === true);
}

async function probeLauncherUpdateSilent() {
  let res;
  try {
    res = await window.launcher.checkLauncherUpdate();
  } catch (err) {
    return;
  }
  pendingLauncherUpdate = isUpdateAvailable(res) ? res : null;
  setShown($('btnHeaderUpdate'), !!pendingLauncherUpdate);
}

function checkLauncherUpdatePrompt() { return probeLauncherUpdateSilent(); }

async function showLauncherVersion() {
  let version;
  try {
    version = await window.launcher.getAppVersion();
  } catch (err) {
    return;
  }
  if (typeof version !== 'string' || !version) return;
  ['launcherVersion', 'authVersion', 'updateLauncherVersion'].forEach(
      (id) => setText($(id), 'v' + version));
}

$('btnMin').addEventListener('click', () => {
  window.launcher.minimize().catch((err) => console.warn('[window] minimize failed', err));
});

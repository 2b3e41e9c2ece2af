// Settings panel, rewards panel, page dialogs and the close button.

const settingsOverlay = document.getElementById('settingsOverlay');
const notifyOverlay = document.getElementById('notifyOverlay');
const rewardsOverlay = document.getElementById('rewardsOverlay');

function openSettings() {
  setShown(settingsOverlay, true);
  window.launcher.getMcRoot()
      .then(
          (root) => setText(
              $('mcRootPath'), typeof root === 'string' ? root : (root && root.path) || '—'))
      .catch(() => {});
}

function closeSettings() { setShown(settingsOverlay, false); }

function ramFromSlider() {
  const value = Number($('ramSlider').value);
  return Number.isInteger(value) ? value : 4;
}

function getLaunchRamGb() { return ramFromSlider(); }

async function persistRamSetting() {
  try {
    await window.launcher.saveSettings({ram: ramFromSlider()});
  } catch (err) {
    console.warn('[settings] RAM not saved', err);
  }
}

async function configureRamSlider() {
  const slider = $('ramSlider');
  try {
    const max = Number(await window.launcher.getMaxRamGb());
    if (Number.isInteger(max) && max >= 2) slider.max = String(Math.min(16, max));
  } catch (err) {
    // The slider keeps its 16 GB limit.
  }
  const saved = settings && Number.isInteger(settings.ram) ? settings.ram : 4;
  slider.value = String(saved);
  setText($('ramValue'), slider.value + ' ГБ');
}

// Resolves once the player has answered the desktop-notifications question. The answer is
// stored before the dialog goes, and the page's copy of the settings is read again.
function showNotificationsPrompt() {
  const allowBtn = $('notifyAllowBtn');
  const laterBtn = $('notifyLaterBtn');
  if (!notifyOverlay || !allowBtn || !laterBtn) return Promise.resolve();
  return new Promise((resolve) => {
    setShown(notifyOverlay, true);
    const answer = async (allow) => {
      allowBtn.removeEventListener('click', onAllow);
      laterBtn.removeEventListener('click', onLater);
      allowBtn.disabled = true;
      laterBtn.disabled = true;
      try {
        await (
            allow ? window.launcher.enableNotifications() : window.launcher.disableNotifications());
      } catch (err) {
        console.warn('[notify] answer not stored', err);
      }
      try {
        settings = (await window.launcher.getSettings()) || settings;
      } catch (err) {
        // The page keeps its copy.
      }
      setShown(notifyOverlay, false);
      allowBtn.disabled = false;
      laterBtn.disabled = false;
      resolve();
    };
    const onAllow = () => answer(true);
    const onLater = () => answer(false);
    allowBtn.addEventListener('click', onAllow);
    laterBtn.addEventListener('click', onLater);
  });
}

function syncRewardsFabDot(flag) { setShown($('rewardsFabDot'), !!flag); }

(function bindSettings() {
  $('btnSettings').addEventListener('click', () => openSettings());
  $('settingsCloseBtn').addEventListener('click', () => closeSettings());
  $('ramSlider')
      .addEventListener('input', () => setText($('ramValue'), $('ramSlider').value + ' ГБ'));
  $('ramSlider').addEventListener('change', () => persistRamSetting());
  $('btnRewards').addEventListener('click', () => setShown(rewardsOverlay, true));
  $('rewardsCloseBtn').addEventListener('click', () => setShown(rewardsOverlay, false));
  $('btnClose').addEventListener('click', () => {
    window.launcher.close().catch((err) => console.warn('[window] close failed', err));
  });
})();

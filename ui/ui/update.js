// Launcher updates on the page: the silent probe behind the title bar's update button, the
// prompt, the hand-off screen while the back end installs, the version labels and the
// minimise button. The texts name "Update" also when the back end installs by itself.

let pendingLauncherUpdate = null;
let launcherUpdateRunning = false;

const updateScreen = $('updateScreen');

// The bridge rejects with the back end's plain text; thrown errors carry a message.
function failureText(err, fallback) {
  if (typeof err === 'string') return err || fallback;
  return errorMessageOf(err, fallback);
}

function isUpdateAvailable(res) {
  return !!res && (res.status === 'available' || res.updateAvailable === true);
}

function remoteVersionOf(answer) {
  if (!answer) return '';
  if (typeof answer.remote === 'string') return answer.remote;
  if (answer.remote && typeof answer.remote.version === 'string') return answer.remote.version;
  return typeof answer.version === 'string' ? answer.version : '';
}

function changelogOf(answer) {
  const from = (a) => (a && a.remote && typeof a.remote === 'object' ? a.remote.changelog : '');
  return from(answer) || from(pendingLauncherUpdate) || '';
}

function currentVersionOf(answer) {
  return (answer && answer.current) || (pendingLauncherUpdate && pendingLauncherUpdate.current) ||
      '';
}

function setUpdateBar(pct, animated) {
  const fill = $('updateFill');
  fill.classList.toggle('indeterminate', !!animated);
  fill.style.width = pct + '%';
}

function setStatusLine(node, text, tone) {
  if (!node) return;
  setText(node, text);
  node.dataset.tone = tone || '';
}

function showUpdatePrompt(answer) {
  if (answer) pendingLauncherUpdate = answer;
  const shown = answer || pendingLauncherUpdate;
  setShown(updateScreen, true);
  setText($('updateStatus'), 'Вам доступно обновление');
  const current = currentVersionOf(shown);
  const remote = remoteVersionOf(shown);
  let detail = 'Доступна новая версия лаунчера';
  if (current && remote) {
    detail = 'v' + current + ' → v' + remote;
  } else if (remote) {
    detail = 'Новая версия: v' + remote;
  }
  setText($('updateDetail'), detail);
  const changelog = changelogOf(shown);
  setText(
      $('updateVersion'),
      changelog ? 'Что нового: ' + changelog + '\n\nЗагрузить и установить сейчас?' :
                  'Загрузить и установить обновление сейчас?');
  setUpdateBar(0, false);
  setText($('updatePct'), '');
  setShown($('updatePromptActions'), true, 'flex');
  setShown($('updateActions'), false);
  setShown($('btnHeaderUpdate'), true);
}

function showUpdateHandoff(answer) {
  if (answer) pendingLauncherUpdate = answer;
  const shown = answer || pendingLauncherUpdate;
  setShown(updateScreen, true);
  setText($('updateStatus'), 'Запуск Update…');
  const current = currentVersionOf(shown);
  const remote = remoteVersionOf(shown);
  setText(
      $('updateDetail'),
      current && remote ? 'v' + current + ' → v' + remote :
                          'Обновление установит отдельный процесс');
  const changelog = changelogOf(shown);
  setText(
      $('updateVersion'),
      changelog ? 'Что нового: ' + changelog :
                  'Скачивание и установка — в Update. Лаунчер сейчас закроется.');
  setUpdateBar(35, true);
  setText($('updatePct'), '');
  setShown($('updatePromptActions'), false);
  setShown($('updateActions'), false);
}

function hideUpdateScreen() {
  setShown(updateScreen, false);
  setShown($('updatePromptActions'), false);
  setShown($('updateActions'), false);
  setUpdateBar(0, false);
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

async function manualCheckLauncherUpdate() {
  const button = $('btnCheckLauncherUpdate');
  const status = $('launcherUpdateCheckStatus');
  if (!button || button.disabled) return;
  button.disabled = true;
  setStatusLine(status, 'Проверка…', 'muted');
  try {
    const res = await window.launcher.checkLauncherUpdate({manual: true});
    const state = res && res.status;
    if (state === 'error') {
      setStatusLine(status, res.error || 'Не удалось проверить обновление', 'danger');
    } else if (state === 'available' || state === 'skipped') {
      setStatusLine(
          status, 'Доступна v' + remoteVersionOf(res) + ' — подтвердите загрузку', 'gold');
      if (typeof closeSettings === 'function') closeSettings();
      showUpdatePrompt({...res, status: 'available'});
    } else if (state === 'upToDate') {
      let version = '';
      try {
        version = (await window.launcher.getAppVersion()) || '';
      } catch (err) {
        version = '';
      }
      const shownVersion = version || res.current ||
          (res.remote !== undefined && res.remote !== null ? String(res.remote) : '');
      setStatusLine(
          status,
          shownVersion ? 'Актуальная версия v' + shownVersion :
                         'У вас установлена актуальная версия',
          'ok');
      pendingLauncherUpdate = null;
      setShown($('btnHeaderUpdate'), false);
    } else {
      setStatusLine(status, 'Не удалось определить статус обновления', 'danger');
    }
  } catch (err) {
    setStatusLine(status, failureText(err, 'Нет связи с сервером'), 'danger');
  } finally {
    button.disabled = false;
  }
}

function failUpdateStart(err) {
  setText($('updateStatus'), 'Не удалось запустить Update');
  setText($('updateDetail'), failureText(err, 'Ошибка'));
  setUpdateBar(0, false);
  setShown($('updateScreen'), true);
  setShown($('updateActions'), true, 'flex');
  setShown($('btnHeaderUpdate'), !!pendingLauncherUpdate);
}

async function handoffToUpdateExe(answer) {
  if (launcherUpdateRunning) return;
  launcherUpdateRunning = true;
  try {
    if (answer && (answer.status === 'available' || answer.remote !== undefined)) {
      pendingLauncherUpdate = answer;
    }
    if (!pendingLauncherUpdate && !answer) {
      const res = await window.launcher.checkLauncherUpdate({manual: true});
      const state = res && res.status;
      if (state === 'available' || state === 'skipped') {
        pendingLauncherUpdate = {...res, status: 'available'};
      } else if (state === 'upToDate') {
        return res;
      } else if (state === 'error') {
        throw new Error(res.error || 'Не удалось проверить обновление');
      } else {
        throw new Error('Обновление недоступно');
      }
    }
    showUpdateHandoff(pendingLauncherUpdate);
    const res = await window.launcher.startLauncherUpdate();
    const state = res && res.status;
    if (state === 'handoff' || state === 'updated' || state === 'deferred') {
      setText($('updateStatus'), 'Update запущен…');
      setText($('updateDetail'), 'Лаунчер закрывается');
    } else if (state === 'upToDate') {
      pendingLauncherUpdate = null;
      setShown($('btnHeaderUpdate'), false);
      hideUpdateScreen();
    } else if (state === 'busy') {
      throw new Error(res.error || 'Обновление уже выполняется');
    } else if (res && res.ok === false) {
      // The back end gave up (no usable Update, no start): its text says where to get Setup.
      throw new Error(typeof res.error === 'string' ? res.error : '');
    }
    return res;
  } catch (err) {
    failUpdateStart(err);
    throw err;
  } finally {
    launcherUpdateRunning = false;
  }
}

function skipPendingLauncherUpdate() {
  const pending = pendingLauncherUpdate;
  if (pending && pending.remote && typeof pending.remote.version === 'string') {
    window.launcher.skipLauncherUpdate(pending.remote.version)
        .catch((err) => console.warn('[update] skip not stored', err));
  }
  pendingLauncherUpdate = null;
  setShown($('btnHeaderUpdate'), false);
  hideUpdateScreen();
}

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

(function bindUpdateScreen() {
  const startQuietly = () => handoffToUpdateExe(pendingLauncherUpdate).catch(() => {});
  $('updateConfirmBtn').addEventListener('click', startQuietly);
  $('updateRetryBtn').addEventListener('click', startQuietly);
  $('updateLaterBtn').addEventListener('click', () => {
    hideUpdateScreen();
    setShown($('btnHeaderUpdate'), !!pendingLauncherUpdate);
  });
  $('updateSkipBtn').addEventListener('click', () => skipPendingLauncherUpdate());
  $('btnHeaderUpdate').addEventListener('click', () => {
    if (pendingLauncherUpdate) {
      showUpdatePrompt(pendingLauncherUpdate);
    } else {
      manualCheckLauncherUpdate();
    }
  });
  $('btnCheckLauncherUpdate').addEventListener('click', () => manualCheckLauncherUpdate());
})();

$('btnMin').addEventListener('click', () => {
  window.launcher.minimize().catch((err) => console.warn('[window] minimize failed', err));
});

// The settings screen (memory, game folder, launcher updates, notifications, media mode,
// removal), the rewards panel, the notifications question and the close button.

const settingsOverlay = document.getElementById('settingsOverlay');
const notifyOverlay = document.getElementById('notifyOverlay');
const rewardsOverlay = document.getElementById('rewardsOverlay');

const DEFAULT_RAM_GB = 4;
const MIN_RAM_GB = 2;

function mergeSettings(fresh) {
  if (fresh && typeof fresh === 'object') settings = {...(settings || {}), ...fresh};
}

async function reloadSettings() {
  try {
    mergeSettings(await window.launcher.getSettings());
  } catch (err) {
    // The page keeps its previous copy.
  }
}

// The memory the page stands by: a whole number, 4 when unreadable or 0, within 2 and the
// slider's maximum (32 when that is unreadable, never below 2).
function clampRamGb(value) {
  let gb = parseInt(value, 10);
  if (!Number.isFinite(gb) || gb === 0) gb = DEFAULT_RAM_GB;
  let max = parseInt($('ramSlider').max, 10);
  if (!Number.isFinite(max)) max = 32;
  max = Math.max(MIN_RAM_GB, max);
  return Math.min(max, Math.max(MIN_RAM_GB, gb));
}

function getLaunchRamGb() { return clampRamGb($('ramSlider').value); }

// Shows the clamped slider value, keeps it in the page's copy and saves it without waiting:
// a failed save is not shown.
function persistRamSetting() {
  const gb = getLaunchRamGb();
  $('ramSlider').value = String(gb);
  setText($('ramValue'), gb + 'G');
  if (settings) settings.ram = gb;
  window.launcher.saveSettings({ram: gb}).catch(
      (err) => console.warn('[settings] RAM not saved', err));
}

async function configureRamSlider() {
  const slider = $('ramSlider');
  let max = 8;
  try {
    const answer = Number(await window.launcher.getMaxRamGb());
    if (Number.isFinite(answer)) max = answer;
  } catch (err) {
    max = 8;
  }
  slider.min = String(MIN_RAM_GB);
  slider.step = '1';
  slider.max = String(Math.max(MIN_RAM_GB, Math.floor(max)));
  const stored = settings && settings.ram !== undefined && settings.ram !== null ? settings.ram :
                                                                                   DEFAULT_RAM_GB;
  const gb = clampRamGb(stored);
  slider.value = String(gb);
  setText($('ramValue'), gb + 'G');
}

async function refreshMcRootLine() {
  try {
    const root = await window.launcher.getMcRoot();
    const text = typeof root === 'string' ? root : root && root.path;
    if (typeof text === 'string') setText($('mcRootPath'), text);
  } catch (err) {
    // The line keeps what it showed.
  }
}

async function openSettings() {
  await reloadSettings();
  await configureRamSlider();
  await refreshMcRootLine();
  $('notifySwitch').checked = !!(settings && settings.notificationsEnabled);
  let version = '';
  try {
    version = await window.launcher.getAppVersion();
  } catch (err) {
    version = '';
  }
  setText($('settingsVersion'), version ? 'v' + version : 'v…');
  const status = $('launcherUpdateCheckStatus');
  setText(status, '');
  status.dataset.tone = '';
  setShown(settingsOverlay, true, 'flex');
  refreshMediaModeSettingsUi().catch(() => {});
}

function closeSettings() {
  if (settingsOverlay.style.display !== 'none') persistRamSetting();
  setShown(settingsOverlay, false);
}

// ---- Game folder -----------------------------------------------------------------------

async function openMcFolderFromSettings() {
  try {
    const res = await window.launcher.openMcFolder();
    if (res && res.error && typeof showError === 'function') showError(res.error);
  } catch (err) {
    if (typeof showError === 'function') showError(failureText(err, 'Не удалось открыть папку'));
  }
}

async function pickMcRootFromSettings() {
  let res;
  try {
    res = await window.launcher.pickMcRoot();
  } catch (err) {
    return;
  }
  if (!res || !res.ok) return;
  if (settings && typeof res.path === 'string') settings.mcRoot = res.path;
  await refreshMcRootLine();
  const selectedVersion =
      typeof getActiveVersionLabel === 'function' ? getActiveVersionLabel() : '—';
  if (selectedVersion !== '—' && typeof refreshInstallStatus === 'function') refreshInstallStatus();
}

// ---- Notifications ---------------------------------------------------------------------

async function onNotifySwitchChange() {
  const box = $('notifySwitch');
  const error = $('notifyError');
  try {
    if (box.checked) {
      const res = await window.launcher.enableNotifications();
      if (!res || res.ok === false) {
        box.checked = false;
        setText(error, (res && res.error) || 'Не удалось включить уведомления');
        return;
      }
    } else {
      await window.launcher.disableNotifications();
    }
    await reloadSettings();
    setText(error, '');
  } catch (err) {
    box.checked = false;
    setText(error, failureText(err, 'Ошибка уведомлений'));
  }
}

// ---- Media mode ------------------------------------------------------------------------

const MEDIA_TOOL_STATES = {
  ready: 'Готов',
  missing: 'Не установлен',
  corrupt: 'Повреждён',
  invalid: 'Ошибка manifest',
};

function mediaProfileId() {
  return typeof currentProfileId === 'function' ? currentProfileId() : null;
}

function setMediaStatus(text) { setText($('mediaModeStatus'), text || ''); }

function setMediaToolButtonsEnabled(enabled) {
  ['mediaToolsSyncBtn', 'mediaToolsCheckBtn', 'mediaToolsRemoveBtn'].forEach((id) => {
    $(id).disabled = !enabled;
  });
}

function drawMediaTools(answer) {
  const list = $('mediaToolsList');
  list.replaceChildren();
  const runtime = answer && answer.runtime;
  setText(
      $('mediaToolsRuntime'),
      runtime && runtime.loader && runtime.gameVersion ?
          runtime.loader + ' · ' + runtime.gameVersion :
          'Профиль не поддерживается');
  const tools = answer && Array.isArray(answer.tools) ? answer.tools : [];
  if (!tools.length) {
    list.appendChild(
        el('div', {class: 'settings-hint'},
           answer && answer.approved === false ?
               'Доступ к Media Mode отозван.' :
               'Для этого профиля инструменты ещё не опубликованы.'));
    return;
  }
  for (const tool of tools) {
    const name = tool.label || tool.id || tool.filename || 'Инструмент';
    const detail = [tool.version, tool.license].filter(Boolean).join(' · ') || 'Версия не указана';
    const state = tool.state || 'missing';
    list.appendChild(
        el('div', {class: 'media-tool-row'},
           el('span', {}, name, ' ', el('span', {class: 'media-tool-detail'}, detail)),
           el('span', {class: 'media-tool-badge', dataset: {state}},
              MEDIA_TOOL_STATES[state] || 'Неизвестно')));
  }
}

function drawMediaToolsEmpty() {
  $('mediaToolsList')
      .replaceChildren(
          el('div', {class: 'settings-hint'},
             'Выберите серверный профиль, чтобы увидеть инструменты.'));
  setText($('mediaToolsRuntime'), '');
}

async function refreshMediaToolsList() {
  const profileId = mediaProfileId();
  if (!profileId) {
    drawMediaToolsEmpty();
    return;
  }
  setMediaToolButtonsEnabled(false);
  try {
    const res = await window.launcher.getMediaToolsState(profileId);
    if (res && res.ok) {
      drawMediaTools(res);
    } else {
      drawMediaToolsEmpty();
      setMediaStatus((res && res.error) || 'Не удалось проверить инструменты');
    }
  } catch (err) {
    drawMediaToolsEmpty();
    setMediaStatus(failureText(err, 'Не удалось проверить инструменты'));
  } finally {
    setMediaToolButtonsEnabled(true);
  }
}

async function refreshMediaModeSettingsUi() {
  const block = $('mediaModeBlock');
  setShown(block, false);
  setMediaStatus('');
  $('mediaModeSwitch').checked = false;
  try {
    const status = await window.launcher.fetchMediaModeStatus();
    if (status && typeof status.mediaModeEnabled === 'boolean') {
      if (settings) settings.mediaModeEnabled = status.mediaModeEnabled;
    } else {
      await reloadSettings();
    }
    if (!status || !status.approved) {
      if (status && status.forcedOff === true && settings) settings.mediaModeEnabled = false;
      return;
    }
    setShown(block, true);
    $('mediaModeSwitch').checked = !!(settings && settings.mediaModeEnabled);
    await refreshMediaToolsList();
  } catch (err) {
    setShown(block, false);
  }
}

function tellMediaScript(enabled) {
  if (typeof syncShootUi === 'function') syncShootUi(enabled);
}

async function onMediaModeSwitchChange() {
  const box = $('mediaModeSwitch');
  box.disabled = true;
  try {
    const res = await window.launcher.setMediaModeEnabled(box.checked);
    const enabled = !!(res && res.mediaModeEnabled);
    if (settings) settings.mediaModeEnabled = enabled;
    box.checked = enabled;
    if (res && res.ok === false) {
      setMediaStatus(res.error || 'Медиа-режим недоступен без одобрения');
      setShown($('mediaModeBlock'), false);
    }
    await reloadSettings();
    tellMediaScript(enabled);
    await refreshMediaToolsList();
  } catch (err) {
    box.checked = false;
    if (settings) settings.mediaModeEnabled = false;
    tellMediaScript(false);
    setMediaStatus(failureText(err, 'Не удалось сохранить медиа-режим'));
  } finally {
    box.disabled = false;
  }
}

async function openMediaFolderFromSettings(kind, failText) {
  try {
    const res = await window.launcher.openMediaFolder(kind, mediaProfileId());
    if (res && res.ok === false) setMediaStatus(res.error || failText);
  } catch (err) {
    setMediaStatus(failureText(err, 'Ошибка открытия папки'));
  }
}

async function syncMediaToolsFromSettings() {
  const profileId = mediaProfileId();
  if (!profileId) return setMediaStatus('Сначала выберите серверный профиль');
  if (!(settings && settings.mediaModeEnabled))
    return setMediaStatus('Сначала включите Media Mode');
  setMediaStatus('Установка и проверка инструментов…');
  setMediaToolButtonsEnabled(false);
  try {
    const res = await window.launcher.syncMediaToolsNow(profileId);
    if (res && res.ok !== false) {
      const warnings = res.report && Array.isArray(res.report.warnings) ? res.report.warnings : [];
      setMediaStatus(warnings.length ? String(warnings[0]) : '');
      await refreshMediaToolsList();
    } else {
      setMediaStatus((res && res.error) || 'Не удалось установить инструменты');
    }
  } catch (err) {
    setMediaStatus(failureText(err, 'Ошибка установки инструментов'));
  } finally {
    setMediaToolButtonsEnabled(true);
  }
}

async function removeMediaToolsFromSettings() {
  const profileId = mediaProfileId();
  if (!profileId) return;
  if (!window.confirm('Удалить управляемые инструменты Media Mode из этого профиля?')) return;
  try {
    const res = await window.launcher.removeMediaToolsNow(profileId);
    if (res && res.ok === false) {
      setMediaStatus(res.error || 'Не удалось удалить инструменты');
      return;
    }
    await refreshMediaToolsList();
  } catch (err) {
    setMediaStatus(failureText(err, 'Ошибка удаления инструментов'));
  }
}

// ---- Removal ---------------------------------------------------------------------------

async function startUninstallFromSettings() {
  const status = $('uninstallStatus');
  setText(status, 'Запуск удаления…');
  try {
    const res = await window.launcher.startUninstall();
    if (res && res.ok) {
      setText(status, 'Следуйте инструкциям в окне удаления…');
    } else {
      setText(status, (res && res.error) || 'Не удалось запустить удаление');
    }
  } catch (err) {
    setText(status, failureText(err, 'Ошибка удаления'));
  }
}

// Resolves once the player has answered the desktop-notifications question.
function showNotificationsPrompt() {
  return new Promise((resolve) => {
    setShown(notifyOverlay, true);
    const answer = (allow) => {
      setShown(notifyOverlay, false);
      $('notifyAllowBtn').removeEventListener('click', onAllow);
      $('notifyLaterBtn').removeEventListener('click', onLater);
      const call =
          allow ? window.launcher.enableNotifications() : window.launcher.disableNotifications();
      call.catch((err) => console.warn('[notify] answer not stored', err)).then(() => resolve());
    };
    const onAllow = () => answer(true);
    const onLater = () => answer(false);
    $('notifyAllowBtn').addEventListener('click', onAllow);
    $('notifyLaterBtn').addEventListener('click', onLater);
  });
}

function syncRewardsFabDot(flag) { setShown($('rewardsFabDot'), !!flag); }

(function bindSettings() {
  $('btnSettings').addEventListener('click', () => openSettings());
  $('settingsCloseBtn').addEventListener('click', () => closeSettings());
  settingsOverlay.addEventListener('click', (e) => {
    if (e.target === settingsOverlay) closeSettings();
  });
  $('ramSlider').addEventListener('input', () => persistRamSetting());
  $('ramSlider').addEventListener('change', () => persistRamSetting());
  $('mcRootOpenBtn').addEventListener('click', () => openMcFolderFromSettings());
  $('mcRootPickBtn').addEventListener('click', () => pickMcRootFromSettings());
  $('mcRootHelpBtn').addEventListener('click', () => {
    if (typeof openHelp === 'function') openHelp('#launcher-errors');
  });
  $('notifySwitch').addEventListener('change', () => onNotifySwitchChange());
  $('mediaModeSwitch').addEventListener('change', () => onMediaModeSwitchChange());
  $('mediaGuidesBtn').addEventListener('click', () => {
    if (typeof openGuides === 'function') openGuides();
  });
  $('mediaObsBtn').addEventListener('click', () => {
    if (typeof launchObs === 'function') launchObs(setMediaStatus);
  });
  $('mediaScreenshotsBtn')
      .addEventListener(
          'click',
          () => openMediaFolderFromSettings('screenshots', 'Не удалось открыть папку скриншотов'));
  $('mediaReplaysBtn')
      .addEventListener(
          'click',
          () => openMediaFolderFromSettings('replays', 'Не удалось открыть папку повторов'));
  $('mediaToolsCheckBtn').addEventListener('click', () => {
    setMediaStatus('');
    refreshMediaToolsList();
  });
  $('mediaToolsSyncBtn').addEventListener('click', () => syncMediaToolsFromSettings());
  $('mediaToolsRemoveBtn').addEventListener('click', () => removeMediaToolsFromSettings());
  $('uninstallBtn').addEventListener('click', () => startUninstallFromSettings());
  $('btnRewards').addEventListener('click', () => setShown(rewardsOverlay, true));
  $('rewardsCloseBtn').addEventListener('click', () => setShown(rewardsOverlay, false));
  $('btnClose').addEventListener('click', () => {
    window.launcher.close().catch((err) => console.warn('[window] close failed', err));
  });
})();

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

// The pick is the player's save: its refusal and a settings file set aside are told by the
// bridge as the screen's other saves are; a closed dialog changes nothing.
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

// The media profile of the selected server when it has one: the tools' commands know a server
// by its media profile's names, and Tessark's id «Ванилла» is not one of them (its folder is the
// same either way).
function mediaProfileId() {
  const id = window.VnMediaMode ? window.VnMediaMode.currentProfileId() : null;
  const profile =
      id && typeof normalizeMediaProfile === 'function' ? normalizeMediaProfile(id) : '';
  return profile || id;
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
  if (window.VnMediaMode) window.VnMediaMode.syncShootUi(enabled);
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
    const res = await syncMediaToolsOutsideLaunch(profileId);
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
  const question = 'Удалить управляемые инструменты Media Mode из этого профиля?';
  const yes = window.VnMediaMode ? await window.VnMediaMode.confirm('', question, 'Удалить') :
                                   window.confirm(question);
  if (!yes) return;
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

// The hint names the uninstaller the button starts, as the back end found it ("~" for the home
// folder), or says that there is none; anything else leaves the hint as it is.
function showUninstallerPlace(place) {
  const hint = $('uninstallHint');
  if (typeof place === 'string' && place) {
    hint.replaceChildren(
        'Убрать лаунчер с компьютера — кнопкой ниже или программой ',
        el('span', {class: 'settings-path', text: place}));
  } else if (place === null) {
    setText(
        hint,
        'Убрать лаунчер с компьютера: программа Uninstall не найдена ни в папке установки, ' +
            'ни рядом с лаунчером');
  }
}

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

// ---- Rewards panel --------------------------------------------------------------------
// Everything the panel shows comes from the site through the rewards commands; site texts
// go in as text, links open only when they are http or https.

// Used when the site's record carries no link of its own.
const REWARDS_BOT_URL = 'https://t.me/veldoran_bot';
const REWARDS_DISCORD_INVITE_URL = 'https://discord.gg/veldoran';
const REWARDS_AUTH_OPEN_DELAY_MS = 800;
const REWARDS_OK_COLOR = '#6ee7a8';
const REWARDS_FAIL_COLOR = '#f87171';

// Each load takes a number; only the newest load may draw, so a slow answer never paints
// over a newer one or over a logout.
let rewardsLoadSeq = 0;

function syncRewardsFabDot(flag) { setShown($('rewardsFabDot'), !!flag); }

function rewardsNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// 1 рубин, 3 рубина, 12 рубинов, 21 рубин.
function formatRubies(value) {
  const n = rewardsNumber(value);
  const whole = Math.abs(Math.trunc(n));
  const lastTwo = whole % 100;
  const last = whole % 10;
  let word = 'рубинов';
  if (lastTwo < 11 || lastTwo > 19) {
    if (last === 1) {
      word = 'рубин';
    } else if (last >= 2 && last <= 4) {
      word = 'рубина';
    }
  }
  return n + ' ' + word;
}

// A value from the site as notice text; an empty text shows nothing.
function rewardsText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function rewardsErrorText(err) {
  if (typeof err === 'string' && err) return err;
  return errorMessageOf(err, 'Ошибка');
}

function rewardsPanelOpen() { return !!rewardsOverlay && rewardsOverlay.style.display !== 'none'; }

function rewardsNotice(text, ok) {
  const message = rewardsText(text);
  if (!message) return;
  const line = rewardsPanelOpen() ? $('rewardsNotice') : $('launcherUpdateCheckStatus');
  if (!line) return;
  line.textContent = message;
  line.style.color = ok ? REWARDS_OK_COLOR : REWARDS_FAIL_COLOR;
}

function openRewardsLink(raw) {
  const url = safeExternalUrl(raw);
  if (!url) return Promise.resolve();
  return window.launcher.openExternal(url).catch(
      (err) => rewardsNotice(rewardsErrorText(err), false));
}

function rewardsSignedIn() { return !!currentUser; }

// The previous player's streak and quests go with the session.
function showRewardsSignedOut() {
  ['rewardsStreakRow', 'rewardsQuestProgress', 'rewardsQuests'].forEach(
      (id) => $(id).replaceChildren());
  setShown($('rewardsContent'), false);
  setShown($('rewardsSignedOut'), true);
  syncRewardsFabDot(false);
}

function setClaimButton(text, disabled, claimed) {
  const btn = $('rewardsClaimBtn');
  setText(btn, text);
  btn.disabled = !!disabled;
  btn.classList.toggle('is-claimed', !!claimed);
}

async function loadSettingsRetention() {
  const seq = ++rewardsLoadSeq;
  const current = () => seq === rewardsLoadSeq && rewardsSignedIn();
  if (!rewardsSignedIn()) {
    showRewardsSignedOut();
    return;
  }
  setShown($('rewardsContent'), true);
  setShown($('rewardsSignedOut'), false);
  setClaimButton('Загрузка…', true, false);
  let res;
  try {
    res = await window.launcher.fetchRetention();
  } catch (err) {
    if (current()) setClaimButton('Не удалось загрузить', true, false);
    return;
  }
  if (!current()) return;
  if (res && res.needAuth) {
    showRewardsSignedOut();
    return;
  }
  if (!res || !res.ok || !res.data) {
    setClaimButton(rewardsText(res && res.error) || 'Не удалось загрузить', true, false);
    return;
  }
  drawRetention(res.data);
}

function drawRetention(record) {
  if (!record || typeof record !== 'object' || !record.daily || typeof record.daily !== 'object') {
    return;
  }
  retentionState = record;
  const daily = record.daily;
  syncRewardsFabDot(!daily.claimedToday);

  const row = $('rewardsStreakRow');
  row.replaceChildren();
  (Array.isArray(daily.streakDays) ? daily.streakDays : []).forEach((cell) => {
    const c = cell && typeof cell === 'object' ? cell : {};
    const status = typeof c.status === 'string' && /^[A-Za-z0-9_-]+$/.test(c.status) ?
        ' rewards-day--' + c.status :
        '';
    row.appendChild(
        el('div', {class: 'rewards-day' + status},
           el('span', {class: 'rewards-day-num', text: rewardsText(c.day)}),
           el('span', {class: 'rewards-day-reward', text: '+' + rewardsText(c.reward)})));
  });

  if (daily.claimedToday) {
    setClaimButton('Получено сегодня · серия ' + rewardsText(daily.streak) + ' дн.', true, true);
  } else {
    setClaimButton('Забрать +' + formatRubies(daily.nextReward), false, false);
  }

  $('rewardsQuestProgress')
      .replaceChildren(
          'Получено ', el('b', {text: formatRubies(record.questsEarned)}), ' из ',
          el('b', {text: formatRubies(record.questsTotalReward)}));

  const list = $('rewardsQuests');
  list.replaceChildren();
  (Array.isArray(record.quests) ? record.quests : []).forEach((quest) => {
    if (quest && typeof quest === 'object') list.appendChild(questRow(quest, record));
  });
}

function questRow(quest, record) {
  const soon = !!quest.comingSoon;
  const done = !soon && !!quest.done;
  let status = '+' + formatRubies(quest.reward);
  let cell = '+' + rewardsNumber(quest.reward);
  if (soon) {
    status = 'Скоро будет доступно';
    cell = '—';
  } else if (done) {
    status = 'Выполнено';
    cell = '✓';
  }
  const icon = typeof quest.icon === 'string' && quest.icon ? quest.icon : '🎯';
  let actions = null;
  if (soon) {
    actions = el('span', {class: 'rewards-soon', text: 'Скоро'});
  } else if (!done) {
    actions = questActions(quest, record);
  }
  return el(
      'div', {class: 'rewards-quest' + (done ? ' is-done' : '') + (soon ? ' is-soon' : '')},
      el('span', {class: 'rewards-quest-icon', text: icon}),
      el('div', {class: 'rewards-quest-main'},
         el('div', {class: 'rewards-quest-title', text: rewardsText(quest.title)}),
         el('div', {class: 'rewards-quest-status', text: status}),
         actions ? el('div', {class: 'rewards-quest-actions'}, actions) : null),
      el('span', {class: 'rewards-quest-reward', text: cell}));
}

function rewardsButton(text, onClick, extra) {
  const btn = el('button', {class: 'btn rewards-action', type: 'button', text, ...(extra || {})});
  btn.addEventListener('click', () => onClick(btn));
  return btn;
}

// Buttons of an open quest; a later match of the list replaces an earlier one.
function questActions(quest, record) {
  let buttons = null;
  if (quest.id === 'telegram') {
    const code = el('input', {class: 'field-input rewards-code', type: 'text', readonly: true});
    setShown(code, false);
    const bot = rewardsButton('Открыть бота', (btn) => openRewardsBot(btn.rewardsLink));
    bot.rewardsLink = safeExternalUrl(record.botUrl) || REWARDS_BOT_URL;
    setShown(bot, false);
    buttons = [rewardsButton('Получить код', () => rewardsTelegramCode(code, bot)), code, bot];
  }
  if (quest.id === 'vk') {
    buttons = [rewardsButton(
        'Привязать VK', () => openRewardsLink(getApiUrl() + '/api/auth/vk/start?mode=link'))];
  }
  if (quest.id === 'discord') {
    const discord = record.discord && typeof record.discord === 'object' ? record.discord : {};
    const hint = discord.linked ?
        el('div', {class: 'rewards-hint'},
           'Привязан: ', el('b', {text: rewardsText(discord.username) || 'Discord'}),
           ' — нажмите «Проверить»') :
        el('div', {
          class: 'rewards-hint',
          text: 'Вступите в Discord или привяжите аккаунт, с которым вы на сервере.'
        });
    const join = rewardsButton(
        'Вступить', (btn) => openRewardsLink(btn.rewardsLink || REWARDS_DISCORD_INVITE_URL));
    join.rewardsLink = safeExternalUrl(discord.inviteUrl);
    buttons = [
      hint,
      join,
      rewardsButton(
          'Привязать', () => openRewardsLink(getApiUrl() + '/api/auth/discord/start?mode=quest')),
      rewardsButton('Проверить', () => rewardsCheckDiscord()),
    ];
  }
  if (quest.id === 'server_play') {
    buttons = [rewardsButton('Проверить', () => rewardsCheckServer())];
  }
  if (quest.linkQuest && quest.actionUrl) {
    const vote = quest.id === 'vote_monitor';
    const open = rewardsButton(vote ? 'Открыть мониторинг' : 'Открыть', (btn) => {
      if (btn.rewardsLink) openRewardsLink(btn.rewardsLink);
    });
    open.rewardsLink = safeExternalUrl(quest.actionUrl);
    buttons = [
      open,
      rewardsButton(vote ? 'Я проголосовал' : 'Я подписался', () => rewardsClaimLink(quest.id)),
    ];
  }
  return buttons;
}

function openRewardsBot(link) {
  const remembered = retentionState ? safeExternalUrl(retentionState.botUrl) : '';
  return openRewardsLink(link || remembered || REWARDS_BOT_URL);
}

// A refused answer (`ok` false) is a failure even when the site sent no `error`.
function rewardsRefusal(res) {
  if (res && res.error !== undefined && res.error !== null && res.error !== '') return res.error;
  if (!res || res.ok === false) return 'Ошибка';
  return null;
}

function rewardsSuccessText(res, fallback) {
  const data = res && res.data && typeof res.data === 'object' ? res.data : {};
  return rewardsText(data.success) || fallback;
}

// The reward lands on the account: the card's balance shows the site's new count. A profile
// that cannot be read leaves the count as it was.
async function refreshBalanceAfterClaim() {
  try {
    const profile = await window.launcher.getProfile();
    const coins = profile && typeof profile === 'object' ? Number(profile.coins) : NaN;
    if (!Number.isFinite(coins)) return;
    if (currentUser) currentUser.coins = coins;
    setText($('userRubies'), coins);
  } catch (err) {
    console.warn('[rewards] balance not refreshed', err);
  }
}

async function claimDailyRewardClick() {
  const btn = $('rewardsClaimBtn');
  if (btn.disabled) return;
  btn.disabled = true;
  try {
    const res = await window.launcher.claimDailyReward();
    const refusal = rewardsRefusal(res);
    if (refusal !== null) {
      rewardsNotice(refusal, false);
      btn.disabled = false;
      return;
    }
    rewardsNotice(rewardsSuccessText(res, 'Награда получена!'), true);
    await loadSettingsRetention();
    await refreshBalanceAfterClaim();
  } catch (err) {
    rewardsNotice(rewardsErrorText(err), false);
    btn.disabled = false;
  }
}

async function rewardsTelegramCode(codeField, botButton) {
  try {
    const res = await window.launcher.retentionTelegramCode();
    const refusal = rewardsRefusal(res);
    if (refusal !== null) {
      rewardsNotice(refusal, false);
      return;
    }
    const data = res.data && typeof res.data === 'object' ? res.data : {};
    codeField.value = '/link ' + rewardsText(data.code);
    setShown(codeField, true);
    setShown(botButton, true);
    rewardsNotice(rewardsText(data.hint) || 'Код создан — отправьте боту', true);
  } catch (err) {
    rewardsNotice(rewardsErrorText(err), false);
  }
}

// The notice of a check or claim; a success loads the record again.
async function rewardsCheckAnswer(res) {
  const refusal = rewardsRefusal(res);
  if (refusal !== null) {
    rewardsNotice(refusal, false);
    return;
  }
  rewardsNotice(rewardsSuccessText(res, 'OK'), true);
  await loadSettingsRetention();
}

async function rewardsCheckDiscord() {
  try {
    const res = await window.launcher.retentionCheckDiscord();
    if (res && res.needAuth && res.authUrl) {
      rewardsNotice(rewardsText(res.error) || 'Привяжите Discord в браузере', false);
      setTimeout(() => openRewardsLink(res.authUrl), REWARDS_AUTH_OPEN_DELAY_MS);
      return;
    }
    await rewardsCheckAnswer(res);
  } catch (err) {
    rewardsNotice(rewardsErrorText(err), false);
  }
}

async function rewardsCheckServer() {
  try {
    await rewardsCheckAnswer(await window.launcher.retentionCheckServer({}));
  } catch (err) {
    rewardsNotice(rewardsErrorText(err), false);
  }
}

async function rewardsClaimLink(questId) {
  try {
    await rewardsCheckAnswer(await window.launcher.retentionClaimLink({questId}));
  } catch (err) {
    rewardsNotice(rewardsErrorText(err), false);
  }
}

(function bindRewards() {
  $('rewardsClaimBtn').addEventListener('click', () => claimDailyRewardClick());
  rewardsOverlay.addEventListener('click', (e) => {
    if (e.target === rewardsOverlay) setShown(rewardsOverlay, false);
  });
})();

// ---- Own-game controls of the main screen ----------------------------------------------
// The version list and the nickname of the own game are kept in the settings' customLaunch.

function onOwnGameVersionChange() {
  const version = $('clientSelect').value;
  saveCustomLaunch({version});
  refreshInstallStatus();
  const shaders = window.ServerShaders;
  if (shaders) shaders.setAmbient(shaders.resolveKey(CUSTOM_ID, version));
}

function useOwnGameNickname(nick) {
  saveCustomLaunch({username: nick});
  updateAvatar(nick || 'Steve');
  updatePlayButton();
}

function onOwnGameNickPicked() {
  const nick = $('nickSelect').value;
  $('nickCustomInput').value = nick;
  useOwnGameNickname(nick);
}

(function bindOwnGameControls() {
  $('clientSelect').addEventListener('change', () => onOwnGameVersionChange());
  $('nickSelect').addEventListener('change', () => onOwnGameNickPicked());
  const field = $('nickCustomInput');
  field.addEventListener('input', () => useOwnGameNickname(field.value.trim()));
  // Only a finished name joins the list: not every prefix typed on the way.
  field.addEventListener('blur', () => persistLocalAccount(field.value));
})();

// "✕" hides the window to the tray while a panel shows the tray icon and minimises it to the
// taskbar otherwise; its tooltip names which, as the back end last said. Anything but a boolean
// leaves it as it is.
function showCloseAction(trayVisible) {
  if (typeof trayVisible !== 'boolean') return;
  const text = trayVisible ? 'Свернуть в трей' : 'Свернуть';
  const button = $('btnClose');
  button.title = text;
  button.setAttribute('aria-label', text);
}

// "tray-visible" events heard so far: an answer asked for before the latest of them is older
// than it.
let trayVisibleEvents = 0;

// Shows what the answer to `question` (a promise of {trayVisible}) says, unless a
// "tray-visible" event came while it was on its way. The promise of that.
function askCloseAction(question) {
  const asked = trayVisibleEvents;
  return Promise.resolve(question).then((answer) => {
    if (asked === trayVisibleEvents) showCloseAction(answer && answer.trayVisible);
  });
}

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
    if (window.VnMediaMode) window.VnMediaMode.openGuides();
  });
  $('mediaObsBtn').addEventListener('click', () => {
    if (window.VnMediaMode) window.VnMediaMode.launchObs(setMediaStatus);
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
  window.launcher.onTrayVisible((payload) => {
    trayVisibleEvents += 1;
    showCloseAction(payload && payload.visible);
  });
  // Asked at once: the page's ready notice, which answers it too, may wait seconds for the
  // session check, while a desktop without a tray would see "Свернуть в трей".
  askCloseAction(window.launcher.getTrayVisible())
      .catch((err) => console.warn('[window] get_tray_visible failed', err));
})();

// The title bar's secret opens the maker's site through the same opener as the site link.
if (window.VnEasterEgg) {
  window.VnEasterEgg.init({
    openSite: () => {
      const url = safeExternalUrl(getApiUrl() + '/');
      if (url) window.launcher.openExternal(url).catch(() => {});
    },
  });
}

// Server cards, their status, the side panel of the selection (account card, play button,
// error line and help links) and the friends alerts of the servers screen.

const AUTO_STATUS_MS = 15000;
const AUTO_FULL_MS = 60000;
const AUTO_DM_MS = 12000;
const DEFAULT_CARD_COLOR = '#c9a254';
const HEAD_SERVICE_URL = 'https://mc-heads.net/avatar/';
const AVATAR_FALLBACK = 'assets/avatars/default.svg';
// The back end says common network causes in plain words (the launcher's own texts, as
// `Update`'s windows do): those are matched as well as the technical words.
const HELP_TOPICS = [
  {needles: ['Forge meta', 'ECONNRESET'], topic: '#forge-econnreset'},
  {needles: ['SSL', 'CERTIFICATE', 'сертификат', 'защищённое соединение'], topic: '#ssl'},
  {needles: ['SmartScreen', 'Defender', 'антивирус', 'trojan', 'вирус'], topic: '#smartscreen'},
  {needles: ['вход', 'сессия', 'login', 'авториз', 'cookie', 'парол'], topic: '#launcher-auth'},
  {
    needles: [
      'ETIMEDOUT', 'ENOTFOUND', 'fetch failed', 'нет связи', 'connect', 'таймаут',
      'не найден сервер', 'подключиться к серверу', 'связаться с сервером', 'не ответил вовремя',
      'соединение с сервером', 'перестал присылать'
    ],
    topic: '#network-download',
  },
  {needles: ['ресурспак', 'resourcepack', 'tessark', 'логотип'], topic: '#resourcepack'},
];

let serversLoadState = 'idle';
let serversStatus = [];
let refreshing = false;
let serversAutoRetries = 0;
let versionCatalog = {flat: [], groups: []};
let activeInstallState = 'unknown';
// Bumped when the player logs out: a list that arrives later belongs to the old session.
let serversEpoch = 0;

// --- help -------------------------------------------------------------------------------

function helpTopicFor(message) {
  const text = String(message || '').toLowerCase();
  if (!text) return '';
  const row = HELP_TOPICS.find((r) => r.needles.some((n) => text.includes(n.toLowerCase())));
  return row ? row.topic : '';
}

function getHelpUrl(hash) {
  let topic = hash ? String(hash) : '';
  if (topic && !topic.startsWith('#')) topic = '#' + topic;
  return getApiUrl() + '/help' + topic;
}

function openHelp(hash) { window.launcher.openExternal(getHelpUrl(hash)).catch(() => {}); }

function bindHelpLink(node, hash) {
  if (!node) return;
  node.addEventListener('click', (e) => {
    e.preventDefault();
    openHelp(typeof hash === 'function' ? hash() : hash);
  });
}

function escapeHtml(text) {
  return String(text === null || text === undefined ? '' : text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
}

function escapeAttr(text) {
  return String(text === null || text === undefined ? '' : text).replace(/"/g, '&quot;');
}

// --- side panel -------------------------------------------------------------------------

const PROGRESS_TYPE_LABELS = {
  'version': 'Версия',
  'version-jar': 'JAR клиента',
  'java': 'Java',
  'assets': 'Ресурсы',
  'classes': 'Библиотеки',
  'natives': 'Нативные файлы',
  'mods': 'Моды',
  'emotes': 'Анимации',
  'status': 'Статус',
};
const FRIEND_VERSION_LABEL = 'Fabric 1.20.1';
const FRIEND_MODPACK_ID = 'play-with-friend';
const INSTALL_STATUS_LOOKS = ['idle', 'ok', 'loading', 'warn', 'muted'];

// Labels of the player's group per server id, so that a failed or slow request still shows
// the last one the site gave.
let serverPrivileges = {};
let installCheckToken = 0;
let customLaunch = {version: '1.20.4', username: ''};
let localAccounts = [];

function updateFeedbackBox() {
  const box = $('feedbackBox');
  const hasError = !!$('errorMsg').textContent;
  const visible = hasError || $('installHint').style.display !== 'none' ||
      $('errorHelp').style.display !== 'none';
  setShown(box, visible);
  if (box) box.classList.toggle('is-error', hasError);
}

function showError(message) {
  const text = message ? String(message) : '';
  setText($('errorMsg'), text);
  const topic = text ? helpTopicFor(text) : '';
  $('errorHelp').dataset.topic = topic;
  setShown($('errorHelp'), !!topic);
  updateFeedbackBox();
}

function userName() {
  return currentUser && typeof currentUser.username === 'string' ? currentUser.username.trim() : '';
}

function getActiveVersionLabel() {
  if (isFriendMode()) {
    return friendGame && friendGame.version ? String(friendGame.version) : FRIEND_VERSION_LABEL;
  }
  if (isCustomMode()) {
    const listed = $('clientSelect') ? $('clientSelect').value : '';
    return listed || (customLaunch && customLaunch.version) || '—';
  }
  const server = getSelectedServer();
  if (!server) return '—';
  return String(server.version || server.mcVersion || '—');
}

function getActiveModpack() {
  if (isFriendMode()) {
    const spec = window.__friendModpackSpec && typeof window.__friendModpackSpec === 'object' ?
        window.__friendModpackSpec :
        {};
    return {id: (friendGame && friendGame.modpack) || FRIEND_MODPACK_ID, ...spec};
  }
  if (isCustomMode()) return null;
  const server = getSelectedServer();
  return server && server.modpackSpec ? server.modpackSpec : null;
}

// The profile whose files the install check and the launch use.
function getActiveProfileId() {
  if (isFriendMode()) return (friendGame && friendGame.modpack) || FRIEND_MODPACK_ID;
  if (isCustomMode()) return CUSTOM_ID;
  const server = getSelectedServer();
  return server ? String(server.id) : null;
}

function getLaunchUsername() {
  if (!isCustomMode()) return userName();
  const typed = $('nickCustomInput') ? $('nickCustomInput').value.trim() : '';
  const listed = $('nickSelect') ? $('nickSelect').value : '';
  return typed || listed || String((customLaunch && customLaunch.username) || '').trim();
}

function betaBlocks(server) {
  return !!server && serverIsZbt(server) && !!mmorpgBetaState && !!mmorpgBetaState.enabled &&
      !mmorpgBetaState.hasAccess;
}

function serverUnavailable(server) {
  return !!server &&
      (!!server.disabled || !!server.comingSoon || (server.statusKnown === true && !server.online));
}

// Why Play cannot be pressed now, or the empty text when it can.
function validatePlay() {
  if (launching) return 'Игра уже запускается';
  const server = getSelectedServer();
  if (!isLocalGameMode() && !server) return 'Выберите сервер';
  if (isFriendMode() && !currentUser) return 'Войдите в аккаунт';
  if (getLaunchUsername().length < 3)
    return currentUser ? 'Ник: минимум 3 символа' : 'Войдите в аккаунт';
  if (getActiveVersionLabel() === '—') return 'Выберите версию';
  if (betaBlocks(server)) return 'Закрытый бета-тест';
  if (!isLocalGameMode() && serverUnavailable(server)) return 'Сервер недоступен';
  return '';
}

function updatePlayButton() {
  if (!playBtn) return;
  const blocked = !!validatePlay();
  playBtn.disabled = blocked;
  playBtn.classList.toggle('is-ready', !blocked && !launching);
  if (launching) return;
  const server = isLocalGameMode() ? null : getSelectedServer();
  let text = 'Играть';
  if (betaBlocks(server)) {
    text = 'ЗБТ — нужна заявка';
  } else if (serverUnavailable(server)) {
    text = 'Технические работы';
  } else if (activeInstallState === 'missing') {
    text = 'Установить';
  }
  playBtn.textContent = text;
}

function siteAvatarUrl(profile) {
  const p = profile || currentUser || {};
  let raw = '/assets/avatars/emerald.svg';
  if (typeof p.avatarUrl === 'string' && p.avatarUrl)
    raw = p.avatarUrl;
  else if (typeof p.avatar === 'string' && p.avatar)
    raw = '/assets/avatars/' + p.avatar + '.svg';
  if (/^https?:\/\//i.test(raw)) return raw;
  return getApiUrl() + (raw.startsWith('/') ? raw : '/' + raw);
}

function setAvatarSrc(url, isSite) {
  const img = $('avatar');
  if (!img) return;
  const safe = safeResourceUrl(url);
  if (safe) img.setAttribute('src', safe);
  img.classList.toggle('is-site-avatar', !!isSite);
}

function updateAvatar(arg) {
  const opts = arg && typeof arg === 'object' ? arg : {};
  const nickText = typeof arg === 'string' ? arg : '';
  if (isCustomMode() || !currentUser) {
    const nick =
        nickText || opts.nick || (isCustomMode() ? getLaunchUsername() : userName()) || 'Steve';
    setAvatarSrc(HEAD_SERVICE_URL + encodeURIComponent(nick) + '/64', false);
    return;
  }
  if (opts.skinHeadUrl) {
    setAvatarSrc(opts.skinHeadUrl, false);
    return;
  }
  setAvatarSrc(siteAvatarUrl(opts.profile), true);
}

function applyProfile(profile, refreshAvatar) {
  if (!profile || typeof profile !== 'object') return;
  currentUser = profile;
  setText($('userNick'), profile.username || '');
  const coins = Number(profile.coins);
  setText($('userRubies'), Number.isFinite(coins) ? coins : 0);
  setText(
      $('userPriv'),
      typeof profile.privilege === 'string' && profile.privilege ? profile.privilege : 'Игрок');
  if (refreshAvatar !== false && !isCustomMode()) {
    if (getSelectedServer())
      refreshServerSkin();
    else
      updateAvatar({profile});
  }
  if (profile.username) {
    window.launcher.saveSettings({username: String(profile.username)}).catch(() => {});
    showError('');
  }
  updatePlayButton();
}

async function loadProfile() {
  const profile = await window.launcher.getProfile();
  if (profile && profile.username) applyProfile(profile);
  await refreshServerPrivilege();
  await refreshServerSkin();
}

async function ensureLoggedInForFriend() {
  if (!isFriendMode()) return true;
  if (!currentUser) return false;
  try {
    const auth = await window.launcher.checkAuth();
    if (auth && auth.authenticated) return true;
    await loadProfile();
    return !!userName();
  } catch (err) {
    return false;
  }
}

async function refreshMmorpgBeta() {
  try {
    const state = await window.launcher.checkMmorpgBeta();
    mmorpgBetaState = state && typeof state === 'object' ? state : null;
  } catch (err) {
    mmorpgBetaState = null;
  }
  updateZbtPanel();
  updatePlayButton();
}

function zbtPanelState(server) {
  const state = mmorpgBetaState && typeof mmorpgBetaState === 'object' ? mmorpgBetaState : {};
  if (state.hasAccess) {
    const name = server && server.name ? String(server.name) : 'сервера';
    return {
      look: 'ok',
      icon: '✓',
      heading: 'ЗБТ — доступ есть',
      text: 'Моды «' + name + '» разблокированы. Можно нажимать «Играть».',
      button: '',
    };
  }
  if (state.status === 'pending') {
    return {
      look: 'pending',
      icon: '⏳',
      heading: 'Заявка на рассмотрении',
      text: 'Обычно ответ за 1–2 дня. Статус обновится автоматически.',
      button: 'Статус заявки на сайте',
    };
  }
  if (state.status === 'rejected') {
    return {
      look: 'rejected',
      icon: '✕',
      heading: 'Заявка отклонена',
      text: 'Можно подать заявку повторно на сайте.',
      button: 'Подать заявку снова',
    };
  }
  return {
    look: 'apply',
    icon: '🛡',
    heading: 'Закрытый бета-тест',
    text: 'Скачивание modpack только после одобрения заявки на сайте.',
    button: 'Подать заявку на ЗБТ',
  };
}

function updateZbtPanel() {
  const panel = $('zbtPanel');
  const server = isLocalGameMode() ? null : getSelectedServer();
  if (!server || !serverIsZbt(server)) {
    setShown(panel, false);
    if (playBtn) playBtn.classList.remove('is-locked');
    return;
  }
  const view = zbtPanelState(server);
  setShown(panel, true);
  panel.dataset.look = view.look;
  setText($('zbtIcon'), view.icon);
  setText($('zbtHeading'), view.heading);
  setText($('zbtText'), view.text);
  setText($('zbtApplyBtn'), view.button);
  setShown($('zbtApplyBtn'), !!view.button);
  if (playBtn) playBtn.classList.toggle('is-locked', view.look !== 'ok');
}

// The site's list ({groups: [{name, entries: [{id}]}], flat}) or the built-in flat list of
// {id, type} objects.
function versionCatalogOf(answer) {
  if (Array.isArray(answer)) {
    const flat = answer.filter((v) => v && typeof v.id === 'string');
    return {flat, groups: flat.length ? [{name: 'Релизы', entries: flat}] : []};
  }
  const res = answer && typeof answer === 'object' ? answer : {};
  const groups =
      Array.isArray(res.groups) ? res.groups.filter((g) => g && typeof g === 'object') : [];
  let flat = Array.isArray(res.flat) ? res.flat : [];
  if (!flat.length) {
    flat = groups.flatMap((g) => (Array.isArray(g.entries) ? g.entries : []));
  }
  return {flat, groups};
}

async function loadVersionCatalog() {
  if (versionCatalog.flat.length) return;
  try {
    versionCatalog = versionCatalogOf(await window.launcher.fetchMcVersions());
  } catch (err) {
    console.warn('[versions] catalogue not loaded', err);
    return;
  }
  const select = $('clientSelect');
  if (!select) return;
  select.textContent = '';
  versionCatalog.groups.forEach((group) => {
    const node = el('optgroup', {label: String(group.name || '')});
    (Array.isArray(group.entries) ? group.entries : []).forEach((entry) => {
      if (entry && entry.id)
        node.appendChild(el('option', {value: String(entry.id), text: entry.id}));
    });
    select.appendChild(node);
  });
  const wanted = (customLaunch && customLaunch.version) || '1.20.4';
  const options = [...select.options].map((o) => o.value);
  select.value = options.includes(wanted) ? wanted : options[0] || '';
}

async function saveCustomLaunch(patch) {
  customLaunch = {...customLaunch, ...(patch || {})};
  if (settings) settings.customLaunch = {...customLaunch};
  try {
    await window.launcher.saveSettings({customLaunch});
  } catch (err) {
    console.warn('[custom] launch choice not saved', err);
  }
}

function fillNickSelect() {
  const select = $('nickSelect');
  if (!select) return;
  const names = new Set(localAccounts);
  if (userName()) names.add(userName());
  if (customLaunch && customLaunch.username) names.add(String(customLaunch.username));
  select.textContent = '';
  names.forEach((name) => select.appendChild(el('option', {value: name, text: name})));
}

async function persistLocalAccount(nickname) {
  const nick = String(nickname || '').trim();
  if (nick.length < 3) return;
  if (!localAccounts.includes(nick)) localAccounts.push(nick);
  try {
    await window.launcher.saveSettings({localAccounts});
  } catch (err) {
    console.warn('[custom] nickname list not saved', err);
  }
  fillNickSelect();
  $('nickSelect').value = nick;
}

// The own-game choices kept in the settings file (the nickname list lives for the session).
function adoptSavedLaunchChoices(saved) {
  const s = saved && typeof saved === 'object' ? saved : {};
  const c = s.customLaunch && typeof s.customLaunch === 'object' ? s.customLaunch : {};
  customLaunch = {
    version: typeof c.version === 'string' && c.version ? c.version : '1.20.4',
    username: typeof c.username === 'string' ? c.username : '',
  };
  if (Array.isArray(s.localAccounts)) {
    localAccounts = s.localAccounts.filter((n) => typeof n === 'string' && n.trim().length >= 3);
  }
}

function rememberedPrivilege(id) {
  return Object.prototype.hasOwnProperty.call(serverPrivileges, id) ? serverPrivileges[id] : '';
}

function userPrivilege() {
  return currentUser && typeof currentUser.privilege === 'string' && currentUser.privilege ?
      currentUser.privilege :
      'Игрок';
}

async function refreshServerPrivilege() {
  const line = $('userPriv');
  const server = isLocalGameMode() ? null : getSelectedServer();
  if (!currentUser || isCustomMode() || (!isFriendMode() && !server)) {
    setText(line, '—');
    return;
  }
  if (isFriendMode()) {
    setText(line, userPrivilege());
    return;
  }
  const id = String(server.id);
  setText(line, rememberedPrivilege(id) || userPrivilege());
  setText(line, '…');
  let shown;
  try {
    const res = await window.launcher.fetchServerPrivilege(id);
    const privilege = res && typeof res.privilege === 'string' ? res.privilege : '';
    shown = privilege || rememberedPrivilege(id) || 'Игрок';
    serverPrivileges[id] = shown;
  } catch (err) {
    shown = rememberedPrivilege(id) || userPrivilege();
  }
  // An answer for a server the player has meanwhile left belongs to that server only.
  const now = getSelectedServer();
  if (now && String(now.id) === id && !isLocalGameMode()) setText(line, shown);
}

async function refreshServerSkin() {
  const server = isLocalGameMode() ? null : getSelectedServer();
  if (isCustomMode() || !currentUser || !server) {
    updateAvatar({profile: currentUser});
    return;
  }
  const id = String(server.id);
  let head = '';
  try {
    const res = await window.launcher.fetchServerSkin(id);
    const skin = res && res.skin && typeof res.skin === 'object' ? res.skin : {};
    head = skin.headDataUrl || skin.headProxyUrl || skin.headUrl || '';
  } catch (err) {
    head = '';
  }
  const now = getSelectedServer();
  if (!now || String(now.id) !== id) return;
  if (head)
    updateAvatar({skinHeadUrl: head});
  else
    updateAvatar({profile: currentUser});
}

function installStateOf(text) {
  const lower = String(text || '').toLowerCase();
  if (lower.includes('не установлено')) return 'missing';
  if (text === 'Установлено') return 'installed';
  if (text === 'Проверка...') return 'checking';
  return 'unknown';
}

function installLookOf(text) {
  if (!text || text === '—') return 'idle';
  if (text === 'Установлено') return 'ok';
  if (text === 'Проверка...') return 'loading';
  if (String(text).toLowerCase().includes('не установлено')) return 'warn';
  return 'muted';
}

function updateVersionUI(status) {
  const line = $('versionStatus');
  let text;
  if (isCustomMode()) {
    text = status || 'Выберите версию';
  } else if (isFriendMode()) {
    setText($('selectedVersion'), (friendGame && friendGame.name) || 'Игра с другом');
    text = status || 'Essential Mod';
  } else {
    const server = getSelectedServer();
    setText($('selectedVersion'), server ? server.name || '—' : '—');
    text = status || (server ? '—' : 'Выберите сервер');
  }
  setText(line, text);
  activeInstallState = installStateOf(text);
  if (line) {
    INSTALL_STATUS_LOOKS.forEach((look) => line.classList.remove('is-' + look));
    line.classList.add('is-' + installLookOf(text));
  }
  updatePlayButton();
}

async function refreshInstallStatus() {
  const version = getActiveVersionLabel();
  if (!version || version === '—') {
    installCheckToken += 1;
    updateVersionUI(isCustomMode() ? 'Выберите версию' : 'Выберите сервер');
    return;
  }
  installCheckToken += 1;
  const token = installCheckToken;
  updateVersionUI('Проверка...');
  let text;
  try {
    const res = await window.launcher.checkVersionStatus(
        {version, modpack: getActiveModpack(), profileId: getActiveProfileId()});
    if (!res) {
      text = '—';
    } else if (res.installed) {
      text = 'Установлено';
    } else if (res.clientReady && !res.modsReady) {
      text = 'Не установлено · моды';
    } else {
      text = 'Не установлено';
    }
  } catch (err) {
    text = 'Не установлено';
  }
  // A check that a newer one has overtaken speaks of a selection no longer shown.
  if (token !== installCheckToken) return;
  updateVersionUI(text);
}

function applySelectionMode() {
  const custom = isCustomMode();
  const friend = isFriendMode();
  setShown($('selectedVersion'), !custom);
  setShown($('clientSelect'), custom);
  setText(
      $('versionHint'),
      friend     ? 'Essential Mod · Fabric 1.20.1' :
          custom ? '' :
                   'Сборка установится при первом запуске');
  setShown($('accountCard'), !custom);
  setShown($('nickCustomField'), custom);
  if (custom) {
    setText($('selectedVersion'), '—');
    fillNickSelect();
    const saved = String((customLaunch && customLaunch.username) || userName());
    $('nickCustomInput').value = saved;
    if ([...$('nickSelect').options].some((o) => o.value === saved)) $('nickSelect').value = saved;
    updateAvatar(saved);
  } else if (friend) {
    setText($('selectedVersion'), (friendGame && friendGame.name) || 'Игра с другом');
    refreshServerPrivilege();
    refreshServerSkin();
  } else {
    const server = getSelectedServer();
    setText($('selectedVersion'), server ? server.name || '—' : '—');
    refreshServerPrivilege();
    refreshServerSkin();
  }
  updatePlayButton();
  updateZbtPanel();
  if (getActiveVersionLabel() !== '—') refreshInstallStatus();
}

// The launch's progress events: a message with an optional size, or a task count.
function setProgress(data) {
  const d = data && typeof data === 'object' ? data : {};
  setShown($('progressPanel'), true);
  const mib = (bytes) => Math.round(Number(bytes) / (1024 * 1024));
  const fill = $('progressFill');
  if (d.message) {
    let label = String(d.message);
    if (d.bytes !== undefined && d.bytes !== null) {
      if (fill) fill.style.width = '100%';
      label += ' (' + mib(d.bytes) + ' МБ)';
    } else if (Number.isFinite(Number(d.percent)) && d.percent !== null) {
      if (fill) fill.style.width = Math.max(0, Math.min(100, Math.round(Number(d.percent)))) + '%';
    }
    setText($('progressDetail'), label);
  } else if (Number(d.total) > 0 && d.task !== undefined && d.task !== null) {
    const percent = Math.round((100 * Number(d.task)) / Number(d.total));
    if (fill) fill.style.width = percent + '%';
    let label = 'Загрузка: ' + percent + '% (' + d.task + '/' + d.total + ')';
    if (d.bytes !== undefined && d.bytes !== null) label += ' · ' + mib(d.bytes) + ' МБ';
    setText($('progressDetail'), label);
    setText($('progressPercent'), percent + '%');
  }
  if (d.type) {
    const type = String(d.type);
    setText(
        $('progressPhase'),
        Object.prototype.hasOwnProperty.call(PROGRESS_TYPE_LABELS, type) ?
            PROGRESS_TYPE_LABELS[type] :
            type);
  }
}

// A media-tools sync outside a launch reports into the launch's progress panel, and no launch
// event closes the panel then: the call closes it itself, however the sync ends. A launch that
// runs meanwhile keeps its panel.
async function syncMediaToolsOutsideLaunch(profileId) {
  try {
    return await window.launcher.syncMediaToolsNow(profileId);
  } finally {
    if (!launching) setShown($('progressPanel'), false);
  }
}

// --- server list ------------------------------------------------------------------------

function applyLauncherData(data, keepSelection) {
  const d = data && typeof data === 'object' ? data : {};
  customGame = null;
  friendGame = null;
  window.__friendModpackSpec = undefined;
  servers = Array.isArray(d.servers) ? d.servers.filter((s) => s && typeof s === 'object') : [];
  serversStatus = Array.isArray(d.status) ? d.status : [];
  if (typeof d.apiUrl === 'string' && safeExternalUrl(d.apiUrl)) {
    settings = {...(settings || {}), apiUrl: d.apiUrl};
  }
  const site = safeExternalUrl(typeof d.apiUrl === 'string' && d.apiUrl ? d.apiUrl : getApiUrl());
  const siteLink = $('siteLink');
  if (siteLink && site) {
    siteLink.textContent = new URL(site).hostname;
    siteLink.dataset.url = site;
  }
  const wanted = keepSelection && selectionId ? selectionId :
      settings && settings.selectionId        ? settings.selectionId :
                                                '';
  const normalized = normalizeSelectionId(wanted);
  const match = servers.find((s) => selectionIdsMatch(s.id, normalized));
  if (!normalized || normalized === CUSTOM_ID || normalized === FRIEND_ID || !match) {
    selectionId = servers.length ? String(servers[0].id) : '';
  } else {
    selectionId = String(match.id);
  }
  renderServers(true);
  applySelectionMode();
  if (d.offline) {
    const line = $('lastUpdate');
    if (line) {
      line.textContent = '';
      line.appendChild(el('span', {class: 'offline-dot'}));
      line.appendChild(
          document.createTextNode('Офлайн: ' + (d.offlineReason || 'нет связи с сайтом')));
    }
  } else {
    markUpdated();
  }
}

function markUpdated() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  const line = $('lastUpdate');
  if (!line) return;
  line.textContent = '';
  line.appendChild(el('span', {class: 'live-dot'}));
  line.appendChild(document.createTextNode(
      'Обновлено: ' + two(now.getHours()) + ':' + two(now.getMinutes()) + ':' +
      two(now.getSeconds()) + ' · авто каждые ' + AUTO_STATUS_MS / 1000 + ' сек'));
}

async function paintCachedServers() {
  if (servers.length) return;
  const epoch = serversEpoch;
  try {
    const data = await window.launcher.cachedLauncherData();
    if (epoch !== serversEpoch) return;
    if (data && Array.isArray(data.servers) && data.servers.length && !servers.length) {
      applyLauncherData(data, true);
      serversLoadState = 'loaded';
      renderServers(true);
    }
  } catch (err) {
    // No cache yet: the network refresh fills the list.
  }
}

async function loadServers(keepSelection) {
  const epoch = serversEpoch;
  const data = await window.launcher.fetchLauncherData();
  if (epoch !== serversEpoch) return;
  applyLauncherData(data, keepSelection);
  renderServers(true);
}

async function refreshAll(manual) {
  if (refreshing) return;
  const epoch = serversEpoch;
  if (!servers.length) {
    serversLoadState = 'loading';
    renderServers();
  }
  if (manual) serversAutoRetries = 0;
  setRefreshing(true);
  try {
    await ensureLocalCustomGame().catch(() => {});
    await loadServers(true);
    serversLoadState = servers.length ? 'loaded' : 'failed';
    renderServers(true);
    if (currentUser && epoch === serversEpoch) {
      await loadProfile().catch(() => {});
      await refreshMmorpgBeta();
    }
  } catch (err) {
    await ensureLocalCustomGame().catch(() => {});
    serversLoadState = servers.length ? 'loaded' : 'failed';
    renderServers(true);
    if (manual)
      showError(errorMessageOf(err, typeof err === 'string' && err ? err : 'Ошибка обновления'));
  } finally {
    setRefreshing(false);
  }
  if (epoch !== serversEpoch) return;
  if (!servers.length && serversAutoRetries < 4) {
    serversAutoRetries += 1;
    setTimeout(() => refreshAll(false), Math.min(2000 * serversAutoRetries, 8000));
  } else if (servers.length) {
    serversAutoRetries = 0;
  }
}

// Log-out: the list, the selection and the remembered labels belong to the old session.
function resetServersScreen() {
  stopRefreshTimers();
  serversEpoch += 1;
  servers = [];
  serversStatus = [];
  selectionId = CUSTOM_ID;
  serversLoadState = 'idle';
  serversAutoRetries = 0;
  serverPrivileges = {};
  installCheckToken += 1;
  renderServers(true);
}

function setRefreshing(flag) {
  refreshing = flag;
  const btn = $('refreshBtn');
  if (btn) {
    btn.disabled = flag;
    btn.classList.toggle('is-loading', flag);
  }
}

async function refreshStatus() {
  if (refreshing || !servers.length) return;
  setRefreshing(true);
  try {
    const list = await window.launcher.fetchServersStatus();
    const entries = Array.isArray(list)    ? list :
        list && Array.isArray(list.status) ? list.status :
                                             [];
    servers.forEach((server) => {
      const entry =
          entries.find(
              (e) => e && (e.id === server.id || (server.apiId && e.id === server.apiId))) ||
          {};
      server.online = !!entry.online;
      server.players = entry.players || 0;
      server.max = entry.max || 0;
    });
    renderServers();
    markUpdated();
  } catch (err) {
    // The next period tries again.
  } finally {
    setRefreshing(false);
  }
}

function stopRefreshTimers() {
  refreshTimers.forEach((t) => clearInterval(t));
  refreshTimers = [];
}

function startRefreshTimers() {
  stopRefreshTimers();
  if (window.LauncherPerf && window.LauncherPerf.isIdle()) return;
  refreshTimers = [
    setInterval(() => refreshStatus(), AUTO_STATUS_MS),
    setInterval(() => refreshAll(false), AUTO_FULL_MS),
    setInterval(() => refreshFriendsAlerts(), AUTO_DM_MS),
  ];
}

window.onLauncherPerfIdle = function(idle) {
  if (idle) {
    stopRefreshTimers();
  } else if (currentUser) {
    startRefreshTimers();
  }
  if (typeof onFriendsIdleChange === 'function') onFriendsIdleChange(idle);
};

function updateOnlineSummary() {
  const count = $('toolbarOnlineCount');
  if (!count) return;
  if (!servers.length) {
    count.textContent = '—';
    return;
  }
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const players = servers.reduce((sum, s) => sum + num(s.players), 0);
  const max = servers.reduce((sum, s) => sum + num(s.max), 0);
  count.textContent = max > 0 ? players + ' / ' + max : String(players);
}

function cardIcon(server, id) {
  const covers = window.LauncherCovers;
  const drawing = covers ? covers.iconFor(id) : '';
  if (!drawing) {
    const content = typeof server.icon === 'string' && server.icon && !/[/.:]/.test(server.icon) ?
        server.icon :
        el('span', {class: 'icon icon-gamepad', 'aria-hidden': 'true'});
    return el('span', {class: 'server-icon'}, content);
  }
  const img = el('img', {class: 'server-icon-img', src: drawing, width: 40, height: 40, alt: ''});
  img.addEventListener('error', function fallback() {
    img.removeEventListener('error', fallback);
    img.setAttribute('src', covers.FALLBACK_ICON);
  });
  return el('span', {class: 'server-icon'}, img);
}

// `kept` (optional): the canvas of this server's card in the grid before this paint, taken
// over when its look and tint are the same, so that its sky keeps its place in time instead of
// starting over at every status refresh.
function renderNetworkServerCard(server, index, kept) {
  const selected = selectionIdsMatch(server.id, selectionId);
  const locked = serverIsZbt(server);
  const unavailable = serverUnavailable(server);
  const color = safeHexColor(server.color, DEFAULT_CARD_COLOR);
  const id = String(server.id === null || server.id === undefined ? '' : server.id);
  const tessark = ['GRIEF', 'Ванилла', 'Tessark'].includes(id);
  const title = tessark ? 'Tessark' : server.name || id;
  const mode = server.mode || (tessark ? 'Anarchy' : 'Режим');

  let badge;
  if (server.statusKnown !== true) {
    badge =
        el('span', {class: 'status-badge pending', title: 'Статус обновляется'},
           el('span', {class: 'status-dot loading'}), 'Проверка');
  } else if (server.online) {
    badge =
        el('span', {class: 'status-badge online', title: 'Игроков онлайн'},
           el('span', {class: 'status-dot live'}), String(Number(server.players) || 0));
  } else {
    badge =
        el('span', {
          class: 'status-badge offline',
          title: typeof server.statusMessage === 'string' && server.statusMessage ?
              server.statusMessage :
              'Сервер недоступен',
        },
           el('span', {class: 'status-dot'}), 'Тех. работы');
  }

  const covers = window.LauncherCovers;
  const cover = el('div', {class: 'server-cover'});
  if (covers) cover.style.backgroundImage = 'url("' + covers.coverFor(id) + '")';
  const shaders = window.ServerShaders;
  if (shaders) {
    const look = shaders.resolveKey(id, server.version || server.mcVersion || '');
    const same = kept && kept.dataset.shader === look && kept.dataset.tint === color;
    cover.appendChild(same ? kept : el('canvas', {
      class: 'server-shader',
      'aria-hidden': 'true',
      dataset: {shader: look, tint: color},
    }));
  }
  cover.appendChild(el('div', {class: 'server-cover-shade'}));

  const card = el(
      'div', {
        class: 'server-card' + (selected ? ' selected' : '') + (locked ? ' zbt' : '') +
            (unavailable       ? ' offline disabled' :
                 server.online ? '' :
                                 ' status-pending'),
        role: 'button',
        tabindex: unavailable ? '-1' : '0',
        'aria-disabled': unavailable ? 'true' : null,
        'aria-pressed': selected ? 'true' : 'false',
        // The card's sky lives while the pointer is on the card.
        dataset: {id, shaderHost: ''},
      },
      cover, locked ? el('span', {class: 'zbt-ribbon', title: 'Закрытый бета-тест'}, 'ЗБТ') : null,
      el('div', {class: 'server-card-body'}, cardIcon(server, id),
         el('div', {class: 'server-text'}, el('div', {class: 'server-title', text: title}),
            el('div', {class: 'server-mode', text: mode})),
         badge));
  card.style.setProperty('--card-color', color);
  card.style.animationDelay = index > 0 && index < 4 ? index * 0.05 + 's' : '';
  return card;
}

// The grid's place-holder while there is no list: a spinner while loading, the failure text
// once a load has failed.
function showServersEmpty(shown) {
  const box = $('serversEmpty');
  if (!box) return;
  setShown(box, shown);
  if (!shown) return;
  const failed = serversLoadState === 'failed';
  box.classList.toggle('is-failed', failed);
  setShown($('serversEmptySpinner'), !failed);
  setShown($('serversEmptyTitle'), failed);
  setText($('serversEmptyTitle'), failed ? 'Не удалось загрузить серверы' : '');
  setText(
      $('serversEmptyText'),
      failed ?
          'Проверьте интернет — список обновится автоматически. Или нажмите «Обновить» вверху справа.' :
          'Загрузка серверов…');
}

// What the grid's cards were last painted from (see renderServers).
let gridLook = '';

function renderServers(force) {
  const grid = $('serversGrid');
  if (!grid) return;
  const localRow = $('localGamesRow');
  if (localRow) {
    localRow.textContent = '';
    setShown(localRow, false);
  }
  const serversShown = $('serversView') && $('serversView').classList.contains('on');
  if (!serversShown && !force) {
    updateOnlineSummary();
    return;
  }
  const network = servers.filter((s) => s.id !== CUSTOM_ID && s.kind !== 'custom');
  // What the cards show. The status is asked for every 15 s and mostly comes back the same:
  // the grid is then left as it is, since painting it again costs the whole grid's repaint in
  // software.
  const look = JSON.stringify(network.map(
      (s) => [s, selectionIdsMatch(s.id, selectionId), serverIsZbt(s), serverUnavailable(s)]));
  if (network.length && look === gridLook && grid.querySelector('.server-card')) {
    updateOnlineSummary();
    return;
  }
  gridLook = network.length ? look : '';
  // A card that was on screen before this paint is the same card painted again: it keeps its
  // canvas, and its entrance is over before it starts (the entrance's end state holds, the
  // look a card keeps once it has come in).
  const shown = new Map();
  grid.querySelectorAll('.server-card').forEach((c) => {
    shown.set(c.dataset.id, c.querySelector('canvas.server-shader'));
  });
  grid.textContent = '';
  if (!servers.length) {
    showServersEmpty(true);
    updateOnlineSummary();
    return;
  }
  showServersEmpty(false);
  network.forEach((s, i) => {
    const id = String(s.id === null || s.id === undefined ? '' : s.id);
    const card = renderNetworkServerCard(s, i, shown.get(id));
    if (shown.has(id)) card.style.animationDelay = '-1s';
    grid.appendChild(card);
  });
  updateOnlineSummary();
  bindServerCards();
  if (window.ServerShaders) window.ServerShaders.sync(grid);
}

function bindServerCards() {
  document.querySelectorAll('#serversGrid .server-card:not(.disabled)').forEach((card) => {
    const id = card.dataset.id;
    card.addEventListener('click', () => selectEntry(id));
    card.addEventListener('dblclick', () => {
      selectEntry(id);
      updatePlayButton();
      if (!playBtn.disabled) playBtn.click();
    });
    card.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        selectEntry(id);
      }
    });
  });
}

function selectEntry(id) {
  const raw = String(id === null || id === undefined ? '' : id);
  selectionId = normalizeSelectionId(raw);
  showError('');
  const local = selectionId === CUSTOM_ID || selectionId === FRIEND_ID;
  if (settings) {
    settings.selectionId = raw;
    settings.serverId = local ? null : raw;
  }
  window.launcher.saveSettings({selectionId: raw, serverId: local ? null : raw}).catch(() => {});
  renderServers();
  // Also refreshes the install status, the privilege and the skin of the new selection.
  applySelectionMode();
}

// --- bindings ---------------------------------------------------------------------------

(function bindSidePanel() {
  // A site picture that does not load leaves our own head in place of a broken image.
  const avatar = $('avatar');
  avatar.addEventListener('error', () => {
    if (avatar.getAttribute('src') !== AVATAR_FALLBACK) avatar.setAttribute('src', AVATAR_FALLBACK);
  });
  $('refreshBtn').addEventListener('click', () => refreshAll(true));
  bindHelpLink($('helpLink'), '');
  bindHelpLink($('errorHelpLink'), () => $('errorHelp').dataset.topic || '');
  bindHelpLink($('btnHelp'), '');
  $('siteLink').addEventListener('click', (e) => {
    e.preventDefault();
    const url = safeExternalUrl(e.currentTarget.dataset.url || getApiUrl());
    if (url) window.launcher.openExternal(url).catch(() => {});
  });
})();

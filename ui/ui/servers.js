// Server cards, their status, the side panel of the selection (account card, play button,
// error line and help links) and the friends alerts of the servers screen.

const AUTO_STATUS_MS = 15000;
const AUTO_FULL_MS = 60000;
const AUTO_DM_MS = 12000;
const DEFAULT_CARD_COLOR = '#c9a254';
const HEAD_SERVICE_URL = 'https://mc-heads.net/avatar/';
const HELP_TOPICS = [
  {needles: ['Forge meta', 'ECONNRESET'], topic: '#forge-econnreset'},
  {needles: ['SSL', 'CERTIFICATE', 'сертификат'], topic: '#ssl'},
  {needles: ['SmartScreen', 'Defender', 'антивирус', 'trojan', 'вирус'], topic: '#smartscreen'},
  {needles: ['вход', 'сессия', 'login', 'авториз', 'cookie', 'парол'], topic: '#launcher-auth'},
  {
    needles: ['ETIMEDOUT', 'ENOTFOUND', 'fetch failed', 'нет связи', 'connect', 'таймаут'],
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

function validatePlay() {
  if (!currentUser) return 'Войдите в аккаунт';
  if (launching) return 'Игра уже запускается';
  if (isLocalGameMode()) return '';
  const server = getSelectedServer();
  if (!server) return 'Выберите сервер';
  if (server.disabled || server.comingSoon) return 'Сервер недоступен';
  if (serverIsZbt(server) && !(mmorpgBetaState && mmorpgBetaState.hasAccess)) {
    return 'Закрытый бета-тест';
  }
  return '';
}

function updatePlayButton() {
  if (!playBtn) return;
  playBtn.disabled = !!validatePlay();
  playBtn.classList.toggle('is-ready', !playBtn.disabled);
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
  if (isLocalGameMode() || !currentUser) {
    const nick = nickText || opts.nick || (currentUser && currentUser.username) || 'Steve';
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
  if (refreshAvatar !== false) {
    if (!isCustomMode() && getSelectedServer())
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

function updateZbtPanel() {
  const server = getSelectedServer();
  const shown = !!server && serverIsZbt(server);
  setShown($('zbtPanel'), shown);
  setShown($('zbtApplyBtn'), shown && !(mmorpgBetaState && mmorpgBetaState.hasAccess));
}

async function loadVersionCatalog() {
  try {
    const res = await window.launcher.fetchMcVersions();
    if (res && typeof res === 'object') {
      versionCatalog = {
        flat: Array.isArray(res.flat) ? res.flat : [],
        groups: Array.isArray(res.groups) ? res.groups : [],
      };
    }
  } catch (err) {
    console.warn('[versions] catalogue not loaded', err);
  }
}

async function refreshServerPrivilege() {
  const server = getSelectedServer();
  if (!server || !currentUser) return;
  try {
    const res = await window.launcher.fetchServerPrivilege(String(server.id));
    const privilege = res && typeof res.privilege === 'string' ? res.privilege : '';
    if (privilege) setText($('userPriv'), privilege);
  } catch (err) {
    // The account card keeps the site-wide group.
  }
}

async function refreshServerSkin() {
  const server = getSelectedServer();
  if (isCustomMode() || !currentUser || !server) {
    updateAvatar({profile: currentUser});
    return;
  }
  try {
    const res = await window.launcher.fetchServerSkin(String(server.id));
    const skin = res && res.skin && typeof res.skin === 'object' ? res.skin : {};
    const head = skin.headDataUrl || skin.headProxyUrl || skin.headUrl;
    if (head)
      updateAvatar({skinHeadUrl: head});
    else
      updateAvatar({profile: currentUser});
  } catch (err) {
    updateAvatar({profile: currentUser});
  }
}

function refreshInstallStatus() { activeInstallState = 'unknown'; }

function applySelectionMode() {
  const server = getSelectedServer();
  setText($('selectedVersion'), server ? server.version || '—' : '—');
  setShown($('nickCustomField'), isCustomMode());
  updateZbtPanel();
  updatePlayButton();
}

// --- server list ------------------------------------------------------------------------

function applyLauncherData(data, keepSelection) {
  const d = data && typeof data === 'object' ? data : {};
  customGame = null;
  friendGame = null;
  window.__friendModpackSpec = undefined;
  servers = Array.isArray(d.servers) ? d.servers.filter((s) => s && typeof s === 'object') : [];
  serversStatus = Array.isArray(d.status) ? d.status : [];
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
    setText($('lastUpdate'), 'Офлайн: ' + (d.offlineReason || 'нет связи с сайтом'));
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
  try {
    const data = await window.launcher.cachedLauncherData();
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
  const data = await window.launcher.fetchLauncherData();
  applyLauncherData(data, keepSelection);
  renderServers(true);
}

async function refreshAll(manual) {
  if (refreshing) return;
  if (!servers.length) serversLoadState = 'loading';
  if (manual) serversAutoRetries = 0;
  setRefreshing(true);
  try {
    await ensureLocalCustomGame().catch(() => {});
    await loadServers(true);
    serversLoadState = servers.length ? 'loaded' : 'failed';
    if (currentUser) {
      await loadProfile().catch(() => {});
      await refreshMmorpgBeta();
    }
  } catch (err) {
    serversLoadState = servers.length ? 'loaded' : 'failed';
    renderServers(true);
    if (manual) showError(errorMessageOf(err, 'Ошибка обновления'));
  } finally {
    setRefreshing(false);
  }
  if (!servers.length && serversAutoRetries < 4) {
    serversAutoRetries += 1;
    setTimeout(() => refreshAll(false), Math.min(2000 * serversAutoRetries, 8000));
  } else if (servers.length) {
    serversAutoRetries = 0;
  }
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
    if (typeof stopFriendDmPoll === 'function') stopFriendDmPoll();
  } else if (currentUser) {
    startRefreshTimers();
  }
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

function renderNetworkServerCard(server, index) {
  const selected = selectionIdsMatch(server.id, selectionId);
  const locked = serverIsZbt(server);
  const unavailable =
      !!server.disabled || !!server.comingSoon || (server.statusKnown === true && !server.online);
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

  const card =
      el('div', {
        class: 'server-card' + (selected ? ' selected' : '') + (locked ? ' zbt' : '') +
            (unavailable       ? ' offline disabled' :
                 server.online ? '' :
                                 ' status-pending'),
        role: 'button',
        tabindex: unavailable ? '-1' : '0',
        'aria-disabled': unavailable ? 'true' : null,
        dataset: {id},
      },
         el('div', {class: 'server-cover'}, el('div', {class: 'server-cover-shade'})),
         locked ? el('span', {class: 'zbt-ribbon', title: 'Закрытый бета-тест'}, 'ЗБТ') : null,
         el('div', {class: 'server-card-body'},
            el('span', {class: 'server-icon'},
               typeof server.icon === 'string' && server.icon && !/[/.:]/.test(server.icon) ?
                   server.icon :
                   el('span', {class: 'icon icon-gamepad', 'aria-hidden': 'true'})),
            el('div', {class: 'server-text'}, el('div', {class: 'server-title', text: title}),
               el('div', {class: 'server-mode', text: mode})),
            badge));
  card.style.setProperty('--card-color', color);
  card.style.animationDelay = index > 0 && index < 4 ? index * 0.05 + 's' : '';
  return card;
}

function renderServers(force) {
  const grid = $('serversGrid');
  if (!grid) return;
  const serversShown = $('serversView') && $('serversView').classList.contains('on');
  if (!serversShown && !force) {
    updateOnlineSummary();
    return;
  }
  grid.textContent = '';
  if (!servers.length) {
    if (serversLoadState === 'failed') {
      grid.appendChild(el(
          'div', {class: 'servers-message'},
          el('div', {class: 'servers-message-title', text: 'Не удалось загрузить серверы'}),
          el('div', {
            class: 'servers-message-text',
            text:
                'Проверьте интернет — список обновится автоматически. Или нажмите «Обновить» вверху справа.'
          })));
    } else {
      grid.appendChild(
          el('div', {class: 'servers-message'}, el('span', {class: 'spinner'}),
             el('span', {text: 'Загрузка серверов…'})));
    }
    updateOnlineSummary();
    return;
  }
  servers.filter((s) => s.id !== CUSTOM_ID && s.kind !== 'custom')
      .forEach((s, i) => grid.appendChild(renderNetworkServerCard(s, i)));
  updateOnlineSummary();
  bindServerCards();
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
  window.launcher.saveSettings({selectionId: raw, serverId: local ? null : raw}).catch(() => {});
  renderServers();
  applySelectionMode();
  refreshInstallStatus();
  if (!local && currentUser) {
    refreshServerPrivilege();
    refreshServerSkin();
  }
}

// --- friends alerts on the servers screen ------------------------------------------------

function getFriendsTabAlertCount() {
  return (Number(lastDmUnread) || 0) + (Number(lastIncomingCount) || 0);
}

function updateFriendsTabBadge() {
  const count = getFriendsTabAlertCount();
  const badge = $('friendsTabBadge');
  setText(badge, count > 99 ? '99+' : String(count));
  setShown(badge, count > 0);
  setShown($('friendsTabDot'), count > 0);
}

async function refreshFriendsAlerts() {
  if (!currentUser) return;
  try {
    const data = await window.launcher.fetchFriends();
    if (data && typeof data === 'object') {
      lastFriendsData = data;
      if (Array.isArray(data.incoming)) lastIncomingCount = data.incoming.length;
    }
  } catch (err) {
    // Kept until the next period.
  }
  updateFriendsTabBadge();
}

async function refreshDmNotifications() { updateFriendsTabBadge(); }

// --- bindings ---------------------------------------------------------------------------

(function bindSidePanel() {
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

// Media mode: who may see the media tab, the shooting switch, OBS, the media folders, the
// confirm dialog, and `VnMediaMode`, the face the other screens call. The library, the viewer
// and the guides overlay live in media-library.js, media-viewer.js and media-guides.js; they
// share the state declared here.

// Media profiles: key, label, and the id of the server the profile stands for: the media
// commands read the folder that server's game runs in, the replay launch plays that server, and
// the cards show its cover.
const MEDIA_PROFILES = [
  {key: 'adventure', label: 'Adventure', serverId: 'Adventure'},
  {key: 'rpg-mmorpg', label: 'MMORPG', serverId: 'RPG'},
  {key: 'grief', label: 'Tessark', serverId: 'Ванилла'},
];
const MEDIA_PROFILE_ALIASES = {
  'adventure': 'adventure',
  'veldoran-adventure': 'adventure',
  'veldoran-journey': 'adventure',
  'rpg-mmorpg': 'rpg-mmorpg',
  'mmorpg': 'rpg-mmorpg',
  'rpg': 'rpg-mmorpg',
  'grief': 'grief',
  'tessark': 'grief',
  'vanilla': 'grief',
};
const FRIEND_GAME_PROFILE = 'play-with-friend';
const OBS_DOWNLOAD_URL = 'https://obsproject.com/download';

let mediaApproved = false;
let mediaShootEnabled = false;
// "recent", "screenshots", "replays" or "community".
let libraryFilter = 'recent';
let libraryProfile = 'adventure';
// Every library refresh takes the next number; an answer that comes back under an older
// number is dropped, so a slow list never paints over the profile chosen since.
let libraryRequestToken = 0;
let libraryToolsToken = 0;
// The files last listed, each with its `kind` ("screenshots" or "replays").
let libraryFiles = [];
let activeGalleryKind = '';
let viewerIndex = -1;
let viewerProfile = '';
let mediaViewerSeq = 0;
let shareWarned = false;
let mediaConfirmResolve = null;

// A media profile's key for one of its names, or for its server's id or an old id of that
// server (Tessark's «Ванилла», "GRIEF"); the empty text for anything else.
function normalizeMediaProfile(value) {
  const text = String(value === null || value === undefined ? '' : value).trim();
  const key = text.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(MEDIA_PROFILE_ALIASES, key)) {
    return MEDIA_PROFILE_ALIASES[key];
  }
  if (typeof selectionIdsMatch !== 'function') return '';
  const profile = MEDIA_PROFILES.find((p) => selectionIdsMatch(p.serverId, text));
  return profile ? profile.key : '';
}

function mediaProfileEntry(key) {
  return MEDIA_PROFILES.find((p) => p.key === key) || MEDIA_PROFILES[0];
}

// The id under which the server list holds a media profile's server; the profile's own server
// id while the list has no such entry.
function mediaProfileServerId(key) {
  const wanted = mediaProfileEntry(key).serverId;
  const listed = typeof selectionIdsMatch === 'function' ?
      servers.find((s) => s && selectionIdsMatch(s.id, wanted)) :
      null;
  return listed ? String(listed.id) : wanted;
}

// The profile of the entry chosen on the servers screen: none for the own game.
function currentMediaProfileId() {
  if (typeof isCustomMode !== 'function' || typeof isFriendMode !== 'function' ||
      typeof getSelectedServer !== 'function') {
    return typeof selectionId === 'string' && selectionId ? selectionId : null;
  }
  if (isCustomMode()) return null;
  if (isFriendMode()) return (friendGame && friendGame.modpack) || FRIEND_GAME_PROFILE;
  const server = getSelectedServer();
  return server && server.id !== undefined && server.id !== null ? String(server.id) : null;
}

function mediaFormatBytes(value) {
  const n = Math.max(0, Number(value) || 0);
  if (n < 1024) return Math.round(n) + ' Б';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' КБ';
  if (n < 1024 * 1024 * 1024) return (n / (1024 * 1024)).toFixed(1) + ' МБ';
  return (n / (1024 * 1024 * 1024)).toFixed(1) + ' ГБ';
}

function mediaFormatDate(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return 'дата неизвестна';
  return new Date(n).toLocaleString('ru-RU', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

function formatShareExpiry(expiresAt, now) {
  return window.VnMediaShare.expiryLabel(expiresAt, now);
}

// A status line given as an element or as a function taking the text.
function mediaSayer(target) {
  if (typeof target === 'function') return target;
  return (text) => setText(target, text);
}

function setLibraryError(text) { setText($('mediaLibraryError'), text || ''); }

// ---- Access and the shooting switch ----------------------------------------------------

async function refreshMediaAccess() {
  let status = null;
  try {
    status = await window.launcher.fetchMediaModeStatus();
  } catch (err) {
    status = null;
  }
  mediaApproved = !!status && status.approved === true;
  let enabled = false;
  if (status && typeof status.mediaModeEnabled === 'boolean') {
    enabled = status.mediaModeEnabled;
  } else if (status) {
    try {
      const stored = await window.launcher.getSettings();
      enabled = !!stored && stored.mediaModeEnabled === true;
    } catch (err) {
      enabled = false;
    }
  }
  syncShootToggleUi(enabled);
  setShown($('tabMedia'), mediaApproved);
  if (!mediaApproved) {
    libraryRequestToken += 1;
    if (mainView === 'media' && typeof setMainView === 'function') setMainView('servers');
  }
  return mediaApproved;
}

function syncShootToggleUi(enabled) {
  mediaShootEnabled = !!enabled;
  const toggle = $('mediaShootToggle');
  if (toggle) toggle.checked = mediaShootEnabled;
  const row = $('mediaShootRow');
  if (row) row.classList.toggle('on', mediaShootEnabled);
  setText(
      $('mediaShootHint'),
      mediaShootEnabled ? 'Включён · Camera и Replay ставятся при запуске игры' :
                          'Выключен · инструменты съёмки не подключаются');
  setText(
      $('mediaAccessLabel'), mediaShootEnabled ? 'Режим съёмки включён' : 'Режим съёмки выключен');
  const settingsSwitch = $('mediaModeSwitch');
  if (settingsSwitch && document.activeElement !== settingsSwitch) {
    settingsSwitch.checked = mediaShootEnabled;
  }
  if (settings) settings.mediaModeEnabled = mediaShootEnabled;
}

// Resolves with the state the switch ends in.
async function setShootEnabled(wanted) {
  const toggle = $('mediaShootToggle');
  setLibraryError('');
  if (toggle) toggle.disabled = true;
  try {
    const res = await window.launcher.setMediaModeEnabled(!!wanted);
    const on = !!res && res.mediaModeEnabled === true;
    syncShootToggleUi(on);
    if (!res || res.ok !== true || (wanted && !on)) {
      setLibraryError(answerError(res, 'Не удалось изменить режим съёмки'));
      return false;
    }
    if (on) {
      setLibraryError('Установка инструментов съёмки…');
      try {
        const sync = await syncMediaToolsOutsideLaunch(libraryProfile);
        setLibraryError(
            sync && sync.ok === true ? '' : answerError(sync, 'Не удалось установить инструменты'));
      } catch (err) {
        setLibraryError(failureText(err, 'Режим включён, но инструменты не установились'));
      }
    }
    refreshLibraryTools();
    return on;
  } catch (err) {
    syncShootToggleUi(false);
    setLibraryError(failureText(err, 'Не удалось изменить режим съёмки'));
    return false;
  } finally {
    if (toggle) toggle.disabled = false;
  }
}

// ---- OBS and folders -------------------------------------------------------------------

// Starts OBS; when it is not found, offers to pick the program, and then the download page.
async function launchObsSafe(status) {
  const say = mediaSayer(status);
  try {
    const res = await window.launcher.launchObs();
    if (res && res.ok === true) {
      say('');
      return true;
    }
    say(answerError(res, 'OBS не найден'));
    let launched = false;
    if (await mediaConfirm('', 'OBS не найдена автоматически. Указать OBS Studio вручную?')) {
      const pick = await window.launcher.pickObsExecutable();
      if (pick && pick.ok === true) {
        const again = await window.launcher.launchObs();
        launched = !!again && again.ok === true;
        say(launched ? '' : answerError(again, 'Не удалось запустить выбранную OBS'));
      } else if (pick && typeof pick.error === 'string' && pick.error) {
        say(pick.error);
      }
    }
    if (!launched &&
        (await mediaConfirm('', 'Открыть официальную страницу установки OBS Studio?'))) {
      await window.launcher.openExternal(OBS_DOWNLOAD_URL);
    }
    return launched;
  } catch (err) {
    say(failureText(err, 'Ошибка запуска OBS'));
    return false;
  }
}

async function openMediaFolderFor(kind, profileId, status) {
  const say = mediaSayer(status);
  try {
    const res = await window.launcher.openMediaFolder(kind, profileId || null);
    if (res && res.ok === true) return true;
    say(answerError(res, 'Не удалось открыть папку'));
  } catch (err) {
    say(failureText(err, 'Ошибка открытия папки'));
  }
  return false;
}

// Asks first, then deletes; a failure goes to `status`. Resolves true when the file is gone.
async function confirmAndDeleteMedia(kind, profileId, name, status, busyText) {
  const say = mediaSayer(status);
  const question = 'Удалить «' + name + '» без возможности восстановления?';
  if (!(await mediaConfirm('', question, 'Удалить'))) return false;
  if (busyText) say(busyText);
  try {
    const res = await window.launcher.deleteMediaFile(kind, profileId, name);
    if (res && res.ok === true) return true;
    say(answerError(res, 'Не удалось удалить файл'));
  } catch (err) {
    say(failureText(err, 'Не удалось удалить файл'));
  }
  return false;
}

// ---- Confirm dialog --------------------------------------------------------------------

// Resolves true for OK and false for cancel; a newer question cancels an open one.
function mediaConfirm(title, message, okLabel) {
  finishMediaConfirm(false);
  setText($('mediaConfirmTitle'), title || 'Подтвердите');
  setText($('mediaConfirmText'), message || '');
  setText($('mediaConfirmOk'), okLabel || 'Продолжить');
  setShown($('mediaConfirmInput'), false);
  setShown($('mediaConfirm'), true, 'flex');
  $('mediaConfirmOk').focus();
  return new Promise((resolve) => {
    mediaConfirmResolve = resolve;
  });
}

// The same dialog with a text field: resolves with the text, or null when cancelled.
function mediaPrompt(title, message, okLabel) {
  const input = $('mediaConfirmInput');
  const answer = mediaConfirm(title, message, okLabel);
  input.value = '';
  setShown(input, true);
  input.focus();
  return answer.then((ok) => (ok ? input.value : null));
}

function finishMediaConfirm(answer) {
  const resolve = mediaConfirmResolve;
  mediaConfirmResolve = null;
  setShown($('mediaConfirm'), false);
  if (resolve) resolve(answer);
}

function mediaConfirmOpen() { return !!mediaConfirmResolve; }

(function bindMediaMode() {
  $('mediaConfirmOk').addEventListener('click', () => finishMediaConfirm(true));
  $('mediaConfirmCancel').addEventListener('click', () => finishMediaConfirm(false));
  $('mediaConfirm').addEventListener('click', (e) => {
    if (e.target === e.currentTarget) finishMediaConfirm(false);
  });
  // Captured first, so that the viewer under the dialog does not act on the same key.
  document.addEventListener('keydown', (e) => {
    if (!mediaConfirmOpen()) return;
    if (e.key !== 'Enter' && e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    finishMediaConfirm(e.key === 'Enter');
  }, true);
  $('mediaShootToggle').addEventListener('change', (e) => setShootEnabled(e.target.checked));
})();

window.VnMediaMode = {
  openGuides: () => openMediaGuides(),
  closeGuides: () => closeMediaGuides(),
  launchObs: (status) => launchObsSafe(status),
  openFolder: (kind, profileId) => openMediaFolderFor(
      kind, profileId === undefined ? currentMediaProfileId() : profileId, setLibraryError),
  currentProfileId: () => currentMediaProfileId(),
  refreshAccess: () => refreshMediaAccess(),
  openLibrary: () => openMediaLibrary(),
  syncShootUi: (enabled) => syncShootToggleUi(enabled),
  confirm: (title, message, okLabel) => mediaConfirm(title, message, okLabel),
  isApproved: () => mediaApproved,
};

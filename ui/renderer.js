// Start-up: session check, login form or main application, the one-time "page ready" notice
// to the back end, a watchdog that keeps the login form reachable when the back end is
// silent, and the routing of the back end's navigation events to the screens.

const STARTUP_WATCHDOG_MS = 8000;
const STARTUP_SETTINGS_TIMEOUT_MS = 5000;
const STARTUP_AUTH_TIMEOUT_MS = 12000;
const STARTUP_VERSION_TIMEOUT_MS = 4000;
const STARTUP_LOCAL_GAME_TIMEOUT_MS = 8000;
const INVITE_PLAY_DELAY_MS = 400;
const SAVED_LOGIN_RECHECK_MS = 1500;
// A check that failed during that wait (the site out of reach for a moment) is tried again later
// each time, up to the longest pause; after the last failed try the form says what failed.
const SAVED_LOGIN_RECHECK_MAX_MS = 12000;
const SAVED_LOGIN_FAILED_TRIES = 6;
// A settings file that cannot be read is asked about with pauses that double up to half a
// minute, eight answers in all (about 110 s): a moment's fault (a scanner, a network home that
// reconnects) has passed by then, and one that lasts needs the player, whom the form tells what
// to do. The window's next focus asks again, as the player who repaired it comes back.
const SETTINGS_UNREADABLE_RECHECK_MAX_MS = 30000;
const SETTINGS_UNREADABLE_CHECKS = 8;
const SETTINGS_UNREADABLE_NOTE = ' Вход вернётся сам, как только файл прочитается.';
const SETTINGS_UNREADABLE_STOPPED_NOTE =
    ' Когда файл снова прочитается, перезапустите лаунчер или войдите заново.';

let pendingDeepLink = null;
let pendingGameInvite = null;
let startupDone = false;
let enterMainInProgress = false;
let startupWatchdogTimer = null;
// The session check's text about a settings file that cannot be read, while the form shows it.
let settingsUnreadableShown = '';
// The checks of a saved login ended on a settings file that still cannot be read.
let savedLoginChecksStopped = false;

function ipcWithTimeout(promise, ms, fallback) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    Promise.resolve(promise).then(
        (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        (err) => {
          clearTimeout(timer);
          reject(err);
        });
  });
}

function armStartupWatchdog(ms) {
  if (startupWatchdogTimer !== null) clearTimeout(startupWatchdogTimer);
  startupWatchdogTimer = setTimeout(onStartupWatchdog, ms === undefined ? STARTUP_WATCHDOG_MS : ms);
}

function markAuthBootstrapDone() {
  if (startupDone) return;
  startupDone = true;
  if (startupWatchdogTimer !== null) {
    clearTimeout(startupWatchdogTimer);
    startupWatchdogTimer = null;
  }
  // The answer says what "✕" does (later changes come as "tray-visible" events) and where the
  // uninstaller is.
  const ready = window.launcher.notifyUiReady();
  askCloseAction(ready).catch((err) => console.warn('[init] notify_ui_ready failed', err));
  Promise.resolve(ready)
      .then((answer) => {
        if (answer && typeof answer === 'object' && 'uninstaller' in answer) {
          showUninstallerPlace(answer.uninstaller);
        }
      })
      .catch(() => {});
}

function putStoredUserName() {
  const name = settings && typeof settings.username === 'string' ? settings.username : '';
  if (name) authUser.value = name;
}

function hideBothBanners() {
  [authVerifyBanner, authPendingBanner].forEach((banner) => setShown(banner, false));
}

function probeUpdateQuietly() {
  try {
    Promise.resolve(probeLauncherUpdateSilent()).catch(() => {});
  } catch (err) {
    console.warn('[init] update probe failed', err);
  }
}

function onStartupWatchdog() {
  startupWatchdogTimer = null;
  if (startupDone || enterMainInProgress) return;
  console.warn('[init] startup watchdog');
  showAuth();
  showAuthChecking(false);
  hideBothBanners();
  putStoredUserName();
  updateAuthSiteVisibility();
  markAuthBootstrapDone();
  probeUpdateQuietly();
}

// `fresh`: settings read a moment ago, used instead of reading them again.
async function runFirstRunSetupIfNeeded(fresh) {
  settings = fresh || (await window.launcher.getSettings()) || settings;
  if (settings && settings.mcRootSetupDone === false) {
    const root = typeof settings.mcRoot === 'string' ? settings.mcRoot : '';
    await window.launcher.completeMcRootSetup({mcRoot: root});
    settings = (await window.launcher.getSettings()) || settings;
  }
}

async function maybePromptNotificationsLater() {
  settings = (await window.launcher.getSettings()) || settings;
  if (settings && settings.notificationsPromptDone === false) {
    await showNotificationsPrompt();
    settings = (await window.launcher.getSettings()) || settings;
  }
}

function serversLoaded() { return Array.isArray(servers) && servers.length > 0; }

function canPressPlay() { return !!currentUser && !launching; }

function pressPlay() {
  if (playBtn && !playBtn.disabled) playBtn.click();
}

function applyDeepLink(link) {
  if (!link || typeof link !== 'object' || !link.serverId) return;
  const server = servers.find((s) => s && s.id === link.serverId);
  if (!server) return;
  selectEntry(server.id);
  if (link.play === true && canPressPlay()) pressPlay();
}

function applyGameInvite(invite) {
  if (!invite || typeof invite !== 'object' || !invite.serverId) return;
  if (typeof appendInviteAcceptStatus === 'function') appendInviteAcceptStatus(invite);
  const raw = String(invite.serverId);
  const normalized = normalizeSelectionId(raw);
  const server = servers.find((s) => s && (s.id === normalized || s.id === raw));
  if (!server) {
    pendingGameInvite = invite;
    return;
  }
  setMainView('servers');
  selectEntry(server.id);
  if (invite.play === true && canPressPlay()) {
    setTimeout(() => {
      if (canPressPlay()) pressPlay();
    }, INVITE_PLAY_DELAY_MS);
  }
}

// Called once the server list has loaded: a waiting link or invite is applied exactly once.
// Without a list (its load failed) both keep waiting for the next entry.
function applyPendingNavigation() {
  if (!serversLoaded()) return;
  if (pendingDeepLink) {
    const link = pendingDeepLink;
    pendingDeepLink = null;
    applyDeepLink(link);
  }
  if (pendingGameInvite) {
    const invite = pendingGameInvite;
    pendingGameInvite = null;
    applyGameInvite(invite);
  }
}

function routeTrayAction(payload) {
  const action = payload && typeof payload.action === 'string' ? payload.action.trim() : '';
  if (action === 'friends')
    setMainView('friends');
  else if (action === 'settings')
    openSettings();
}

function routeFriendsAlert(alert) {
  if (alert && alert.type === 'sync') {
    if (typeof alert.unread === 'number') lastDmUnread = alert.unread;
    if (typeof alert.incomingCount === 'number') lastIncomingCount = alert.incomingCount;
    updateFriendsTabBadge();
    return;
  }
  refreshFriendsAlerts();
}

function bindBackendEvents() {
  window.launcher.onDeepLink((link) => {
    if (serversLoaded())
      applyDeepLink(link);
    else
      pendingDeepLink = link;
  });
  window.launcher.onAcceptGameInvite((invite) => {
    if (serversLoaded())
      applyGameInvite(invite);
    else
      pendingGameInvite = invite;
  });
  window.launcher.onTrayAction(routeTrayAction);
  window.launcher.onOpenFriendDm((payload) => {
    const name = payload && typeof payload.username === 'string' ? payload.username : '';
    if (!name) return;
    setMainView('friends');
    openFriendDmLauncher(name);
  });
  window.launcher.onOpenFriendsTab(() => {
    setMainView('friends');
    loadFriendsPanel();
  });
  window.launcher.onFriendsBgAlert(routeFriendsAlert);
}

function bindWindowFocus() {
  window.addEventListener('focus', () => {
    resumeSavedLoginChecks();
    syncFriendDmNotifyContext();
    if (window.VnMediaMode && typeof window.VnMediaMode.refreshAccess === 'function') {
      Promise.resolve().then(() => window.VnMediaMode.refreshAccess()).catch(() => {});
    }
  });
  window.addEventListener('blur', () => syncFriendDmNotifyContext());
}

async function init() {
  armStartupWatchdog(STARTUP_WATCHDOG_MS);
  showAuth();
  showAuthChecking(true);
  try {
    probeUpdateQuietly();
    ipcWithTimeout(showLauncherVersion(), STARTUP_VERSION_TIMEOUT_MS, null).catch(() => {});

    // Asked by startup-calls.js while the scripts loaded; an unanswered settings read stays
    // null, so that the steps below read the settings again instead of trusting a stand-in.
    const settingsRead =
        ipcWithTimeout(startupCalls.settings, STARTUP_SETTINGS_TIMEOUT_MS, null).catch(() => null);
    const sessionCheck = ipcWithTimeout(startupCalls.session, STARTUP_AUTH_TIMEOUT_MS, {
                           authenticated: false
                         }).catch(() => ({authenticated: false}));
    const stored = await settingsRead;
    settings = stored || settings || {};
    selectionId = normalizeSelectionId(settings.selectionId) || CUSTOM_ID;
    putStoredUserName();
    updateAuthSiteVisibility();

    const auth = await sessionCheck;
    if (auth && auth.authenticated) {
      await enterMain({firstRun: true, settings: stored, profileCall: startupCalls.profile});
      probeUpdateQuietly();
      return;
    }
    const unreadable = settingsErrorOf(auth);
    if (unreadable) {
      tellSettingsUnreadable(unreadable);
    } else if (auth && typeof auth.networkError === 'string' && auth.networkError) {
      showAuthError(auth.networkError);
    }

    showAuthChecking(false);
    hideBothBanners();
    markAuthBootstrapDone();
    probeUpdateQuietly();
    ipcWithTimeout(ensureLocalCustomGame(), STARTUP_LOCAL_GAME_TIMEOUT_MS, null).catch(() => {});
    if (auth && auth.savedLoginPending === true) awaitSavedLogin(0, unreadable ? 1 : 0);
  } catch (err) {
    failStartup(err);
  }
}

function settingsErrorOf(auth) {
  return auth && typeof auth.settingsError === 'string' ? auth.settingsError : '';
}

// Said as soon as it is known and again only when it changes: an error of the player's own
// sign-in meanwhile stays on the form. `stopped`: the checks have ended, so the form no longer
// promises that the login comes back by itself.
function tellSettingsUnreadable(text, stopped = false) {
  const shown = text + (stopped ? SETTINGS_UNREADABLE_STOPPED_NOTE : SETTINGS_UNREADABLE_NOTE);
  if (shown === settingsUnreadableShown) return;
  // Only the note changed, and the form shows something else now: that stays.
  const noteOnly = settingsUnreadableShown.startsWith(text) &&
      $('authError').textContent !== settingsUnreadableShown;
  settingsUnreadableShown = shown;
  if (!noteOnly) showAuthError(shown);
}

// The file reads again: its text leaves the form, unless something else has replaced it there.
function forgetSettingsUnreadable() {
  if (!settingsUnreadableShown) return;
  if ($('authError').textContent === settingsUnreadableShown) showAuthError('');
  settingsUnreadableShown = '';
}

// Signed in: nothing of the wait is left to resume or to clear.
function endSavedLoginWait() {
  settingsUnreadableShown = '';
  savedLoginChecksStopped = false;
}

function resumeSavedLoginChecks() {
  if (!savedLoginChecksStopped || currentUser || enterMainInProgress) return;
  savedLoginChecksStopped = false;
  awaitSavedLogin();
}

// The saved login waits for the keyring's unlock prompt, which the player answers in their own
// time: meanwhile the form is theirs, and the session is asked again until the keyring has
// answered. An unlock signs them in; a sign-in through the form goes first. `failed` counts the
// checks that failed in a row; `unreadable` the answers in a row that said the settings file
// cannot be read, which are asked again less and less often and then no more.
function awaitSavedLogin(failed = 0, unreadable = 0) {
  const signedIn = () => !!currentUser || enterMainInProgress;
  const formSending = () => $('authSubmit').disabled;
  const delay = Math.max(
      Math.min(SAVED_LOGIN_RECHECK_MS * 2 ** failed, SAVED_LOGIN_RECHECK_MAX_MS),
      unreadable ?
          Math.min(
              SAVED_LOGIN_RECHECK_MS * 2 ** (unreadable - 1), SETTINGS_UNREADABLE_RECHECK_MAX_MS) :
          0);
  setTimeout(async () => {
    if (signedIn()) return;
    if (formSending()) {
      awaitSavedLogin(failed, unreadable);
      return;
    }
    let auth = null;
    try {
      auth = await window.launcher.checkAuth();
    } catch (err) {
      console.warn('[init] saved login check failed', err);
      if (signedIn()) return;
      // The keyring may have answered meanwhile: the login it opened is checked again.
      if (formSending() || failed + 1 < SAVED_LOGIN_FAILED_TRIES) {
        awaitSavedLogin(formSending() ? failed : failed + 1, unreadable);
      } else {
        showAuthError(
            typeof err === 'string' && err ? err :
                                             errorMessageOf(err, 'Не удалось проверить вход'));
      }
      return;
    }
    if (signedIn()) return;
    const unreadableText = settingsErrorOf(auth);
    if (unreadableText) {
      if (!formSending()) tellSettingsUnreadable(unreadableText);
      if (unreadable + 1 < SETTINGS_UNREADABLE_CHECKS) {
        awaitSavedLogin(0, unreadable + 1);
      } else {
        savedLoginChecksStopped = true;
        if (!formSending()) tellSettingsUnreadable(unreadableText, true);
        console.warn('[init] saved login checks stopped: the settings file cannot be read');
      }
      return;
    }
    forgetSettingsUnreadable();
    if (formSending() || (auth && auth.savedLoginPending === true && !auth.authenticated)) {
      awaitSavedLogin();
    } else if (auth && auth.authenticated) {
      await enterMain({firstRun: true});
    }
  }, delay);
}

function failStartup(err) {
  console.error('[init] start-up failed', err);
  showAuth();
  showAuthChecking(false);
  showAuthError(errorMessageOf(err, 'Не удалось запустить лаунчер'));
  markAuthBootstrapDone();
}

bindBackendEvents();
bindWindowFocus();
init().catch(failStartup);

// Entering the main application, the login and registration submit, logging out and the
// closed-beta application link.

const AUTH_SUBMIT_TIMEOUT_MS = 20000;
const ENTER_SETTINGS_TIMEOUT_MS = 5000;
const ENTER_PROFILE_TIMEOUT_MS = 12000;
const ENTER_WATCHDOG_MS = 15000;
// A failed entry that the site did not refuse is tried again after pauses that double up to half
// a minute, seven times (about two minutes in all); then the form is the player's.
const ENTRY_RETRY_FIRST_MS = 2000;
const ENTRY_RETRY_MAX_MS = 30000;
const ENTRY_RETRIES = 7;
const AUTH_NO_ANSWER = {
  ok: false,
  error: 'Сервер не ответил — проверьте интернет и повторите'
};
const PROFILE_NOT_LOADED = 'Не удалось загрузить профиль';
const PROFILE_UNANSWERED = 'Сервер не ответил — профиль не загрузился';
const SESSION_REFUSED = 'Не удалось загрузить профиль — повторите вход';
const ENTRY_RETRY_NOTE = ' — лаунчер попробует ещё раз сам';

// The entry running now: an older one that comes back later leaves the page to it.
let entryAttempt = 0;
// Entries failed in a row since the last one the player or the start asked for.
let entryFailures = 0;
let entryRetryTimer = null;

function knownUserName() {
  const fromSettings = settings && typeof settings.username === 'string' ? settings.username : '';
  return fromSettings || authUser.value.trim();
}

// Why a profile answer opens nothing. Only the site's refusal of the session that was sent signs
// the player out: a profile that is missing for any other reason (no session read, the site
// failing, no answer) leaves the saved login as it is.
function profileFailure(profile) {
  if (profile && profile.sessionRefused === true) {
    const refused = new Error(SESSION_REFUSED);
    refused.sessionRefused = true;
    return refused;
  }
  return new Error(profile === null ? PROFILE_UNANSWERED : PROFILE_NOT_LOADED);
}

function cancelEntryRetry() {
  if (entryRetryTimer === null) return;
  clearTimeout(entryRetryTimer);
  entryRetryTimer = null;
}

// Says why the entry failed and tries it again later, unless the tries are over. A sign-in
// through the form goes first: while it runs, the try waits.
function retryEntryLater(cause) {
  entryFailures += 1;
  if (entryFailures > ENTRY_RETRIES) {
    showAuthError(cause);
    console.warn('[auth] entry not tried again', cause);
    return;
  }
  showAuthError(cause + ENTRY_RETRY_NOTE);
  const delay = Math.min(ENTRY_RETRY_FIRST_MS * 2 ** (entryFailures - 1), ENTRY_RETRY_MAX_MS);
  const retry = () => {
    entryRetryTimer = null;
    if (currentUser || enterMainInProgress) return;
    if ($('authSubmit').disabled) {
      entryRetryTimer = setTimeout(retry, delay);
      return;
    }
    enterMain({firstRun: true, quiet: true});
  };
  cancelEntryRetry();
  entryRetryTimer = setTimeout(retry, delay);
}

// `startup`, all optional: `settings` just read and `profileCall` already asked (the page's
// start-up, so that nothing is asked twice; settings null when that read went unanswered);
// `firstRun` to run the first-run step before entering (a saved login; a sign-in through the
// form has run it); `quiet` for a try again, which leaves the form as it is until it succeeds.
async function enterMain(startup) {
  const options = startup || {};
  const attempt = ++entryAttempt;
  const current = () => attempt === entryAttempt;
  cancelEntryRetry();
  if (!options.quiet) entryFailures = 0;
  enterMainInProgress = true;
  if (!options.quiet) {
    armStartupWatchdog(ENTER_WATCHDOG_MS);
    showAuthChecking(true);
    showAuth();
  }
  try {
    // The profile is asked for at once: only its stand-in, for a profile that never comes,
    // needs the settings.
    const profileCall = options.profileCall || window.launcher.getProfile();
    profileCall.catch(() => {});
    // A read that is refused (the file unreadable still) fails the entry; one that does not
    // answer in time leaves the page's copy in use and the first-run step to the next start.
    let fresh = options.settings ||
        (await ipcWithTimeout(window.launcher.getSettings(), ENTER_SETTINGS_TIMEOUT_MS, null));
    if (!current()) return;
    if (options.firstRun && fresh) {
      await runFirstRunSetupIfNeeded(fresh);
      if (!current()) return;
      fresh = settings;
    }
    settings = fresh || settings || {};
    const name = knownUserName();
    const fallbackProfile = name ? {username: name, coins: 0, privilege: 'Игрок'} : null;
    const profile = await ipcWithTimeout(profileCall, ENTER_PROFILE_TIMEOUT_MS, fallbackProfile);
    if (!current()) return;
    if (!profile || typeof profile !== 'object' || !profile.username) {
      throw profileFailure(profile);
    }
    applyProfile(profile, false);

    selectionId = normalizeSelectionId(settings.selectionId) || CUSTOM_ID;

    showMain();
    showAuthChecking(false);
    endSavedLoginWait();
    if (window.VnMediaMode && typeof window.VnMediaMode.refreshAccess === 'function') {
      Promise.resolve()
          .then(() => window.VnMediaMode.refreshAccess())
          .catch((err) => console.warn('[media] access refresh failed', err));
    }
    markAuthBootstrapDone();
    maybePromptNotificationsLater().catch((err) => console.warn('[notify] prompt failed', err));

    adoptSavedLaunchChoices(settings);
    renderServers(true);
    paintCachedServers().catch(() => {});
    // The live list starts at once: a side task that fails (an older back end without one of
    // the commands, a slow site) must not leave the grid empty until the 60-s timer.
    const listLoad = refreshAll().catch((err) => console.warn('[servers] refresh failed', err));
    const sideTasks = [
      refreshMmorpgBeta(),
      ensureLocalCustomGame(),
      loadVersionCatalog(),
      configureRamSlider(),
      refreshServerPrivilege(),
      refreshServerSkin(),
    ];
    Promise.allSettled(sideTasks)
        .then(async (results) => {
          results.filter((r) => r.status === 'rejected')
              .forEach((r) => console.warn('[main] start-up side task failed', r.reason));
          // A link or invite that came before the list needs the list: it is applied once
          // the refresh has loaded it (without a cached list that is the first load).
          await listLoad;
          applyPendingNavigation();
          applySelectionMode();
        })
        .catch((err) => console.warn('[main] start-up navigation failed', err));

    startRefreshTimers();
    if (typeof refreshDmNotifications === 'function') refreshDmNotifications();
  } catch (err) {
    if (!current()) return;
    // Back on the login screen, also when the failure came after the main application was
    // already shown.
    stopRefreshTimers();
    currentUser = null;
    showAuth();
    showAuthChecking(false);
    if (err && err.sessionRefused === true) {
      showAuthError(err.message);
      try {
        await window.launcher.logout();
      } catch (logoutErr) {
        console.warn('[auth] logout after a refused session failed', logoutErr);
      }
    } else {
      // The settings unreadable for a moment, the site out of reach, no answer: the saved login
      // stays, and the entry is tried again.
      console.warn('[auth] entry failed', err);
      retryEntryLater(failureText(err, PROFILE_NOT_LOADED));
    }
    markAuthBootstrapDone();
  } finally {
    if (current()) enterMainInProgress = false;
  }
}

function hideVerifyBanner() {
  if (!authVerifyBanner) return;
  authVerifyBanner.textContent = '';
  authVerifyBanner.className = 'auth-banner';
  setShown(authVerifyBanner, false);
}

function showVerifyBanner(text) {
  if (!authVerifyBanner) return;
  authVerifyBanner.textContent = text;
  authVerifyBanner.className = 'auth-banner ok';
  setShown(authVerifyBanner, true);
}

function answerError(res, fallback) {
  return res && typeof res.error === 'string' && res.error ? res.error : fallback;
}

async function doAuth() {
  const submit = $('authSubmit');
  // The Enter key reaches this too: while a login, a registration or a site sign-in runs, the
  // form is not sent a second time.
  if (submit.disabled) return;
  const name = authUser.value.trim();
  const password = authPass.value;
  const email = authEmail.value.trim().toLowerCase();
  const failure = validateAuthFields(authMode, name, password, email);
  if (failure) {
    showAuthError(failure);
    return;
  }
  submit.disabled = true;
  try {
    showAuthError('');
    hideVerifyBanner();
    showAuthChecking(true);
    if (authMode === 'register') {
      const res = await ipcWithTimeout(
          window.launcher.register({username: name, password, email}), AUTH_SUBMIT_TIMEOUT_MS,
          AUTH_NO_ANSWER);
      showAuthChecking(false);
      if (!res || !res.ok) {
        showAuthError(answerError(res, 'Ошибка регистрации'));
        return;
      }
      if (res.needsVerification) {
        showPendingVerification(
            typeof res.success === 'string' && res.success ? res.success : 'Проверьте почту',
            typeof res.username === 'string' && res.username ? res.username : name);
        showAuthError('Проверьте почту (включая «Спам»)');
        return;
      }
      if (res.autoLogin) {
        authPass.value = '';
        authEmail.value = '';
        await enterMain();
        return;
      }
      setAuthTab('login');
      authUser.value = name;
      authPass.value = '';
      authEmail.value = '';
      showVerifyBanner(
          typeof res.success === 'string' && res.success ? res.success :
                                                           'Аккаунт создан. Войдите.');
      return;
    }

    const remember = !!$('authRemember').checked;
    const res = await ipcWithTimeout(
        window.launcher.login({username: name, password, remember}), AUTH_SUBMIT_TIMEOUT_MS,
        AUTH_NO_ANSWER);
    if (!res || !res.ok) {
      showAuthChecking(false);
      if (res && res.needsVerification) {
        const mail = typeof res.email === 'string' && res.email ? ' (' + res.email + ')' : '';
        showPendingVerification(
            answerError(res, 'Проверьте почту') + mail,
            typeof res.username === 'string' && res.username ? res.username : name);
      }
      showAuthError(answerError(res, 'Ошибка входа'));
      return;
    }
    authPass.value = '';
    authEmail.value = '';
    settings = (await window.launcher.getSettings()) || settings;
    await runFirstRunSetupIfNeeded();
    await enterMain();
  } catch (err) {
    showAuthChecking(false);
    showAuthError(errorMessageOf(err, 'Ошибка авторизации'));
  } finally {
    submit.disabled = false;
  }
}

// The sign-out is the player's save: the login form only once it is written. A refused one
// (the bridge tells the player why) leaves the main application as it was, signed in as the
// settings still say.
async function doLogout() {
  const button = $('logoutBtn');
  if (button.disabled) return;
  button.disabled = true;
  try {
    await window.launcher.logout();
  } catch (err) {
    console.warn('[auth] logout failed', err);
    return;
  } finally {
    button.disabled = false;
  }
  launching = false;
  currentUser = null;
  if (typeof syncRewardsFabDot === 'function') syncRewardsFabDot(false);
  resetServersScreen();
  setShown($('tabMedia'), false);
  if (mainView === 'media' || mainView === 'community') setMainView('servers');
  authUser.value = '';
  authPass.value = '';
  setAuthTab('login');
  showAuthChecking(false);
  showAuth();
}

function closedBetaApplyUrl() {
  const state = mmorpgBetaState && typeof mmorpgBetaState === 'object' ? mmorpgBetaState : {};
  const server = typeof getSelectedServer === 'function' ? getSelectedServer() : null;
  const raw = (typeof state.applyUrl === 'string' && state.applyUrl) ||
      (server && typeof server.betaApplyUrl === 'string' && server.betaApplyUrl) ||
      '/closed-beta-test';
  if (raw.startsWith('http')) return raw;
  const base = settings && typeof settings.apiUrl === 'string' && settings.apiUrl ?
      settings.apiUrl :
      DEFAULT_SITE_URL;
  return base.replace(/\/$/, '') + raw;
}

$('zbtApplyBtn').addEventListener('click', () => {
  const url = safeExternalUrl(closedBetaApplyUrl());
  if (!url) return;
  window.launcher.openExternal(url).catch((err) => console.warn('[zbt] open failed', err));
});

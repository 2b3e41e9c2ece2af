// Entering the main application, the login and registration submit, logging out and the
// closed-beta application link.

const AUTH_SUBMIT_TIMEOUT_MS = 20000;
const ENTER_SETTINGS_TIMEOUT_MS = 5000;
const ENTER_PROFILE_TIMEOUT_MS = 12000;
const ENTER_WATCHDOG_MS = 15000;
const AUTH_NO_ANSWER = {
  ok: false,
  error: 'Сервер не ответил — проверьте интернет и повторите'
};

function knownUserName() {
  const fromSettings = settings && typeof settings.username === 'string' ? settings.username : '';
  return fromSettings || authUser.value.trim();
}

// `startup`, from the page's start-up: its profile call and the settings it has just read
// (null when that read went unanswered), so that nothing is asked twice.
async function enterMain(startup) {
  enterMainInProgress = true;
  armStartupWatchdog(ENTER_WATCHDOG_MS);
  showAuthChecking(true);
  showAuth();
  try {
    // The profile is asked for at once: only its stand-in, for a profile that never comes,
    // needs the settings.
    const profileCall = (startup && startup.profileCall) || window.launcher.getProfile();
    profileCall.catch(() => {});
    settings = (startup && startup.settings) ||
        (await ipcWithTimeout(
            window.launcher.getSettings(), ENTER_SETTINGS_TIMEOUT_MS, settings || {})) ||
        {};
    const name = knownUserName();
    const fallbackProfile = name ? {username: name, coins: 0, privilege: 'Игрок'} : null;
    const profile = await ipcWithTimeout(profileCall, ENTER_PROFILE_TIMEOUT_MS, fallbackProfile);
    if (!profile || typeof profile !== 'object' || !profile.username) {
      throw new Error('Не удалось загрузить профиль — повторите вход');
    }
    applyProfile(profile, false);

    selectionId = normalizeSelectionId(settings.selectionId) || CUSTOM_ID;

    showMain();
    showAuthChecking(false);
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
    // Signed out on the login screen, also when the failure came after the main application
    // was already shown.
    stopRefreshTimers();
    currentUser = null;
    showAuth();
    showAuthChecking(false);
    showAuthError(errorMessageOf(err, 'Сессия истекла'));
    try {
      await window.launcher.logout();
    } catch (logoutErr) {
      console.warn('[auth] logout after failed entry failed', logoutErr);
    }
    markAuthBootstrapDone();
  } finally {
    enterMainInProgress = false;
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

async function doLogout() {
  launching = false;
  currentUser = null;
  if (typeof syncRewardsFabDot === 'function') syncRewardsFabDot(false);
  resetServersScreen();
  setShown($('tabMedia'), false);
  if (mainView === 'media' || mainView === 'community') setMainView('servers');
  try {
    await window.launcher.logout();
  } catch (err) {
    console.warn('[auth] logout failed', err);
  }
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

// The login form: tabs, page-side checks, the error line with its help link, sign-in through
// the site, showing and hiding the login screen, and the main view switch.

function showAuthError(text) {
  const line = $('authError');
  const link = $('authHelpLink');
  const message = text ? String(text) : '';
  setText(line, message);
  if (!link) return;
  if (!message) {
    setShown(link, false);
    return;
  }
  const topic = (typeof helpTopicFor === 'function' && helpTopicFor(message)) || '#launcher-auth';
  link.textContent = topic === '#launcher-auth' ? 'Проблемы со входом? Страница помощи →' :
                                                  'Решение на странице помощи →';
  link.dataset.topic = topic;
  setShown(link, true);
}

function validateAuthFields(mode, name, password, email) {
  const nameText = String(name || '');
  const passText = String(password || '');
  const emailText = String(email || '');
  if (!nameText || !passText || (mode === 'register' && !emailText)) return 'Заполните все поля';
  const nameLength = Array.from(nameText).length;
  if (nameLength < 3 || nameLength > 16) return 'Ник: 3–16 символов';
  if (!/^[A-Za-z0-9_]+$/.test(nameText)) return 'Ник: только латиница, цифры, _';
  if (Array.from(passText).length < 6) return 'Пароль минимум 6 символов';
  if (mode === 'register' && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(emailText)) {
    return 'Некорректный email';
  }
  return '';
}

function updateAuthSiteVisibility() {
  const onLogin = authMode === 'login';
  setShown($('authSiteDivider'), onLogin);
  setShown($('authSiteBtn'), onLogin);
  if (!onLogin) setShown($('authSiteHint'), false);
}

function hideAuthBanners() {
  [authVerifyBanner, authPendingBanner].forEach((banner) => {
    if (!banner) return;
    banner.textContent = '';
    banner.className = 'auth-banner';
    setShown(banner, false);
  });
}

function setAuthTab(mode) {
  authMode = mode === 'register' ? 'register' : 'login';
  const onLogin = authMode === 'login';
  $('tabLogin').classList.toggle('on', onLogin);
  $('tabRegister').classList.toggle('on', !onLogin);
  setText($('authSubmit'), onLogin ? 'Войти' : 'Зарегистрироваться');
  setText($('authSubtitle'), onLogin ? 'Вход в аккаунт' : 'Создание аккаунта');
  setShown($('rememberRow'), onLogin);
  setShown($('authEmailRow'), !onLogin);
  authPass.setAttribute('autocomplete', onLogin ? 'current-password' : 'new-password');
  if (!onLogin) {
    hideAuthBanners();
    setShown($('authResendBtn'), false);
  }
  showAuthError('');
  updateAuthSiteVisibility();
}

function showPendingVerification(text, name) {
  if (authPendingBanner) {
    authPendingBanner.textContent = '';
    authPendingBanner.appendChild(el('div', {text: text || 'Проверьте почту'}));
    authPendingBanner.appendChild(el('div', {text: 'После подтверждения войдите в аккаунт.'}));
    authPendingBanner.className = 'auth-banner pending';
    setShown(authPendingBanner, true);
  }
  pendingVerifyUser = String(name || '');
  setAuthTab('login');
  setShown($('authResendBtn'), true);
}

async function resendVerification() {
  const name = pendingVerifyUser || authUser.value.trim();
  if (!name) {
    showAuthError('Укажите ник');
    return;
  }
  try {
    const res = await window.launcher.resendVerification(name);
    const ok = res && res.ok !== false;
    const text = ok ?
        (res && typeof res.success === 'string' && res.success) || 'Письмо отправлено' :
        (res && typeof res.error === 'string' && res.error) || 'Ошибка отправки';
    if (ok) {
      showAuthError('');
      if (authPendingBanner) {
        authPendingBanner.textContent = text;
        setShown(authPendingBanner, true);
      }
    } else {
      showAuthError(text);
    }
  } catch (err) {
    showAuthError(errorMessageOf(err, 'Ошибка отправки'));
  }
}

async function doAuthViaSite() {
  const siteBtn = $('authSiteBtn');
  const submit = $('authSubmit');
  const hint = $('authSiteHint');
  siteBtn.disabled = true;
  submit.disabled = true;
  setText(hint, 'Откройте браузер, войдите на сайте и нажмите «Разрешить вход в лаунчер»...');
  setShown(hint, true);
  showAuthError('');
  try {
    const res = await window.launcher.loginViaSite();
    if (!res || !res.ok) {
      showAuthError(
          (res && typeof res.error === 'string' && res.error) || 'Ошибка входа через сайт');
    } else {
      setText(hint, 'Вход выполнен!');
      await runFirstRunSetupIfNeeded();
      await enterMain();
    }
  } catch (err) {
    showAuthError(errorMessageOf(err, 'Ошибка входа через сайт'));
  } finally {
    siteBtn.disabled = false;
    submit.disabled = false;
    setShown(hint, false);
  }
}

async function ensureLocalCustomGame() {
  if (customGame && friendGame) return {customGame, friendGame};
  const extras = await window.launcher.getLocalExtras();
  if (extras && typeof extras === 'object') {
    if (extras.customGame) customGame = extras.customGame;
    if (extras.friendGame) friendGame = extras.friendGame;
    const packs = extras.modpacks;
    if (packs && typeof packs === 'object' && packs['play-with-friend']) {
      window.__friendModpackSpec = packs['play-with-friend'];
    }
  }
  return {customGame, friendGame};
}

function setDmChatMode(flag) {
  const content = $('mainContent');
  if (content) content.classList.toggle('dm-chat-mode', !!flag);
}

const MAIN_VIEWS = [
  {view: 'servers', tab: 'tabServers', pane: 'serversView', title: 'Серверы Veldoran'},
  {view: 'friends', tab: 'tabFriends', pane: 'friendsPanel', title: ''},
  {view: 'community', tab: 'tabCommunity', pane: 'communityView', title: 'Сообщество'},
  {view: 'media', tab: 'tabMedia', pane: 'mediaView', title: 'Медиатека Veldoran'},
];

function setMainView(view) {
  const mediaTab = $('tabMedia');
  const mediaVisible = !!mediaTab && mediaTab.style.display !== 'none';
  let next = 'servers';
  if (view === 'media' && mediaVisible)
    next = 'media';
  else if (view === 'community')
    next = 'community';
  else if (view === 'friends')
    next = 'friends';

  if (mainView === 'friends' && next !== 'friends') {
    if (typeof closeFriendSearch === 'function') closeFriendSearch();
    closeFriendDmLauncher();
  }
  mainView = next;
  MAIN_VIEWS.forEach((entry) => {
    const on = entry.view === next;
    const tab = $(entry.tab);
    const pane = $(entry.pane);
    if (tab) tab.classList.toggle('on', on);
    if (pane) pane.classList.toggle('on', on);
    if (on) setText($('contentTitle'), entry.title);
  });
  const content = $('mainContent');
  if (content) {
    content.classList.toggle('friends-view', next === 'friends');
    content.classList.toggle('community-view', next === 'community');
  }
  const onServers = next === 'servers';
  setShown($('toolbarOnline'), onServers);
  setShown($('lastUpdate'), onServers);
  setShown($('refreshBtn'), onServers);

  if (next === 'friends') {
    if (typeof loadFriendsPanel === 'function') loadFriendsPanel();
  } else if (next === 'media') {
    if (window.VnMediaMode && typeof window.VnMediaMode.openLibrary === 'function') {
      window.VnMediaMode.openLibrary();
    }
  } else if (next === 'community') {
    if (window.VnCommunity && typeof window.VnCommunity.open === 'function') {
      window.VnCommunity.open();
    }
  } else {
    window.requestAnimationFrame(() => {
      if (typeof renderServers === 'function') renderServers(true);
      if (window.VnServerShaders && typeof window.VnServerShaders.refresh === 'function') {
        window.VnServerShaders.refresh();
      }
    });
  }
  if (typeof syncFriendDmNotifyContext === 'function') syncFriendDmNotifyContext();
}

function showAuthChecking(flag) {
  setShown($('authChecking'), !!flag);
  setShown($('authForm'), !flag);
}

function showAuth() {
  setShown(authScreen, true);
  setShown(mainApp, false);
}

function showMain() {
  setShown(authScreen, false);
  setShown(mainApp, true);
  if (typeof loadSettingsRetention === 'function') {
    Promise.resolve()
        .then(() => loadSettingsRetention())
        .catch((err) => console.warn('[rewards] reload failed', err));
  }
}

// Bindings of the form, made once the shared state above exists.
(function bindAuthForm() {
  const submitOnEnter = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      doAuth();
    }
  };
  $('authSubmit').addEventListener('click', () => doAuth());
  [authUser, authPass, authEmail].forEach(
      (field) => field.addEventListener('keydown', submitOnEnter));
  $('authForm').addEventListener('submit', (e) => e.preventDefault());
  $('authSiteBtn').addEventListener('click', () => doAuthViaSite());
  $('authResendBtn').addEventListener('click', () => resendVerification());
  $('tabLogin').addEventListener('click', () => setAuthTab('login'));
  $('tabRegister').addEventListener('click', () => setAuthTab('register'));
  $('authHelpLink').addEventListener('click', (e) => {
    e.preventDefault();
    if (typeof openHelp === 'function') openHelp(e.currentTarget.dataset.topic || '#launcher-auth');
  });
  $('logoutBtn').addEventListener('click', () => doLogout());
  $('tabServers').addEventListener('click', () => setMainView('servers'));
  $('tabFriends').addEventListener('click', () => setMainView('friends'));
  $('tabCommunity').addEventListener('click', () => setMainView('community'));
  $('tabMedia').addEventListener('click', () => setMainView('media'));
})();

// Loaded ahead of every scenario (tests/e2e/lib.sh joins the two into one script): the helpers
// the scenarios share, under the one page-scope name `e2e` so that none can shadow or clash
// with the page's own globals.
(() => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !!$(id) && $(id).style.display !== 'none';
  const text = (id) => ($(id) ? $(id).textContent : '');
  // Bounded, so that a screen that never comes fails the scenario instead of hanging the test.
  const waitFor = async (what, check, ms) => {
    for (let waited = 0; waited < ms; waited += 50) {
      if (check()) return true;
      await sleep(50);
    }
    throw new Error('timed out waiting for ' + what);
  };
  const report = (o) => window.__veldoranTestReport(o);
  const errorText = (err) => String((err && err.message) || err);
  const loaded = (img) => !!img && img.complete && img.naturalWidth > 0;
  const serverCards = () => [...document.querySelectorAll('#serversGrid .server-card')];
  // "id:status" of each card, as the cards show it.
  const serverBadges = () => serverCards().map(
      (c) => c.dataset.id + ':' + c.querySelector('.status-badge').textContent.trim());
  // The window's frames can trail the page by a few seconds under Xvfb on a busy machine: the
  // state settles before the report, and holds after it while the driver takes its screenshot.
  const pose = async (step, extra, settle = 3000) => {
    await sleep(settle);
    report({step, ...(extra || {})});
    await sleep(2500);
  };
  // Reports a state and keeps it for the driver's capture.
  const holder = (ms) => async (step, data) => {
    report(Object.assign({step}, data || {}));
    await sleep(ms);
  };
  // Collects failed checks so that one does not hide the others.
  const checklist = () => {
    const failures = [];
    const check = (name, ok, detail) => {
      if (!ok) failures.push(name + ': ' + JSON.stringify(detail));
    };
    return {failures, check};
  };
  const waitForLoginForm = () =>
      waitFor('the login form', () => shown('authForm') && !shown('authChecking'), 20000);
  // The site fake's player, through the real form.
  const submitLogin = () => {
    $('authUser').value = 'player';
    $('authPass').value = 'password1';
    $('authSubmit').click();
  };
  const awaitMainApp = async () => {
    await waitFor('the main application', () => shown('mainApp') || !!text('authError'), 30000);
    if (!shown('mainApp')) throw new Error('login failed: ' + text('authError'));
  };
  // The screen the session check ends on: "main" for a player still signed in, else "form".
  const firstScreen = async () => {
    await waitFor(
        'the first screen', () => shown('mainApp') || (shown('authForm') && !shown('authChecking')),
        30000);
    return shown('mainApp') ? 'main' : 'form';
  };
  const signIn = async () => {
    await waitForLoginForm();
    submitLogin();
    await awaitMainApp();
  };
  // The first sign-in asks about desktop notifications; the scenarios look at other things.
  const dismissNotifications = async (ms = 3000) => {
    await waitFor('the notifications question', () => shown('notifyOverlay'), ms).catch(() => {});
    if (shown('notifyOverlay')) $('notifyLaterBtn').click();
  };
  // Settings → "Проверить": the launcher's own update check asked as a player asks it; the
  // status line once the answer is in it (a minute at most).
  const settingsUpdateCheck = async () => {
    if (shown('notifyOverlay')) $('notifyLaterBtn').click();
    $('btnSettings').click();
    await waitFor('the settings screen', () => shown('settingsOverlay'), 10000);
    $('btnCheckLauncherUpdate').click();
    const status = $('launcherUpdateCheckStatus');
    await waitFor(
        'the check to end', () => status.textContent && status.textContent !== 'Проверка…', 60000);
    return status;
  };
  // From now on, each call of the bridge's method `name` is noted (when it came, in milliseconds
  // since the page began loading) in the array returned; the calls go on as before.
  const noteCalls = (name) => {
    const calls = [];
    const real = window.launcher[name];
    window.launcher[name] = (...args) => {
      calls.push(Math.round(performance.now()));
      return real(...args);
    };
    return calls;
  };
  // The page's own notice cards, as [title, text] each.
  const notices = () => [...document.querySelectorAll('#dmNotifyStack .dm-notify-notice')].map(
      (card) => [card.querySelector('strong').textContent, card.querySelector('.msg').textContent]);
  window.e2e = {
    sleep,
    $,
    shown,
    text,
    waitFor,
    report,
    errorText,
    loaded,
    serverCards,
    serverBadges,
    pose,
    holder,
    checklist,
    waitForLoginForm,
    submitLogin,
    awaitMainApp,
    firstScreen,
    signIn,
    dismissNotifications,
    settingsUpdateCheck,
    noteCalls,
    notices,
  };
})();

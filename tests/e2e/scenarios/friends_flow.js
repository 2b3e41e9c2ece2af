// Runs after the page's own scripts: signs in as the site fake's player, opens the friends tab
// and the conversation with Alex, and reports what the list and the conversation show. Each
// report gives the driver time for a screenshot.
(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !!$(id) && $(id).style.display !== 'none';
  const text = (id) => ($(id) ? $(id).textContent : '');
  const waitFor = async (what, check, ms) => {
    for (let waited = 0; waited < ms; waited += 50) {
      if (check()) return true;
      await sleep(50);
    }
    throw new Error('timed out waiting for ' + what);
  };
  const report = (o) => window.__veldoranTestReport(o);
  // Head pictures come from a public service; the test stays on loopback with the page's own.
  window.mcHeadUrl = () => 'assets/avatars/default.svg';
  try {
    await waitFor('the login form', () => shown('authForm') && !shown('authChecking'), 20000);
    $('authUser').value = 'player';
    $('authPass').value = 'password1';
    $('authSubmit').click();
    await waitFor('the main application', () => shown('mainApp') || !!text('authError'), 30000);
    if (!shown('mainApp')) throw new Error('login failed: ' + text('authError'));
    await waitFor('the notifications question', () => shown('notifyOverlay'), 3000).catch(() => {});
    if (shown('notifyOverlay')) $('notifyLaterBtn').click();
    await waitFor('the tab badge', () => shown('friendsTabBadge'), 20000);
    const badge = text('friendsTabBadge');

    $('tabFriends').click();
    const row = () =>
        document.querySelector('.friend-row[data-username="Alex"]:not(.friend-request)');
    await waitFor('the friends list', () => !!row(), 10000);
    const sections = [...document.querySelectorAll('.friends-section')].map((s) => s.textContent);
    // The window's frames can trail the page by a few seconds under Xvfb on a busy machine.
    await sleep(5000);
    report({step: 'list'});
    await sleep(2500);

    row().querySelector('.btn-primary').click();
    const box = () => $('dmMessages');
    const sticker = () => box().querySelector('.dm-sticker-img');
    await waitFor(
        'the conversation with a sticker and an invite',
        () => !!sticker() && sticker().complete && sticker().naturalWidth > 0 &&
            !!box().querySelector('.invite-card'),
        15000);
    const result = {
      badge,
      sections,
      title: text('dmPeerName'),
      peerLine: text('dmPeerLine'),
      bubbles: box().querySelectorAll('.dm-msg').length,
      link: (box().querySelector('.dm-link') || {}).textContent,
      sticker: sticker().getAttribute('alt'),
      invite: (box().querySelector('.invite-main') || {}).textContent + '/' +
          (box().querySelector('.invite-sub') || {}).textContent,
      ticks: [...box().querySelectorAll('.dm-tick')].map((t) => t.textContent + ':' + t.title),
      markup: box().querySelectorAll('.dm-text *:not(a):not(br)').length,
      badgeAfterOpen: shown('friendsTabBadge') ? text('friendsTabBadge') : '',
    };
    await sleep(3000);
    report({step: 'chat'});
    await sleep(2500);

    // The title bar's secret: seven quick clicks on the logo.
    for (let i = 0; i < 7; i += 1) {
      $('titlebarLogoImg').click();
      await sleep(60);
    }
    await waitFor(
        'the secret overlay', () => !!document.querySelector('.easter-egg-overlay.on'), 3000);
    result.secret = document.querySelector('.easter-line').textContent.length > 0;
    result.tag = document.querySelector('.titlebar .tag').textContent;
    await sleep(3000);
    report({step: 'secret'});
    await sleep(2500);
    document.querySelector('.easter-continue').click();
    report({pass: true, ...result});
  } catch (err) {
    report({pass: false, error: String(err && err.message ? err.message : err)});
  }
})();

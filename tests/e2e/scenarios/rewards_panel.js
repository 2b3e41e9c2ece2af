// Runs after the page's own scripts: signs in as the site fake's player, opens the rewards
// panel, waits for the site's record, claims the daily reward through the real back end and
// reports what the panel showed before and after.
(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !!$(id) && $(id).style.display !== 'none';
  const waitFor = async (what, check, ms) => {
    for (let waited = 0; waited < ms; waited += 100) {
      if (check()) return true;
      await sleep(100);
    }
    throw new Error('timed out waiting for ' + what);
  };
  const report = (o) => window.__veldoranTestReport(o);
  const panelState = () => ({
    claim: $('rewardsClaimBtn').textContent,
    claimDisabled: $('rewardsClaimBtn').disabled,
    days: [...document.querySelectorAll('#rewardsStreakRow .rewards-day')].map(
        (d) => d.className),
    progress: $('rewardsQuestProgress').textContent,
    quests: [...document.querySelectorAll('#rewardsQuests .rewards-quest-status')].map(
        (n) => n.textContent),
    notice: $('rewardsNotice').textContent,
    dot: shown('rewardsFabDot'),
    panelHeight: document.querySelector('.rewards-panel').getBoundingClientRect().height,
  });
  try {
    await waitFor('the login form', () => shown('authForm') && !shown('authChecking'), 20000);
    // The window's first frame can reach the screen a few seconds after the page is ready.
    await sleep(6000);
    $('authUser').value = 'player';
    $('authPass').value = 'password1';
    $('authSubmit').click();
    await waitFor('the main application', () => shown('mainApp'), 30000);
    await waitFor('the rewards record', () => /^Забрать/.test($('rewardsClaimBtn').textContent),
                  20000);
    // The first sign-in asks about desktop notifications; the panel is what is looked at here.
    await waitFor('the notifications question', () => shown('notifyOverlay'), 5000).catch(() => {});
    if (shown('notifyOverlay')) $('notifyLaterBtn').click();
    $('btnRewards').click();
    const before = panelState();
    // Time for the driver's screenshot of the open panel (the first frame can come late).
    report({step: 'open', before});
    await sleep(9000);
    $('rewardsClaimBtn').click();
    await waitFor('the claim', () => /^Получено сегодня/.test($('rewardsClaimBtn').textContent),
                  20000);
    const after = panelState();
    report({step: 'claimed'});
    await sleep(5000);
    const body = document.querySelector('.rewards-panel .panel-body');
    body.scrollTop = body.scrollHeight;
    await sleep(500);
    report({pass: true, before, after});
  } catch (err) {
    report({pass: false, failures: [String((err && err.message) || err)]});
  }
})();

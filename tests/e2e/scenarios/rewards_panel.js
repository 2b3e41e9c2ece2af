// Runs after the page's own scripts: signs in as the site fake's player, opens the rewards
// panel, waits for the site's record, claims the daily reward through the real back end and
// reports what the panel showed before and after.
(async () => {
  const {sleep, $, shown, waitFor, report, waitForLoginForm, submitLogin} = window.e2e;
  const {dismissNotifications, errorText} = window.e2e;
  const panelState = () => ({
    claim: $('rewardsClaimBtn').textContent,
    claimDisabled: $('rewardsClaimBtn').disabled,
    days: [...document.querySelectorAll('#rewardsStreakRow .rewards-day')].map((d) => d.className),
    progress: $('rewardsQuestProgress').textContent,
    quests: [...document.querySelectorAll('#rewardsQuests .rewards-quest-status')].map(
        (n) => n.textContent),
    notice: $('rewardsNotice').textContent,
    dot: shown('rewardsFabDot'),
    panelHeight: document.querySelector('.rewards-panel').getBoundingClientRect().height,
  });
  try {
    await waitForLoginForm();
    // The window's first frame can reach the screen a few seconds after the page is ready.
    await sleep(6000);
    submitLogin();
    await waitFor('the main application', () => shown('mainApp'), 30000);
    await waitFor(
        'the rewards record', () => /^Забрать/.test($('rewardsClaimBtn').textContent),
        20000);
    // The first sign-in asks about desktop notifications; the panel is what is looked at here.
    await dismissNotifications(5000);
    $('btnRewards').click();
    const before = panelState();
    // Time for the driver's screenshot of the open panel (the first frame can come late).
    report({step: 'open', before});
    await sleep(9000);
    $('rewardsClaimBtn').click();
    await waitFor(
        'the claim',
        () => /^Получено сегодня/.test($('rewardsClaimBtn').textContent), 20000);
    const after = panelState();
    report({step: 'claimed'});
    await sleep(5000);
    const body = document.querySelector('.rewards-panel .panel-body');
    body.scrollTop = body.scrollHeight;
    await sleep(500);
    report({pass: true, before, after});
  } catch (err) {
    report({pass: false, failures: [errorText(err)]});
  }
})();

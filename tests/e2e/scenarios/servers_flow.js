// Runs after the page's own scripts: signs in as the site fake's player, measures how soon the
// servers screen shows the network's servers with their status, picks the closed-beta server
// and reports what the play panel shows. Each report gives the driver time for a screenshot.
(async () => {
  const {sleep, $, shown, text, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {serverCards, serverBadges, errorText} = window.e2e;
  const steps = [];
  try {
    await signIn();
    const entered = performance.now();
    steps.push('main');

    await waitFor(
        'the servers with their status',
        () => serverCards().length > 0 && serverBadges().every((b) => !b.endsWith(':Проверка')),
        10000);
    const listMs = Math.round(performance.now() - entered);
    steps.push('servers');
    // The notifications question is not what these screenshots are about.
    await dismissNotifications();
    // The window's frames can trail the page by a few seconds under Xvfb on a busy machine;
    // the screenshot waits for them.
    await sleep(4000);
    report({step: 'servers', listMs, badges: serverBadges()});
    await sleep(2500);

    const rpg = serverCards().find((c) => c.dataset.id === 'RPG');
    if (!rpg) throw new Error('no RPG card');
    rpg.click();
    await waitFor(
        'the play panel of RPG',
        () => text('selectedVersion') === 'MMORPG' && shown('zbtPanel') &&
            text('userPriv') !== '…' && text('versionStatus') !== 'Проверка...',
        10000);
    steps.push('picked');
    await pose('picked');
    report({
      pass: true,
      steps,
      listMs,
      badges: serverBadges(),
      selected: (document.querySelector('.server-card.selected') || {dataset: {}}).dataset.id,
      version: text('selectedVersion'),
      privilege: text('userPriv'),
      zbt: text('zbtHeading'),
      play: text('playBtn'),
      playDisabled: $('playBtn').disabled,
      emptyShown: shown('serversEmpty'),
      lastUpdate: text('lastUpdate'),
    });
  } catch (err) {
    report({
      pass: false,
      steps,
      failures: [errorText(err)],
      badges: serverBadges(),
      empty: text('serversEmptyText'),
    });
  }
})();

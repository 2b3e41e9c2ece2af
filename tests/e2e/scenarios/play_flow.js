// Runs after the page's own scripts and plays the way a person does, by clicks: signs in, waits
// for the servers with their status, picks the MMORPG card, presses Play, confirms the install,
// follows the progress until the game runs, and waits for the crash dialog when the game fails.
// Each "step" report gives the driver time for a screenshot; at "running" the driver makes the
// tiny client crash.
(async () => {
  const {sleep, $, shown, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {serverCards, serverBadges, errorText} = window.e2e;
  const text = (id) => window.e2e.text(id).trim();
  const seen = {progress: [], phases: []};
  const steps = [];
  try {
    window.launcher.onProgress((e) => {
      if (e && e.message) seen.progress.push(String(e.message));
    });
    await signIn();
    await waitFor(
        'the servers with their status',
        () => serverCards().length > 0 && serverBadges().every((b) => !b.endsWith(':Проверка')),
        10000);
    steps.push('servers');
    await dismissNotifications();
    await pose('servers', {badges: serverBadges()});

    serverCards().find((c) => c.dataset.id === 'RPG').click();
    await waitFor(
        'the play panel of MMORPG',
        () => text('selectedVersion') === 'MMORPG' && text('versionStatus') !== 'Проверка...' &&
            !$('playBtn').disabled,
        10000);
    steps.push('picked');
    await pose('picked', {status: text('versionStatus'), play: text('playBtn')});

    $('playBtn').click();
    await waitFor('the install confirmation', () => shown('installOverlay'), 10000);
    await waitFor('the estimate', () => !$('installOkBtn').disabled, 20000);
    steps.push('install');
    const estimate = text('installEstimate');
    await pose('install', {estimate});
    $('installOkBtn').click();

    await waitFor('the progress panel', () => shown('progressPanel'), 10000);
    await waitFor('download progress', () => seen.progress.length > 0, 20000);
    steps.push('progress');
    // The fakes make the install last long enough for the frames to catch up.
    await sleep(3000);
    const progressPhase = text('progressPhase');
    const progressShown = shown('progressPanel');
    report({step: 'progress', phase: progressPhase, progressShown});
    await sleep(2500);

    await waitFor('the running game', () => text('playBtn') === 'Игра запущена', 90000);
    steps.push('running');
    const running = {
      play: text('playBtn'),
      disabled: $('playBtn').disabled,
      progressShown: shown('progressPanel'),
    };
    await pose('running', running);

    await waitFor('the crash dialog', () => shown('crashOverlay'), 60000);
    steps.push('crash');
    const crash = {
      title: text('crashTitle'),
      code: text('crashExitCode'),
      message: text('crashMessage'),
      crashFile: text('crashFileNote'),
      error: text('errorMsg'),
      play: text('playBtn'),
      disabled: $('playBtn').disabled,
    };
    await pose('crash', crash);
    report({
      pass: true,
      steps,
      estimate,
      progressShown,
      progress: seen.progress.slice(0, 40),
      running,
      crash,
    });
  } catch (err) {
    report({
      pass: false,
      steps,
      failures: [errorText(err)],
      error: text('errorMsg'),
      progress: seen.progress.slice(-10),
      play: text('playBtn'),
    });
  }
})();

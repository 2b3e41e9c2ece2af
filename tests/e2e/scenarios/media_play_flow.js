// Runs after the page's own scripts and plays Tessark (server id «Ванилла») by clicks: signs
// in, picks the Tessark card, presses Play, confirms the install and waits for the game. At
// "running" the driver puts a screenshot into the "screenshots" folder of the folder the game
// runs in, as the game's F2 does, and lets the game close. Then the media tab, opened while
// Tessark is selected, must start on the Tessark profile and show that screenshot, with its
// thumbnail and in the viewer.
(async () => {
  const {sleep, $, shown, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {serverCards, serverBadges, loaded, errorText} = window.e2e;
  const text = (id) => window.e2e.text(id).trim();
  const cards = () => [...document.querySelectorAll('#mediaGrid .media-tile')];
  const thumbs =
      () => [...document.querySelectorAll('#mediaGrid .media-tile-preview.has-thumb img')].filter(
          loaded);
  const steps = [];
  try {
    await signIn();
    await waitFor(
        'the servers with their status',
        () => serverCards().length > 0 && serverBadges().every((b) => !b.endsWith(':Проверка')),
        10000);
    await dismissNotifications();

    serverCards().find((c) => c.dataset.id === 'Ванилла').click();
    await waitFor(
        'the play panel of Tessark',
        () => text('selectedVersion') === 'Tessark' && text('versionStatus') !== 'Проверка...' &&
            !$('playBtn').disabled,
        10000);
    steps.push('picked');

    $('playBtn').click();
    await waitFor('the install confirmation', () => shown('installOverlay'), 10000);
    await waitFor('the estimate', () => !$('installOkBtn').disabled, 20000);
    $('installOkBtn').click();
    await waitFor('the running game', () => text('playBtn') === 'Игра запущена', 90000);
    steps.push('running');
    // The driver takes the game's screenshot now and tells the game to close.
    await pose('running', {play: text('playBtn')});
    await waitFor('the game to close', () => text('playBtn') !== 'Игра запущена', 60000);
    steps.push('closed');

    await waitFor('the media tab', () => shown('tabMedia'), 15000);
    // Tessark is still the selected server: Медиа opens on its profile without a choice.
    $('tabMedia').click();
    await waitFor(
        'the game\'s screenshot with its thumbnail',
        () => cards().length > 0 && thumbs().length > 0, 20000);
    steps.push('library');
    const result = {
      profile: $('mediaProfileSelect').value,
      names: cards().map((c) => c.dataset.name),
      kinds: cards().map((c) => c.querySelector('.media-tile-kind').textContent),
      stats: text('mediaLibraryStats'),
    };
    await pose('library', {}, 4000);

    cards()[0].querySelector('.media-tile-preview').click();
    const image = $('mediaViewerImage');
    await waitFor(
        'the picture in the viewer',
        () => shown('mediaViewer') && shown('mediaViewerImage') && image.complete &&
            image.naturalWidth > 0,
        15000);
    steps.push('viewer');
    result.viewerName = text('mediaViewerName');
    result.viewerWidth = image.naturalWidth;
    await pose('viewer');
    await sleep(500);
    report({pass: true, steps, ...result});
  } catch (err) {
    report({
      pass: false,
      steps,
      failures: [errorText(err)],
      error: text('errorMsg'),
      profile: $('mediaProfileSelect').value,
      library: text('mediaLibraryStats') + ' ' + text('mediaLibraryError'),
    });
  }
})();

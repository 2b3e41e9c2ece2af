// Runs after the page's own scripts: signs in as the site fake's player (approved for media
// mode), opens the media tab on the "adventure" profile, opens the newest screenshot in the
// viewer, copies it to the clipboard, deletes the other screenshot, and opens the guides.
// Each report gives the driver time for a screenshot or a clipboard read.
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
  const cards = () => [...document.querySelectorAll('#mediaGrid .media-tile')];
  const thumbs =
      () => [...document.querySelectorAll('#mediaGrid .media-tile-preview.has-thumb img')].filter(
          (img) => img.complete && img.naturalWidth > 0);
  try {
    await waitFor('the login form', () => shown('authForm') && !shown('authChecking'), 20000);
    $('authUser').value = 'player';
    $('authPass').value = 'password1';
    $('authSubmit').click();
    await waitFor('the main application', () => shown('mainApp') || !!text('authError'), 30000);
    if (!shown('mainApp')) throw new Error('login failed: ' + text('authError'));
    await waitFor('the notifications question', () => shown('notifyOverlay'), 3000).catch(() => {});
    if (shown('notifyOverlay')) $('notifyLaterBtn').click();

    await waitFor('the media tab', () => shown('tabMedia'), 15000);
    $('tabMedia').click();
    await waitFor(
        'three cards with two thumbnails', () => cards().length === 3 && thumbs().length === 2,
        20000);
    const result = {
      title: text('contentTitle'),
      kinds: cards().map((c) => c.querySelector('.media-tile-kind').textContent),
      names: cards().map((c) => c.dataset.name),
      stats: text('mediaLibraryStats'),
      thumbWidth: thumbs()[0].naturalWidth,
      chips:
          [...document.querySelectorAll('#mediaToolChips .media-chip')].map((c) => c.textContent),
    };
    await sleep(4000);
    report({step: 'library'});
    await sleep(2500);

    cards()[0].querySelector('.media-tile-preview').click();
    const image = $('mediaViewerImage');
    await waitFor(
        'the picture in the viewer',
        () => shown('mediaViewer') && shown('mediaViewerImage') && image.complete &&
            image.naturalWidth > 0,
        15000);
    result.viewerName = text('mediaViewerName');
    result.viewerMeta = text('mediaViewerMeta');
    result.viewerWidth = image.naturalWidth;
    $('mediaViewerCopy').click();
    await waitFor(
        'the copy',
        () => text('mediaViewerStatus') !== 'Копирование…' && text('mediaViewerStatus') !== '',
        10000);
    result.copy = text('mediaViewerStatus');
    await sleep(3000);
    report({step: 'viewer'});
    await sleep(4000);

    // The caption question of "В сообщество", cancelled.
    $('mediaViewerCommunity').click();
    await waitFor('the caption question', () => shown('mediaConfirmInput'), 5000);
    $('mediaConfirmInput').value = 'Закат над базой';
    await sleep(1500);
    report({step: 'prompt'});
    await sleep(2500);
    document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
    await waitFor('the question to close', () => !shown('mediaConfirm'), 5000);
    result.viewerAfterPrompt = shown('mediaViewer');

    // The other screenshot: step to it and delete it through the confirmation.
    $('mediaViewerNext').click();
    await waitFor('the second screenshot', () => text('mediaViewerMeta').endsWith('2/2'), 10000);
    result.second = text('mediaViewerName');
    $('mediaViewerDelete').click();
    await waitFor('the confirmation', () => shown('mediaConfirm'), 5000);
    result.question = text('mediaConfirmText');
    await sleep(1500);
    report({step: 'confirm'});
    await sleep(2500);
    $('mediaConfirmOk').click();
    await waitFor(
        'the list without the deleted file',
        () => !shown('mediaViewer') && cards().length === 2 &&
            !cards().some((c) => c.dataset.name === result.second),
        10000);
    result.after = cards().map((c) => c.dataset.name);

    window.VnMediaMode.openGuides();
    await waitFor(
        'the guides',
        () => shown('mediaGuidesOverlay') &&
            document.querySelectorAll('#mediaGuidesBody .guide-section').length > 0,
        10000);
    result.sections =
        [...document.querySelectorAll('#mediaGuidesBody .guide-title')].map((t) => t.textContent);
    await sleep(3000);
    report({step: 'guides'});
    await sleep(2500);

    $('mediaGuidesTabShots').click();
    // The overlay's gallery follows the server chosen on the servers screen, whose profile has
    // no screenshots.
    await waitFor(
        'the gallery',
        () => shown('mediaGallery') && !!document.querySelector('#mediaGalleryList .gallery-empty'),
        10000);
    result.gallery = text('mediaGalleryTitle') + ': ' + text('mediaGalleryList');
    await sleep(3000);
    report({step: 'gallery'});
    await sleep(2500);
    $('mediaGuidesCloseBtn').click();

    // "Пульт съёмки": the settings screen, scrolled to its media block.
    $('mediaPanelBtn').click();
    await waitFor(
        'the settings\' media block',
        () => shown('settingsOverlay') && shown('mediaModeBlock') &&
            $('mediaToolsList').children.length > 0,
        10000);
    const block = $('mediaModeBlock').getBoundingClientRect();
    const body = document.querySelector('#settingsOverlay .panel-body').getBoundingClientRect();
    result.blockInView = block.top >= body.top - 1 && block.top < body.bottom;
    await sleep(3000);
    report({step: 'settings'});
    await sleep(2500);
    report({pass: true, ...result});
  } catch (err) {
    report({pass: false, error: String(err && err.message ? err.message : err)});
  }
})();

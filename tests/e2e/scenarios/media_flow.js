// Runs after the page's own scripts: signs in as the site fake's player (approved for media
// mode), opens the media tab on the "adventure" profile, opens the newest screenshot in the
// viewer, copies it to the clipboard, deletes the other screenshot, and opens the guides.
// Each report gives the driver time for a screenshot or a clipboard read.
(async () => {
  const {sleep, $, shown, text, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {loaded, errorText} = window.e2e;
  const cards = () => [...document.querySelectorAll('#mediaGrid .media-tile')];
  const thumbs =
      () => [...document.querySelectorAll('#mediaGrid .media-tile-preview.has-thumb img')].filter(
          loaded);
  try {
    await signIn();
    await dismissNotifications();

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
    await pose('library', {}, 4000);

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
    await pose('prompt', {}, 1500);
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
    await pose('confirm', {}, 1500);
    $('mediaConfirmOk').click();
    await waitFor(
        'the list without the deleted file',
        () => !shown('mediaViewer') && cards().length === 2 &&
            !cards().some((c) => c.dataset.name === result.second),
        10000);
    result.after = cards().map((c) => c.dataset.name);

    // "Открыть папку" where no program opens folders: the error goes beside the stats, which
    // stay whole (a cut line is wider inside than its box).
    $('mediaFolderBtn').click();
    await waitFor('the folder\'s error', () => text('mediaLibraryError') !== '', 15000);
    const stats = $('mediaLibraryStats');
    const line = document.createRange();
    line.selectNodeContents(stats);
    result.folderError = text('mediaLibraryError');
    result.statsAfterError = stats.textContent;
    result.statsWhole = stats.scrollWidth <= stats.clientWidth &&
        line.getBoundingClientRect().width <= stats.getBoundingClientRect().width + 0.5;
    await pose('folder-error');

    window.VnMediaMode.openGuides();
    await waitFor(
        'the guides',
        () => shown('mediaGuidesOverlay') &&
            document.querySelectorAll('#mediaGuidesBody .guide-section').length > 0,
        10000);
    result.sections =
        [...document.querySelectorAll('#mediaGuidesBody .guide-title')].map((t) => t.textContent);
    await pose('guides');

    $('mediaGuidesTabShots').click();
    // The overlay's gallery follows the server chosen on the servers screen, whose profile has
    // no screenshots.
    await waitFor(
        'the gallery',
        () => shown('mediaGallery') && !!document.querySelector('#mediaGalleryList .gallery-empty'),
        10000);
    result.gallery = text('mediaGalleryTitle') + ': ' + text('mediaGalleryList');
    await pose('gallery');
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
    await pose('settings');
    report({pass: true, ...result});
  } catch (err) {
    report({pass: false, error: errorText(err)});
  }
})();

// Runs after the page's own scripts: waits for the silent probe to light the title bar's update
// button, shows the settings screen, then the update prompt, confirms it while the driver holds
// the install root (the answer comes at once), then again until the hand-off, and reports what
// the hand-off screen says. Each state is held a few seconds for the driver's screenshot.
(async () => {
  const {sleep, $, shown, waitFor, report, holder, checklist} = window.e2e;
  const hold = holder(10000);
  const {failures, check} = checklist();

  try {
    await waitFor('the update button', () => shown('btnHeaderUpdate'), 30000);
    await sleep(4000);
    await hold('baseline');

    $('btnSettings').click();
    await waitFor('the settings screen', () => shown('settingsOverlay'), 10000);
    await waitFor('the version line', () => $('settingsVersion').textContent === 'v1.5.84', 5000);
    const panel = document.querySelector('.settings-panel').getBoundingClientRect();
    check(
        'settings panel inside the window', panel.bottom <= innerHeight && panel.top >= 0,
        [panel.top, panel.bottom]);
    check('memory label', /^\d+G$/.test($('ramValue').textContent), $('ramValue').textContent);
    const overlay = $('settingsOverlay');
    const box = overlay.getBoundingClientRect();
    check(
        'settings screen painted',
        getComputedStyle(overlay).display !== 'none' && box.width > 0 && panel.height > 200,
        {display: getComputedStyle(overlay).display, width: box.width, panel: panel.height});
    await hold('settings', {max: $('ramSlider').max, panel: Math.round(panel.height)});

    const body = document.querySelector('.settings-panel .panel-body');
    body.scrollTop = body.scrollHeight;
    await sleep(300);
    const removal = $('uninstallBtn').getBoundingClientRect();
    check(
        'removal button reachable', removal.bottom <= body.getBoundingClientRect().bottom + 1,
        [removal.bottom, body.getBoundingClientRect().bottom]);
    await hold('settings-end', {scrollTop: body.scrollTop});

    $('settingsCloseBtn').click();
    $('btnHeaderUpdate').click();
    await waitFor('the prompt', () => shown('updatePromptActions'), 5000);
    check(
        'prompt detail', $('updateDetail').textContent === 'v1.5.84 → v1.5.90',
        $('updateDetail').textContent);
    await hold('update-prompt', {detail: $('updateDetail').textContent});

    // The driver holds the install root, as a running `Update` or `Uninstall` does: the update is
    // not waited for on the window's thread, its answer says why at once.
    const busy = 'Обновление не началось: папка установки занята другой программой лаунчера. ' +
        'Попробуйте ещё раз, когда она закончит.';
    const asked = performance.now();
    $('updateConfirmBtn').click();
    await waitFor('the busy answer', () => $('updateDetail').textContent === busy, 5000);
    const took = Math.round(performance.now() - asked);
    check('busy answer at once', took < 3000, took);
    check(
        'busy heading', $('updateStatus').textContent === 'Не удалось запустить Update',
        $('updateStatus').textContent);
    report({step: 'busy', took});

    // The driver lets the root go once it has seen that; a later try goes through.
    const started = performance.now();
    while ($('updateStatus').textContent !== 'Update запущен…') {
      if (performance.now() - started > 60000) throw new Error('no hand-off after the root was free');
      if (shown('updateActions') && $('updateStatus').textContent === 'Не удалось запустить Update') {
        $('updateRetryBtn').click();
      }
      await sleep(500);
    }
    report({
      step: 'handoff',
      status: $('updateStatus').textContent,
      detail: $('updateDetail').textContent,
      pass: failures.length === 0,
      failures
    });
  } catch (err) {
    report({pass: false, failures: failures.concat(String(err))});
  }
})();

// Runs after the page's own scripts: signs in as the site fake's player, opens the settings
// screen at its "Удаление" block (where the hint names the uninstaller, or says there is none)
// and presses "Удалить Veldoran…". When an uninstaller started, the driver answers its window;
// this page is not expected to outlive it.
(async () => {
  const {sleep, $, shown, text, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {errorText} = window.e2e;
  try {
    await signIn();
    await dismissNotifications();

    // The page's text until the launcher has said where the uninstaller is.
    const unsaid = 'Убрать лаунчер с компьютера — кнопкой ниже';
    $('btnSettings').click();
    await waitFor(
        'the settings to say where the uninstaller is',
        () => shown('settingsOverlay') && text('uninstallHint') !== unsaid, 15000);
    // The media block may still come in above: the block is scrolled to once the screen has
    // settled (it is the last one).
    await sleep(2500);
    const body = document.querySelector('#settingsOverlay .panel-body');
    body.scrollTop = body.scrollHeight;
    const path = document.querySelector('#uninstallHint .settings-path');
    const result = {hint: text('uninstallHint'), place: path ? path.textContent : null};
    await pose('settings', {hint: result.hint}, 1500);

    $('uninstallBtn').click();
    await waitFor(
        'the answer of the uninstaller\'s start',
        () => !['', 'Запуск удаления…'].includes(text('uninstallStatus')), 10000);
    result.status = text('uninstallStatus');
    await pose('started', {status: result.status}, 1000);
    report({pass: true, ...result});
    // The uninstaller, when one started, ends this launcher once the player chooses a removal.
    if (result.place) await sleep(600000);
  } catch (err) {
    report({pass: false, error: errorText(err)});
  }
})();

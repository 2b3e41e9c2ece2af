// Runs after the page's own scripts on a start whose site answers the launcher's update check
// with something that is not its answer (a network's sign-in page, data without the version):
// Settings → "Проверить" must say so in plain Russian, in the danger tone, and never call it a
// broken download or an up-to-date launcher.
(async () => {
  const {shown, text, report, firstScreen, errorText, pose, settingsUpdateCheck} = window.e2e;
  const {failures, check} = window.e2e.checklist();
  const plain = 'Вместо ответа сайта пришло что-то другое, например веб-страница. Так бывает в ' +
      'сети, которая сначала просит войти через браузер (в гостинице, на вокзале): откройте в ' +
      'браузере любой сайт и войдите в сеть.';
  try {
    const screen = await firstScreen();
    const status = await settingsUpdateCheck();
    check('status line in plain words', status.textContent === plain, status.textContent);
    check('danger tone', status.dataset.tone === 'danger', status.dataset.tone);
    check('no update prompt', !shown('updateScreen'), 'the update screen opened');
    await pose('settings', {status: status.textContent});
    report({pass: failures.length === 0, failures, screen, status: status.textContent});
  } catch (err) {
    report({pass: false, failures: [...failures, errorText(err)], status: text('launcherUpdateCheckStatus')});
  }
})();

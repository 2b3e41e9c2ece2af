// Runs after the page's own scripts on a start whose site is out of reach (its names lead to a
// closed port): Settings → "Проверить" must say the cause in plain Russian, not in libcurl's
// words, and so must the servers screen's offline line when the stored session opens it.
(async () => {
  const {sleep, text, waitFor, report, firstScreen, errorText, settingsUpdateCheck} = window.e2e;
  const {failures, check} = window.e2e.checklist();
  const plain = 'Не удалось подключиться к серверу veldoran.net. Проверьте подключение к интернету.';
  const technical = (line) => /error sending|Failed to connect|сеть:/.test(line);
  try {
    const screen = await firstScreen();
    let offline = '';
    if (screen === 'main') {
      await waitFor('the offline line', () => text('lastUpdate').startsWith('Офлайн: '), 60000);
      offline = text('lastUpdate');
      check('offline line in plain words', offline === 'Офлайн: ' + plain, offline);
    }
    const status = await settingsUpdateCheck();
    check('status line in plain words', status.textContent === plain, status.textContent);
    check('no technical words', !technical(status.textContent + offline), status.textContent);
    check('danger tone', status.dataset.tone === 'danger', status.dataset.tone);
    await sleep(3000);
    report({step: 'settings', status: status.textContent});
    await sleep(2500);
    report({pass: failures.length === 0, failures, screen, status: status.textContent, offline});
  } catch (err) {
    report({pass: false, failures: [...failures, errorText(err)], status: text('launcherUpdateCheckStatus')});
  }
})();

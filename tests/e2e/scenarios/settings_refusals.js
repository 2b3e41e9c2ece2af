// Runs after the page's own scripts: waits for the first screen, then for six seconds saves the
// memory setting as the settings screen does (every 100 ms, the value it holds) while asking for
// the servers catalogue as the servers screen's refresh does (every half second). Reports the
// first screen, how many saves went through, the texts of the refused ones, how many catalogue
// answers came and the notices the page shows.
(async () => {
  const {sleep, shown, report, firstScreen, errorText} = window.e2e;
  try {
    const first = await firstScreen();
    const ram = (await window.launcher.getSettings()).ram;
    const end = Date.now() + 6000;
    let catalogues = 0;
    const refreshes = (async () => {
      while (Date.now() < end) {
        try {
          await window.launcher.fetchLauncherData();
          catalogues += 1;
        } catch (err) {
          // Counted by what arrived; the reason shows in the launcher's log.
        }
        await sleep(500);
      }
    })();
    let saved = 0;
    const refused = new Set();
    while (Date.now() < end) {
      try {
        await window.launcher.saveSettings({ram});
        saved += 1;
      } catch (err) {
        refused.add(errorText(err));
      }
      await sleep(100);
    }
    await refreshes;
    const notices = [...document.querySelectorAll('#dmNotifyStack .dm-notify-notice .msg')].map(
        (line) => line.textContent);
    report({
      pass: true,
      first,
      screen: shown('mainApp') ? 'main' : 'form',
      ram,
      saved,
      refused: [...refused],
      catalogues,
      notices,
    });
  } catch (err) {
    report({pass: false, failures: [errorText(err)]});
  }
})();

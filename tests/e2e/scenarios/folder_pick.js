// Runs after the page's own scripts: opens the game-folder dialog twice through the page's
// bridge. While a dialog is open the window's main loop must keep answering other calls; each
// call answers when its dialog closes. Each "open" report asks the driver to close it.
(async () => {
  const L = window.launcher;
  const {sleep, report, errorText} = window.e2e;
  const answers = [];
  const probes = [];
  try {
    for (let round = 1; round <= 2; round += 1) {
      let answered = false;
      const picking = L.pickMcRoot().then(
          (a) => {
            answered = true;
            return a;
          },
          (e) => {
            answered = true;
            return {rejected: String(e)};
          });
      await sleep(1500);
      const started = performance.now();
      const version = await L.getAppVersion();
      probes.push({round, version, ms: Math.round(performance.now() - started), answered});
      report({step: 'open', round});
      answers.push(await picking);
      report({step: 'closed', round});
    }
    const root = await L.getMcRoot();
    report({pass: true, answers, probes, root});
  } catch (err) {
    report({pass: false, answers, probes, failures: [errorText(err)]});
  }
})();

// Runs after the page's own scripts, on a start whose settings.json cannot be read for a
// moment: the page is left alone until it shows the main application (20 s at most), which must
// then stay. Reports the screen it ends on, every text the login form showed meanwhile, how many
// sign-outs the page asked for, when the main application came (milliseconds since the page began
// loading) and when the page began loading (milliseconds since the epoch), so that the driver can
// tell which of the launcher's reads the failure met.
(async () => {
  const {sleep, shown, text, report, errorText, noteCalls} = window.e2e;
  const logouts = noteCalls('logout');
  const formTexts = new Set();
  const pageStart = Math.round(performance.timeOrigin);
  try {
    const end = Date.now() + 20000;
    while (!shown('mainApp') && Date.now() < end) {
      if (text('authError')) formTexts.add(text('authError'));
      await sleep(50);
    }
    const mainAt = shown('mainApp') ? Math.round(performance.now()) : null;
    // An entry that failed after the main application showed would go back to the form.
    await sleep(1500);
    report({
      pass: true,
      screen: shown('mainApp') ? 'main' : 'form',
      nick: text('userNick'),
      mainAt,
      formTexts: [...formTexts],
      logouts: logouts.length,
      pageStart,
    });
  } catch (err) {
    report({pass: false, failures: [errorText(err)], pageStart});
  }
})();

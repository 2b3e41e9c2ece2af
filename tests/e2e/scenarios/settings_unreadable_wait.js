// Runs after the page's own scripts, on a start whose settings.json cannot be read for a long
// while; the page is left alone. Every second, for as long as the driver keeps the launcher
// running, it reports the screen, the texts the login form has shown, when the page asked for
// the session (milliseconds since the page began loading: the start's own check, asked before
// this script runs, is not among them) and how many sign-outs it asked for.
(async () => {
  const {sleep, shown, text, report, noteCalls} = window.e2e;
  const checks = noteCalls('checkAuth');
  const logouts = noteCalls('logout');
  const formTexts = [];
  for (;;) {
    const shownText = text('authError');
    if (shownText && !formTexts.includes(shownText)) formTexts.push(shownText);
    report({
      pass: true,
      at: Math.round(performance.now()),
      screen: shown('mainApp') ? 'main' : 'form',
      authError: shownText,
      formTexts,
      checks,
      logouts: logouts.length,
    });
    await sleep(1000);
  }
})();

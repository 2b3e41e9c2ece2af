// Runs after the page's own scripts: waits for the login form, signs in as the site fake's
// player through the real form, and reports once the main application shows.
(async () => {
  const {sleep, $, report, waitForLoginForm, submitLogin, awaitMainApp, errorText} = window.e2e;
  const steps = [];
  try {
    await waitForLoginForm();
    steps.push('form');
    // Time for the driver's screenshot of the form before it is filled.
    await sleep(1500);
    report({step: 'form'});
    // The driver may need a few captures before the first frame shows.
    await sleep(6500);
    submitLogin();
    await awaitMainApp();
    steps.push('main');
    await sleep(500);
    report({
      pass: true,
      steps,
      nick: $('userNick').textContent,
      version: $('launcherVersion').textContent,
      // The embedded faces that the page actually loaded (not the system's copies).
      fonts: [...document.fonts]
                 .filter((f) => f.status === 'loaded')
                 .map((f) => f.family.replace(/["']/g, '') + ' ' + f.weight),
    });
  } catch (err) {
    report({
      pass: false,
      steps,
      failures: [errorText(err)],
      authError: ($('authError') || {}).textContent,
    });
  }
})();

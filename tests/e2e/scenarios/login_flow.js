// Runs after the page's own scripts: waits for the login form, signs in as the site fake's
// player through the real form, and reports once the main application shows.
(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const shown = (id) => {
    const node = document.getElementById(id);
    return !!node && node.style.display !== 'none';
  };
  const waitFor = async (what, check, ms) => {
    for (let waited = 0; waited < ms; waited += 100) {
      if (check()) return true;
      await sleep(100);
    }
    throw new Error('timed out waiting for ' + what);
  };
  const report = (o) => window.__veldoranTestReport(o);
  const steps = [];
  try {
    await waitFor('the login form', () => shown('authForm') && !shown('authChecking'), 20000);
    steps.push('form');
    // Time for the driver's screenshot of the form before it is filled.
    await sleep(1500);
    report({step: 'form'});
    // The driver may need a few captures before the first frame shows.
    await sleep(6500);
    document.getElementById('authUser').value = 'player';
    document.getElementById('authPass').value = 'password1';
    document.getElementById('authSubmit').click();
    await waitFor(
        'the main application',
        () => shown('mainApp') || !!document.getElementById('authError').textContent, 30000);
    const error = document.getElementById('authError').textContent;
    if (!shown('mainApp')) throw new Error('login failed: ' + error);
    steps.push('main');
    await sleep(500);
    report({
      pass: true,
      steps,
      nick: document.getElementById('userNick').textContent,
      version: document.getElementById('launcherVersion').textContent,
      // The embedded faces that the page actually loaded (not the system's copies).
      fonts: [...document.fonts]
                 .filter((f) => f.status === 'loaded')
                 .map((f) => f.family.replace(/["']/g, '') + ' ' + f.weight),
    });
  } catch (err) {
    report({
      pass: false,
      steps,
      failures: [String((err && err.message) || err)],
      authError: (document.getElementById('authError') || {}).textContent,
    });
  }
})();

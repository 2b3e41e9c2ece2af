// Reports the first screen after the session check, then waits, without touching the form, for
// the saved login to sign the player in once the driver has unlocked the keyring at its prompt;
// reports each deep link a second start hands over meanwhile.
(async () => {
  const {report, errorText, text, shown, waitFor, firstScreen} = window.e2e;
  window.launcher.onDeepLink((link) => report({step: 'link', link}));
  try {
    report({step: 'first', first: await firstScreen()});
    await waitFor('the saved login to open', () => shown('mainApp'), 120000);
    report({pass: true, nick: text('userNick')});
  } catch (err) {
    report({pass: false, failures: [errorText(err)], authError: text('authError')});
  }
})();

// Reports the first screen after the session check ("form" or "main") and stays there: the
// driver answers the keyring's prompt meanwhile and reads the settings file.
(async () => {
  const {report, errorText, text, firstScreen} = window.e2e;
  try {
    report({step: 'first', first: await firstScreen()});
  } catch (err) {
    report({pass: false, failures: [errorText(err)], authError: text('authError')});
  }
})();

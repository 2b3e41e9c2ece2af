// Signs in through the real form when the session check shows it; reports which screen came
// first ("form" or "main") and the player on the account card once the main application shows.
(async () => {
  const {report, errorText, text, submitLogin, awaitMainApp, firstScreen} = window.e2e;
  try {
    const first = await firstScreen();
    report({step: 'first', first});
    if (first === 'form') {
      submitLogin();
      await awaitMainApp();
    }
    report({pass: true, first, nick: text('userNick')});
  } catch (err) {
    report({pass: false, failures: [errorText(err)], authError: text('authError')});
  }
})();

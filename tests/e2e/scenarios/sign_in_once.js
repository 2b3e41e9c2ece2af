// Runs after the page's own scripts: waits for the first screen, signs in through the real form
// when it is the form, then saves the settings unchanged through the bridge as the settings
// screen does, and reports where the sign-in ended (the main application, or the form with the
// error it shows), what the save answered ("saved", or its rejection's text) and the texts of
// the notices the page shows.
(async () => {
  const {shown, text, report, waitFor, firstScreen, submitLogin, errorText} = window.e2e;
  try {
    const first = await firstScreen();
    if (first === 'form') {
      submitLogin();
      await waitFor('the end of the sign-in', () => shown('mainApp') || !!text('authError'),
                    30000);
    }
    let save = 'saved';
    try {
      await window.launcher.saveSettings({});
    } catch (err) {
      save = errorText(err);
    }
    report({
      pass: true,
      first,
      screen: shown('mainApp') ? 'main' : 'form',
      nick: text('userNick'),
      authError: text('authError'),
      save,
      notices: [...document.querySelectorAll('#dmNotifyStack .dm-notify-notice .msg')].map(
          (line) => line.textContent),
    });
  } catch (err) {
    report({pass: false, failures: [errorText(err)], authError: text('authError')});
  }
})();

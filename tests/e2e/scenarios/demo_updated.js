// The headless demo after its tour's hand-over: the build that the demo's update installed,
// started by the launcher it replaced, takes the place of the tour (scripts/run.sh swaps the
// scenario file before the hand-over). It comes up with the player still signed in and, once
// its question about notifications is answered, holds its screen for the driver's screenshot.
(async () => {
  const {shown, text, waitFor, report, pose, dismissNotifications, errorText} = window.e2e;
  try {
    await waitFor('the main application', () => shown('mainApp'), 30000);
    await dismissNotifications();
    await pose('updated', {version: text('launcherVersion'), user: text('userNick')}, 5000);
    report({pass: true});
  } catch (err) {
    report({pass: false, failures: [errorText(err)], screen: shown('authForm') ? 'login' : ''});
  }
})();

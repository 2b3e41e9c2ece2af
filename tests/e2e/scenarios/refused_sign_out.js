// Runs after the page's own scripts: signs in through the real form, waits for the main
// screen's entry to settle and holds while the driver makes the settings folder read-only;
// presses «Выйти» and reports the screen and the page's notices, then holds while the driver
// reads the file, takes its picture of the window and gives the folder back; presses «Выйти»
// again when it is still there, and reports where that ended.
(async () => {
  const {sleep, shown, report, waitFor, signIn, dismissNotifications, errorText, notices, $} =
      window.e2e;
  const screen = () => (shown('mainApp') ? 'main' : shown('authForm') ? 'form' : 'other');
  // Ends at the page's answer: a new notice, or the main application gone.
  const signOut = async () => {
    const before = notices().length;
    $('logoutBtn').click();
    await waitFor(
        'an answer to «Выйти»', () => notices().length > before || !shown('mainApp'), 15000)
        .catch(() => {});
    await sleep(500);
  };
  try {
    await signIn();
    // The main screen saves what it learns on entry (the profile's name, the selection): the
    // folder turns read-only only once those saves are through, so the refusal that follows is
    // the sign-out's.
    await waitFor('the profile on the main screen', () => $('userNick').textContent.trim(), 15000);
    await sleep(1500);
    await dismissNotifications();
    report({step: 'signed-in'});
    await sleep(3000);
    await signOut();
    report({step: 'refused', screen: screen(), notices: notices()});
    await sleep(6000);
    if (shown('mainApp')) await signOut();
    report({pass: true, screen: screen(), notices: notices()});
  } catch (err) {
    report({pass: false, failures: [errorText(err)], screen: screen()});
  }
})();

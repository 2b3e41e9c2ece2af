// Runs after the page's own scripts on a second start whose site has no catalogue to give: after
// the login the servers screen must show the cached list and say that it is offline.
(async () => {
  const {sleep, $, shown, text, report, submitLogin, serverCards, errorText} = window.e2e;
  try {
    for (let waited = 0; !(shown('authForm') && !shown('authChecking')) && !shown('mainApp');
         waited += 100) {
      if (waited > 20000) throw new Error('neither the form nor the main application');
      await sleep(100);
    }
    if (!shown('mainApp')) {
      submitLogin();
    }
    for (let waited = 0; !(shown('mainApp') && text('lastUpdate').startsWith('Офлайн: '));
         waited += 100) {
      if (waited > 60000) throw new Error('no offline list: ' + text('lastUpdate'));
      await sleep(100);
    }
    if (shown('notifyOverlay')) $('notifyLaterBtn').click();
    await sleep(3000);
    report({step: 'offline'});
    await sleep(2500);
    report({
      pass: serverCards().length === 3,
      cards: serverCards().map((c) => c.dataset.id),
      lastUpdate: text('lastUpdate'),
    });
  } catch (err) {
    report({pass: false, failures: [errorText(err)], cards: serverCards().length});
  }
})();

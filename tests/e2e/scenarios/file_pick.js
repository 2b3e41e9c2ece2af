// Runs after the page's own scripts: signs in, then opens three file dialogs through the page's
// bridge: the OBS program (then starts it), an image for the community feed, and the same
// dialog once more to be closed without a choice. Each "open" report asks the driver to answer
// that dialog; each call answers when its dialog closes.
(async () => {
  const L = window.launcher;
  const {sleep, report, errorText} = window.e2e;
  const settle = (promise) => promise.then((a) => a, (e) => ({rejected: String(e)}));
  // Opens a dialog and hands it to the driver; the call's answer once it closed.
  const throughDialog = async (round, open) => {
    const answer = settle(open());
    await sleep(1500);
    report({step: 'open', round});
    const value = await answer;
    report({step: 'closed', round});
    return value;
  };
  try {
    const login = await L.login({username: 'player', password: 'password1'});
    if (!login || login.success === false) throw new Error('login: ' + JSON.stringify(login));
    const obs = await throughDialog('obs', () => L.pickObsExecutable());
    const settings = await L.getSettings();
    const launched = await settle(L.launchObs());
    const image = await throughDialog('image', () => L.publishCommunityPickedImage('Закат'));
    const cancelled = await throughDialog('cancel', () => L.publishCommunityPickedImage('x'));
    report({pass: true, obs, obsPath: settings.obsPath, launched, image, cancelled});
  } catch (err) {
    report({pass: false, failures: [errorText(err)]});
  }
})();

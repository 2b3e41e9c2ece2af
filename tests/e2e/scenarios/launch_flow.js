// Runs after the page's own scripts: signs in, then plays twice through the bridge the page
// uses — a custom-mode launch and a launch on a vanilla-family server — and reports what each
// answered, the events in arrival order and what the tiny client printed.
(async () => {
  const {sleep, report, errorText} = window.e2e;
  const events = [];
  const failures = [];
  try {
    const L = window.launcher;
    L.onProgress((e) => events.push({event: 'launch-progress', message: e && e.message}));
    L.onStarted((e) => events.push({event: 'launch-started', keys: Object.keys(e || {})}));
    L.onError((e) => events.push({event: 'launch-error', error: e && e.error}));
    L.onLog((e) => events.push({event: 'launch-log', line: e && e.line}));
    L.onClosed((e) => events.push({event: 'launch-closed', code: e && e.exitCode}));
    const closedCount = () => events.filter((e) => e.event === 'launch-closed').length;
    const waitClosed = async (n) => {
      for (let waited = 0; waited < 60000 && closedCount() < n; waited += 100) await sleep(100);
      if (closedCount() < n) throw new Error('the game did not close');
    };

    const login = await L.login({username: 'player', password: 'password1'});
    if (!login || login.ok === false) throw new Error('login failed: ' + JSON.stringify(login));

    const custom =
        await L.launchGame({username: 'Steve', ram: 2, version: '1.20.1', mode: 'custom'});
    await waitClosed(1);
    const vanilla = await L.launchGame({
      username: 'Steve',
      ram: 2,
      version: '1.20.1',
      mode: 'server',
      server: {id: 'GRIEF', name: 'Grief', ip: 'grief.veldoran.net', port: 25570},
    });
    await waitClosed(2);
    const status = await L.checkVersionStatus({version: '1.20.1'});
    // The report's own channel sorts object keys: the answers' key order travels as lists.
    const order = {custom: Object.keys(custom || {}), vanilla: Object.keys(vanilla || {})};
    report({pass: true, custom, vanilla, order, status, events, failures});
  } catch (err) {
    failures.push(errorText(err));
    report({pass: false, events, failures});
  }
})();

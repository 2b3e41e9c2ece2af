// Runs after the page's own scripts: while the stand-in opener stays in the foreground, the
// window's main loop must keep answering other calls; the opening calls still answer with the
// opener's outcome once it ends.
(async () => {
  const api = window.__VELDORAN__;
  const failures = [];
  const seen = {};
  const {sleep, report} = window.e2e;
  // The answer's keys come in the back end's order: compare them as sets of pairs.
  const same = (a, b) => !!a && !!b && Object.keys(a).length === Object.keys(b).length &&
      Object.keys(b).every((k) => a[k] === b[k]);
  const check = (name, ok, detail) => {
    seen[name] = detail;
    if (!ok) failures.push(name + ': ' + JSON.stringify(detail));
  };
  const timed = async (cmd, args) => {
    const start = performance.now();
    try {
      return {value: await api.core.invoke(cmd, args), ms: performance.now() - start};
    } catch (err) {
      return {error: String(err), ms: performance.now() - start};
    }
  };

  // Command, arguments, the answer once the opener ends.
  const cases = [
    ['open_external', {url: 'https://veldoran.net/stay'}, {ok: true}],
    ['open_mc_folder', {}, {ok: true}],
    [
      'open_external', {url: 'https://veldoran.net/fail'},
      {
        ok: false,
        error: 'xdg-open не нашёл программу, которая это открывает (браузер или файловый менеджер)'
      }
    ],
  ];
  for (const [cmd, args, wanted] of cases) {
    const name = cmd + ' ' + (args.url || '');
    const opening = timed(cmd, args);
    // The opener is running now (it stays about 3 s): other calls go through meanwhile.
    await sleep(400);
    const probe = await timed('get_app_version', {});
    check(
        name + ': main loop answers meanwhile', probe.value === '1.5.84' && probe.ms < 1000, probe);
    const done = await opening;
    check(name + ': answer', same(done.value, wanted), done);
    check(name + ': answer waited for the opener', done.ms > 2000, done.ms);
  }
  report({pass: failures.length === 0, failures, seen});
})();

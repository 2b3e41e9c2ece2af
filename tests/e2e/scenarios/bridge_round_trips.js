// Runs after the page's own scripts: round trips through the real dispatcher and checks of
// how the shell serves the page, reported as one object with the failures it found.
(async () => {
  const api = window.__VELDORAN__;
  const {report} = window.e2e;
  const failures = [];
  const seen = {};
  const expect = (name, actual, wanted) => {
    seen[name] = actual;
    if (actual !== wanted) {
      failures.push(
          name + ': got ' + JSON.stringify(actual) + ', wanted ' + JSON.stringify(wanted));
    }
  };
  // Each group runs on its own, so one failure does not hide the others.
  const group = async (name, body) => {
    try {
      await body();
    } catch (err) {
      failures.push(
          name +
          ' threw: ' + (typeof err === 'string' ? err : String((err && err.message) || err)));
    }
  };
  const outcome = async (cmd, args) => {
    try {
      return {resolved: await api.core.invoke(cmd, args)};
    } catch (err) {
      return {rejected: err};
    }
  };

  if (!api || !api.core || !api.event) {
    report({pass: false, failures: ['window.__VELDORAN__ is missing']});
    return;
  }

  await group('answers', async () => {
    expect('get_app_version', await api.core.invoke('get_app_version', {}), '1.5.84');
    const ready = await api.core.invoke('notify_ui_ready');
    expect('notify_ui_ready.ok', ready && ready.ok, true);
    const refused = await api.core.invoke('open_external', {url: 'file:///etc/passwd'});
    expect('file url refused', refused && refused.ok, false);
  });

  await group('rejections', async () => {
    const unknown = await outcome('nope', {});
    expect('unknown command', unknown.rejected, 'Command nope not found');
    expect('rejection is a plain string', typeof unknown.rejected, 'string');

    const missing = await outcome('open_external', {});
    expect(
        'missing url', missing.rejected,
        'invalid args `url` for command `open_external`: command open_external missing required key url');

    const wrongType = await outcome('open_external', {url: null});
    expect(
        'null url', wrongType.rejected,
        'invalid args `url` for command `open_external`: invalid type: null, expected a string');
    expect('rejection is not an Error', wrongType.rejected instanceof Error, false);
  });

  await group('events', async () => {
    const unlisten = await api.event.listen('e2e-never-sent', () => {});
    expect('listen gives an unlisten function', typeof unlisten, 'function');
    unlisten();
    expect('shell object is frozen', Object.isFrozen(api), true);
  });

  await group('serving', async () => {
    // Served documents carry the policy, with the hash of the shell's own script added.
    const doc = await fetch('/index.html');
    const policy = doc.headers.get('content-security-policy') || '';
    expect(
        'policy header sent', policy.startsWith('default-src \'self\'; script-src \'self\''), true);
    expect('policy carries the shell script hash', policy.includes('\'sha256-'), true);
    expect('missing file status', (await fetch('/no-such-file.js')).status, 404);
    // A path is percent-decoded once: "%252E" is the text "%2E", not a dot.
    expect('escaped path served', (await fetch('/index%2Ehtml')).status, 200);
    expect('twice-escaped path missing', (await fetch('/index%252Ehtml')).status, 404);

    // Style sheets arrive with a CSS type (a wrong type makes WebKit drop them).
    const sheets = Array.from(document.styleSheets).filter((s) => s.href);
    expect(
        'style sheets parsed', sheets.length > 0 && sheets.every((s) => s.cssRules.length > 0),
        true);

    // With a hash in script-src, inline scripts no longer run.
    window.__inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(inline);
    expect('inline script refused', window.__inlineRan, false);
  });

  report({pass: failures.length === 0, failures, seen});

  // Last: the title bar's close button hides the window; the driver checks that the
  // launcher lives on and that a second launch brings the window back.
  const closed = await outcome('close', {});
  report({closed});
})();

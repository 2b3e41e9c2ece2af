'use strict';
// Start-up: the session check, the watchdog, the single "page ready" notice, and the routing
// of deep links, invites, tray actions and friends alerts.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {SERVERS, signedIn, later, never, inTurn} = require('./lib/backends');

test(
    'a back end that never answers check_auth: the form is usable after 8 s, ready sent once',
    async () => {
      const page = await loadPage({handlers: {check_auth: never()}, settings: {username: 'Alex'}});
      await page.clock.tick(7900);
      assert.equal(page.shown('authChecking'), true);
      assert.equal(page.shell.callsOf('notify_ui_ready').length, 0);
      await page.clock.tick(200);
      assert.equal(page.shown('authChecking'), false);
      assert.equal(page.shown('authForm'), true);
      assert.equal(page.$('authUser').value, 'Alex');
      assert.ok(page.consoleLines.some(
          (l) => l.level === 'warn' && l.text.includes('[init] startup watchdog')));
      await page.clock.tick(30000);
      assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
      page.close();
    });

test('no session, a rejected check or a network error: the form, ready sent once', async () => {
  for (const [checkAuth, expectedError] of [
           [() => ({authenticated: false}), ''],
           [() => Promise.reject('сеть: timed out'), ''],
           [
             () => ({authenticated: false, networkError: 'Нет связи с сайтом'}),
            'Нет связи с сайтом'
           ],
  ]) {
    const page = await loadPage({handlers: {check_auth: checkAuth}});
    await page.clock.tick(10);
    assert.equal(page.shown('authForm'), true);
    assert.equal(page.shown('authScreen'), true);
    assert.equal(page.shown('mainApp'), false);
    assert.equal(page.$('authError').textContent, expectedError);
    await page.clock.tick(20000);
    assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
    assert.equal(page.errors.length, 0);
    page.close();
  }
});

test('a good stored session enters the main application with the profile', async () => {
  const page =
      await loadPage({handlers: signedIn(), settings: {username: 'Steve', selectionId: 'techno'}});
  await page.clock.tick(10);
  assert.equal(page.shown('mainApp'), true);
  assert.equal(page.shown('authScreen'), false);
  assert.equal(page.$('userNick').textContent, 'Steve');
  assert.equal(page.$('userRubies').textContent, '42');
  assert.equal(page.document.querySelectorAll('#serversGrid .server-card').length, 2);
  assert.equal(
      page.document.querySelector('#serversGrid .server-card.selected').dataset.id, 'techno');
  assert.equal(page.$('playBtn').disabled, false);
  await page.clock.tick(20000);
  assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
  assert.equal(page.errors.length, 0);
  page.close();
});

test('a first run completes the game folder set-up before entering', async () => {
  const page = await loadPage({
    handlers: {...signedIn(), complete_mc_root_setup: () => ({ok: true})},
    settings: {mcRootSetupDone: false, mcRoot: ''},
  });
  await page.clock.tick(10);
  assert.deepEqual(
      page.shell.callsOf('complete_mc_root_setup').map((c) => c.args), [{opts: {mcRoot: ''}}]);
  page.close();
});

test(
    'the start asks settings, session check and profile at once, each once before ready',
    async () => {
      for (const [answer, entered] of [
               [{authenticated: true}, true], [{authenticated: false}, false]]) {
        const page = await loadPage({
          handlers: {...signedIn(), check_auth: later(50, answer)},
          settings: {username: 'Steve'},
        });
        // Still waiting for the session check: settings and profile are already asked.
        assert.deepEqual(
            ['get_settings', 'check_auth', 'get_profile'].map(
                (cmd) => page.shell.callsOf(cmd).length),
            [1, 1, 1]);
        await page.clock.tick(60);
        assert.equal(page.shown('mainApp'), entered);
        assert.equal(page.shown('authScreen'), !entered);
        const names = page.shell.calls.map((c) => c.cmd);
        assert.ok(names.includes('notify_ui_ready'));
        const beforeReady = names.slice(0, names.indexOf('notify_ui_ready'));
        assert.deepEqual(
            ['get_settings', 'check_auth', 'get_profile'].map(
                (cmd) => beforeReady.filter((n) => n === cmd).length),
            [1, 1, 1]);
        assert.equal(page.errors.length, 0);
        page.close();
      }
    });

async function pageWithSlowSession() {
  const page =
      await loadPage({handlers: signedIn({check_auth: later(1000, {authenticated: true})})});
  await page.clock.tick(10);
  return page;
}

test('deep links before the list loads: only the later one is applied, once', async () => {
  const page = await pageWithSlowSession();
  page.shell.emit('deep-link', {serverId: 'rpg'});
  page.shell.emit('deep-link', {serverId: 'techno', play: true});
  await page.clock.tick(1100);
  const selections =
      page.shell.callsOf('save_settings').filter((c) => 'selectionId' in c.args.data);
  assert.deepEqual(selections.map((c) => c.args.data.selectionId), ['techno']);
  assert.equal(page.shell.callsOf('launch_game').length, 1);
  page.close();
});

test(
    'without a cached list, a link and an invite wait for the first load of the list', async () => {
      const list = {
        servers: SERVERS.map((s) => ({...s})),
        status: [],
        apiUrl: 'https://veldoran.net'
      };
      for (const event of ['deep-link', 'accept-game-invite']) {
        const page = await loadPage({
          handlers: signedIn({
            check_auth: later(1000, {authenticated: true}),
            cached_launcher_data: () => Promise.reject('io: no cache'),
            fetch_launcher_data: later(3000, list),
          }),
        });
        await page.clock.tick(10);
        page.shell.emit(event, {serverId: 'techno', play: true});
        await page.clock.tick(2000);
        assert.equal(page.evaluate('servers.length'), 0, event);
        await page.clock.tick(3000);
        assert.equal(
            page.document.querySelector('#serversGrid .server-card.selected').dataset.id, 'techno',
            event);
        await page.clock.tick(1000);
        assert.equal(page.shell.callsOf('launch_game').length, 1, event);
        page.close();
      }
    });

test('a link waiting while the list cannot be loaded is kept, not dropped', async () => {
  const page = await loadPage({
    handlers: signedIn({
      check_auth: later(1000, {authenticated: true}),
      cached_launcher_data: () => Promise.reject('io: no cache'),
      fetch_launcher_data: () => Promise.reject('сеть: timed out'),
    }),
  });
  await page.clock.tick(10);
  page.shell.emit('deep-link', {serverId: 'rpg'});
  await page.clock.tick(2000);
  assert.equal(page.evaluate('servers.length'), 0);
  assert.deepEqual(JSON.parse(page.evaluate('JSON.stringify(pendingDeepLink)')), {serverId: 'rpg'});
  page.close();
});

test(
    'a deep link after the list loaded: play presses Play at once; an unknown server is dropped',
    async () => {
      const page = await loadPage({handlers: signedIn()});
      await page.clock.tick(10);
      page.shell.emit('deep-link', {serverId: 'nowhere', play: true});
      page.shell.emit('deep-link', {play: true});
      await page.flush();
      assert.equal(page.shell.callsOf('launch_game').length, 0);
      page.shell.emit('deep-link', {serverId: 'rpg', play: true});
      await page.flush();
      assert.equal(page.shell.callsOf('launch_game').length, 1);
      assert.equal(
          page.document.querySelector('#serversGrid .server-card.selected').dataset.id, 'rpg');
      page.close();
    });

test(
    'an invite with play presses Play after 400 ms, not when a launch started or the user left',
    async () => {
      for (const meanwhile of ['nothing', 'launch', 'logout']) {
        const page = await loadPage({handlers: signedIn({launch_game: never()})});
        await page.clock.tick(10);
        page.shell.emit('accept-game-invite', {serverId: 'techno', play: true});
        await page.flush();
        assert.equal(
            page.document.querySelector('#serversGrid .server-card.selected').dataset.id, 'techno');
        await page.clock.tick(300);
        if (meanwhile === 'launch') page.evaluate('launching = true');
        if (meanwhile === 'logout') page.evaluate('currentUser = null');
        await page.clock.tick(200);
        assert.equal(
            page.shell.callsOf('launch_game').length, meanwhile === 'nothing' ? 1 : 0, meanwhile);
        page.close();
      }
    });

test('an invite for a server not in the list stays pending', async () => {
  const page = await loadPage({handlers: signedIn()});
  await page.clock.tick(10);
  page.shell.emit('accept-game-invite', {serverId: 'gone', play: true});
  await page.flush();
  assert.deepEqual(
      JSON.parse(page.evaluate('JSON.stringify(pendingGameInvite)')),
      {serverId: 'gone', play: true});
  page.close();
});

test(
    'tray actions are trimmed; friends and settings switch, anything else is ignored', async () => {
      const page = await loadPage({handlers: signedIn()});
      await page.clock.tick(10);
      page.shell.emit('tray-action', {action: 'quit'});
      await page.flush();
      assert.equal(page.$('serversView').classList.contains('on'), true);
      assert.equal(page.shown('settingsOverlay'), false);
      page.shell.emit('tray-action', {action: '  friends \n'});
      await page.flush();
      assert.equal(page.$('friendsPanel').classList.contains('on'), true);
      assert.equal(page.$('serversView').classList.contains('on'), false);
      page.shell.emit('tray-action', {action: 'settings'});
      await page.flush();
      assert.equal(page.shown('settingsOverlay'), true);
      page.close();
    });

test(
    'friends alerts: "sync" copies numeric counters into the badge; other types refresh',
    async () => {
      const page = await loadPage({handlers: signedIn()});
      await page.clock.tick(10);
      const fetchesBefore = page.shell.callsOf('fetch_friends').length;
      page.shell.emit('friends-bg-alert', {type: 'sync', unread: 'x'});
      await page.flush();
      assert.equal(page.shown('friendsTabBadge'), false);
      page.shell.emit('friends-bg-alert', {type: 'sync', unread: 2, incomingCount: 1});
      await page.flush();
      assert.equal(page.$('friendsTabBadge').textContent, '3');
      assert.equal(page.shown('friendsTabBadge'), true);
      assert.equal(page.shell.callsOf('fetch_friends').length, fetchesBefore);
      page.shell.emit('friends-bg-alert', {type: 'dm', from: 'Bob'});
      await page.flush();
      assert.equal(page.shell.callsOf('fetch_friends').length, fetchesBefore + 1);
      page.close();
    });

test('open-friend-dm opens the conversation; an empty name is ignored', async () => {
  const page = await loadPage({handlers: signedIn()});
  await page.clock.tick(10);
  page.shell.emit('open-friend-dm', {username: ''});
  await page.flush();
  assert.equal(page.$('serversView').classList.contains('on'), true);
  page.shell.emit('open-friend-dm', {username: 'Bob'});
  await page.flush();
  assert.equal(page.$('friendsPanel').classList.contains('on'), true);
  assert.equal(page.evaluate('friendDmPeer'), 'Bob');
  page.close();
});

test('ipcWithTimeout: value, fallback after the limit, rejection within the limit', async () => {
  const page = await loadPage();
  const results = [];
  page.evaluate('ipcWithTimeout(Promise.resolve(1), 100, 0)').then((v) => results.push(['a', v]));
  page.evaluate('ipcWithTimeout(new Promise(() => {}), 100, "fb")').then((v) => results.push([
    'b', v
  ]));
  page.evaluate('ipcWithTimeout(Promise.reject("no"), 100, 0)').catch((e) => results.push([
    'c', e
  ]));
  await page.clock.tick(150);
  assert.deepEqual(results.sort(), [['a', 1], ['b', 'fb'], ['c', 'no']]);
  page.close();
});

// The keyring's unlock prompt is up for the saved login: the form meanwhile, then whatever the
// player answers there. A check that fails meanwhile (the site out of reach for a moment) is
// tried again.
test(
    'a saved login waiting for the keyring: an unlock signs in, a refusal leaves the form',
    async () => {
      const pending = {authenticated: false, savedLoginPending: true};
      const down = 'error sending request for url (http://127.0.0.1/api/auth/check)';
      for (const [answers, entered] of [
               [[pending, pending, pending, {authenticated: true}], true],
               [[pending, pending, {authenticated: false}], false],
               [[pending, pending, down, {authenticated: true}], true],
               [[pending, down, down, pending, down, {authenticated: true}], true],
      ]) {
        let asked = 0;
        const answer = () => {
          const next = answers[Math.min(asked++, answers.length - 1)];
          return next === down ? Promise.reject(down) : next;
        };
        const page = await loadPage({
          handlers: signedIn({check_auth: answer}),
          settings: {username: 'Steve'},
        });
        await page.clock.tick(10);
        assert.equal(page.shown('authForm'), true);
        assert.equal(page.shown('mainApp'), false);
        assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
        await page.clock.tick(30000);
        assert.equal(page.shown('mainApp'), entered);
        assert.equal(page.shown('authScreen'), !entered);
        if (entered) assert.equal(page.$('userNick').textContent, 'Steve');
        // Asked until the keyring answered, not after.
        assert.equal(page.shell.callsOf('check_auth').length, answers.length);
        assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
        assert.equal(page.errors.length, 0);
        page.close();
      }
    });

test(
    'a saved login waiting for the keyring: checks failing for good end in what failed',
    async () => {
      const down = 'error sending request for url (http://127.0.0.1/api/auth/check)';
      let asked = 0;
      const page = await loadPage({
        handlers: signedIn({
          check_auth: () => asked++ === 0 ? {authenticated: false, savedLoginPending: true} :
                                            Promise.reject(down),
        }),
        settings: {username: 'Steve'},
      });
      await page.clock.tick(10);
      await page.clock.tick(20000);
      assert.equal(page.$('authError').textContent, '', 'said before the tries were over');
      await page.clock.tick(60000);
      assert.equal(page.shown('authForm'), true);
      assert.equal(page.$('authError').textContent, down);
      const checks = page.shell.callsOf('check_auth').length;
      await page.clock.tick(60000);
      assert.equal(page.shell.callsOf('check_auth').length, checks, 'no checks after giving up');
      assert.equal(page.errors.length, 0);
      page.close();
    });

test('a saved login waiting for the keyring gives way to a sign-in through the form', async () => {
  const page = await loadPage({
    handlers: signedIn({
      check_auth: () => ({authenticated: false, savedLoginPending: true}),
      login: later(4000, {ok: true, authenticated: true, username: 'Steve'}),
    }),
    settings: {username: 'Steve'},
  });
  await page.clock.tick(10);
  page.$('authUser').value = 'Steve';
  page.$('authPass').value = 'password1';
  page.$('authSubmit').click();
  await page.clock.tick(30000);
  assert.equal(page.shown('mainApp'), true);
  assert.equal(page.shell.callsOf('login').length, 1);
  const checks = page.shell.callsOf('check_auth').length;
  await page.clock.tick(30000);
  assert.equal(page.shell.callsOf('check_auth').length, checks, 'no checks once signed in');
  assert.equal(page.errors.length, 0);
  page.close();
});

// The session check cannot read the settings file (after its own wait for a passing fault): the
// form says so at once, in the back end's words, and the check is asked again less and less
// often, then no more.
const UNREADABLE = 'Настройки не прочитаны: не удалось прочитать ' +
    '/home/p/.config/veldoran/settings.json (Permission denied). Проверьте права на этот файл и диск.';
// While the page still asks, it says that the login comes back by itself; once it stops, what to
// do.
const STILL_ASKING = UNREADABLE + ' Вход вернётся сам, как только файл прочитается.';
const NO_LONGER_ASKING =
    UNREADABLE + ' Когда файл снова прочитается, перезапустите лаунчер или войдите заново.';
const UNREADABLE_ANSWER = {
  authenticated: false,
  savedLoginPending: true,
  settingsError: UNREADABLE
};

test('a settings file that stays unreadable: said at once, checks slow down and stop', async () => {
  const times = [];
  const page = await loadPage({
    handlers: signedIn({
      check_auth: (args, {clock}) => {
        times.push(clock.now);
        return UNREADABLE_ANSWER;
      },
    }),
    settings: {username: 'Steve'},
  });
  await page.clock.tick(10);
  assert.equal(page.shown('authForm'), true);
  assert.equal(page.$('authError').textContent, STILL_ASKING);
  await page.clock.tick(600000);
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  assert.ok(gaps.every((gap, i) => i === 0 || gap >= gaps[i - 1]), 'growing pauses ' + gaps);
  assert.ok(gaps.at(-1) > gaps[0], 'growing pauses ' + gaps);
  assert.ok(times.at(-1) <= 120000, 'asked at ' + times.at(-1) + ' ms');
  assert.ok(times.length >= 4 && times.length <= 10, times.length + ' checks');
  assert.equal(page.$('authError').textContent, NO_LONGER_ASKING);
  assert.equal(
      page.consoleLines.filter((l) => l.text.includes('saved login checks stopped')).length, 1);
  assert.equal(page.shell.callsOf('logout').length, 0);
  assert.equal(page.errors.length, 0);
  page.close();
});

test('a settings file that reads again: the text goes, the saved login opens', async () => {
  const pending = {authenticated: false, savedLoginPending: true};
  for (const [answers, entered] of [
           [[UNREADABLE_ANSWER, UNREADABLE_ANSWER, UNREADABLE_ANSWER, {authenticated: true}], true],
           [[UNREADABLE_ANSWER, UNREADABLE_ANSWER, pending, pending, {authenticated: true}], true],
           // The keyring's prompt then waits as long as the player takes, as it always did.
           [[UNREADABLE_ANSWER, pending], false],
  ]) {
    const page = await loadPage({
      handlers: signedIn({check_auth: inTurn(...answers)}),
      settings: {username: 'Steve'},
    });
    await page.clock.tick(10);
    assert.equal(page.$('authError').textContent, STILL_ASKING);
    await page.clock.tick(60000);
    assert.equal(page.shown('mainApp'), entered);
    if (!entered) {
      assert.equal(page.$('authError').textContent, '');
      const checks = page.shell.callsOf('check_auth').length;
      await page.clock.tick(600000);
      assert.ok(
          page.shell.callsOf('check_auth').length - checks >= 300, 'the keyring is waited for');
    }
    assert.equal(page.shell.callsOf('logout').length, 0);
    assert.equal(page.errors.length, 0);
    page.close();
  }
});

test(
    'a settings file that stays unreadable: the form signs in meanwhile and keeps its own error',
    async () => {
      for (const when of [5000, 200000]) {
        let login = () => ({ok: false, error: 'Неверный логин или пароль'});
        const page = await loadPage({
          handlers: signedIn({
            check_auth: () => UNREADABLE_ANSWER,
            login: (args) => login(args),
          }),
          settings: {username: 'Steve'},
        });
        await page.clock.tick(when);
        page.$('authPass').value = 'password1';
        await page.click('authSubmit');
        assert.equal(page.$('authError').textContent, 'Неверный логин или пароль', when);
        await page.clock.tick(30000);
        assert.equal(page.$('authError').textContent, 'Неверный логин или пароль', when);
        login = () => ({ok: true, authenticated: true, username: 'Steve'});
        await page.click('authSubmit');
        await page.clock.tick(10);
        assert.equal(page.shown('mainApp'), true, when);
        const checks = page.shell.callsOf('check_auth').length;
        await page.clock.tick(300000);
        assert.equal(page.shell.callsOf('check_auth').length, checks, 'no checks once signed in');
        assert.equal(page.errors.length, 0);
        page.close();
      }
    });

test(
    'checks that stopped on an unreadable file are asked again when the window gets focus',
    async () => {
      let answer = UNREADABLE_ANSWER;
      const page = await loadPage({
        handlers: signedIn({check_auth: () => answer}),
        settings: {username: 'Steve'},
      });
      await page.clock.tick(300000);
      const checks = page.shell.callsOf('check_auth').length;
      answer = {authenticated: true};
      await page.clock.tick(300000);
      assert.equal(page.shell.callsOf('check_auth').length, checks);
      page.window.dispatchEvent(new page.window.Event('focus'));
      await page.clock.tick(2000);
      assert.equal(page.shown('mainApp'), true);
      assert.equal(page.shell.callsOf('check_auth').length, checks + 1);
      assert.equal(page.errors.length, 0);
      page.close();
    });

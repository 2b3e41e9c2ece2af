'use strict';
// The login screens: page-side checks, login, registration, sign-in through the site,
// entering the main application and logging out.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later, never, refuse, inTurn} = require('./lib/backends');
const {DEFAULT_SETTINGS} = require('./lib/page');

async function loginForm(handlers = {}, settings) {
  const page = await loadPage({
    handlers: {
      ...signedIn(),
      check_auth: () => ({authenticated: false}),
      login: (args) => ({ok: true, authenticated: true, username: args.data.username, user: {}}),
      ...handlers,
    },
    settings,
  });
  await page.clock.tick(10);
  assert.equal(page.shown('authForm'), true);
  return page;
}

async function fill(page, {user = '', pass = '', email} = {}) {
  page.$('authUser').value = user;
  page.$('authPass').value = pass;
  if (email !== undefined) page.$('authEmail').value = email;
}

test('page-side checks, first failure wins, and no call reaches the back end', async () => {
  const page = await loginForm();
  const cases = [
    ['login', '', 'secret1', '', 'Заполните все поля'],
    ['login', 'Steve', '', '', 'Заполните все поля'],
    ['register', 'Steve', 'secret1', '', 'Заполните все поля'],
    ['login', 'St', 'secret1', '', 'Ник: 3–16 символов'],
    ['login', 'S'.repeat(17), 'secret1', '', 'Ник: 3–16 символов'],
    ['login', 'Стив', 'secret1', '', 'Ник: только латиница, цифры, _'],
    ['login', 'Ste-ve', 'secret1', '', 'Ник: только латиница, цифры, _'],
    ['login', 'Steve', '12345', '', 'Пароль минимум 6 символов'],
    ['register', 'Steve', 'secret1', 'a@b', 'Некорректный email'],
    ['register', 'Steve', 'secret1', 'a b@c.d', 'Некорректный email'],
    ['register', 'Steve', 'secret1', 'a@b.c', ''],
    ['login', 'Steve_01', 'пароль', '', ''],
  ];
  for (const [mode, name, pass, email, expected] of cases) {
    page.window.__args = [mode, name, pass, email];
    assert.equal(
        page.evaluate('validateAuthFields(...window.__args)'), expected,
        JSON.stringify(page.window.__args));
  }

  await fill(page, {user: 'St', pass: 'secret1'});
  await page.click('authSubmit');
  assert.equal(page.$('authError').textContent, 'Ник: 3–16 символов');
  await page.click('tabRegister');
  await fill(page, {user: 'Steve', pass: 'secret1', email: ''});
  await page.click('authSubmit');
  assert.equal(page.$('authError').textContent, 'Заполните все поля');
  assert.equal(page.shell.callsOf('login').length + page.shell.callsOf('register').length, 0);
  page.close();
});

test('the tabs switch texts, fields and the site button', async () => {
  const page = await loginForm();
  await page.click('tabRegister');
  assert.equal(page.$('authSubmit').textContent, 'Зарегистрироваться');
  assert.equal(page.$('authSubtitle').textContent, 'Создание аккаунта');
  assert.equal(page.shown('authEmailRow'), true);
  assert.equal(page.shown('rememberRow'), false);
  assert.equal(page.shown('authSiteBtn'), false);
  assert.equal(page.$('authPass').getAttribute('autocomplete'), 'new-password');
  await page.click('tabLogin');
  assert.equal(page.$('authSubmit').textContent, 'Войти');
  assert.equal(page.shown('authEmailRow'), false);
  assert.equal(page.shown('authSiteBtn'), true);
  assert.equal(page.$('authPass').getAttribute('autocomplete'), 'current-password');
  page.close();
});

test('a successful login enters the main application', async () => {
  const page = await loginForm();
  await fill(page, {user: '  Steve ', pass: ' secret1 '});
  await page.click('authSubmit');
  await page.clock.tick(10);
  assert.deepEqual(
      page.shell.callsOf('login')[0].args,
      {data: {username: 'Steve', password: ' secret1 ', remember: true}});
  assert.equal(page.shown('mainApp'), true);
  assert.equal(page.$('userNick').textContent, 'Steve');
  assert.equal(page.$('authPass').value, '');
  assert.equal(page.$('authSubmit').disabled, false);
  await page.clock.tick(20000);
  assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
  page.close();
});

test('a refused login shows the site text with the sign-in help link', async () => {
  const page = await loginForm({
    login: () => ({ok: false, error: 'Неверный логин или пароль'}),
    open_external: () => null,
  });
  await fill(page, {user: 'Steve', pass: 'secret1'});
  await page.click('authSubmit');
  assert.equal(page.$('authError').textContent, 'Неверный логин или пароль');
  assert.equal(page.shown('authForm'), true);
  assert.equal(page.$('authHelpLink').textContent, 'Проблемы со входом? Страница помощи →');
  await page.click('authHelpLink');
  assert.deepEqual(
      page.shell.callsOf('open_external').map((c) => c.args.url),
      ['https://veldoran.net/help#launcher-auth']);
  page.close();
});

test(
    'failures of the login call: refusal without text, rejection, and no answer in 20 s',
    async () => {
      const cases = [
        [() => ({ok: false}), 'Ошибка входа'],
        [() => Promise.reject('Ник: 3–16 символов, латиница, цифры, _'), 'Ошибка авторизации'],
        [
          later(25000, {ok: true, authenticated: true, username: 'Steve'}),
          'Сервер не ответил — проверьте интернет и повторите'
        ],
      ];
      for (const [login, expected] of cases) {
        const page = await loginForm({login});
        await fill(page, {user: 'Steve', pass: 'secret1'});
        await page.click('authSubmit');
        assert.equal(page.$('authSubmit').disabled, expected.startsWith('Сервер') ? true : false);
        await page.clock.tick(20000);
        assert.equal(page.$('authError').textContent, expected);
        assert.equal(page.$('authSubmit').disabled, false);
        assert.equal(page.shown('authForm'), true);
        await page.clock.tick(10000);
        // A late answer changes nothing on the page.
        assert.equal(page.shown('mainApp'), false);
        assert.equal(page.$('authError').textContent, expected);
        page.close();
      }
    });

test('a successful registration ends on the login tab with the name kept', async () => {
  const page = await loginForm({register: () => ({ok: true, username: 'Steve', user: null})});
  await page.click('tabRegister');
  await fill(page, {user: 'Steve', pass: 'secret1', email: '  Steve@Example.COM '});
  await page.click('authSubmit');
  assert.deepEqual(
      page.shell.callsOf('register')[0].args,
      {data: {username: 'Steve', password: 'secret1', email: 'steve@example.com'}});
  assert.equal(page.$('tabLogin').classList.contains('on'), true);
  assert.equal(page.$('authUser').value, 'Steve');
  assert.equal(page.$('authPass').value, '');
  assert.equal(page.$('authEmail').value, '');
  assert.equal(page.$('authVerifyBanner').textContent, 'Аккаунт создан. Войдите.');
  assert.equal(page.$('authVerifyBanner').className, 'auth-banner ok');
  assert.equal(page.shown('authVerifyBanner'), true);
  assert.equal(page.shown('mainApp'), false);
  page.close();
});

test('a refused registration shows the site text or the fixed one', async () => {
  for (const [answer, expected] of [
           [{ok: false, error: 'Ник занят'}, 'Ник занят'],
           [{ok: false}, 'Ошибка регистрации'],
  ]) {
    const page = await loginForm({register: () => answer});
    await page.click('tabRegister');
    await fill(page, {user: 'Steve', pass: 'secret1', email: 'a@b.cd'});
    await page.click('authSubmit');
    assert.equal(page.$('authError').textContent, expected);
    assert.equal(page.$('tabRegister').classList.contains('on'), true);
    page.close();
  }
});

const UNREADABLE = 'Настройки не прочитаны: не удалось прочитать /home/p/.config/veldoran/' +
    'settings.json (Permission denied)';
const OFFLINE = 'сеть: error sending request for url (https://veldoran.net/api/profile)';
const STEVE = {
  username: 'Steve',
  coins: 42,
  privilege: 'VIP'
};
const RETRY_NOTE = ' — лаунчер попробует ещё раз сам';

test('entering: a slow profile falls back to the known name', async () => {
  const slow = await loginForm({get_profile: never()}, {username: 'Steve'});
  await fill(slow, {user: 'Steve', pass: 'secret1'});
  await slow.click('authSubmit');
  await slow.clock.tick(12100);
  assert.equal(slow.shown('mainApp'), true);
  assert.equal(slow.$('userNick').textContent, 'Steve');
  assert.equal(slow.$('userRubies').textContent, '0');
  // The account card shows the player's group on the selected server, as the site gives it.
  assert.equal(slow.$('userPriv').textContent, 'VIP');
  assert.equal(slow.shell.callsOf('logout').length, 0);
  slow.close();
});

test('entering: the site refusing the session signs the player out, once', async () => {
  for (const start of ['saved login', 'form']) {
    const page = await loadPage({
      handlers: signedIn({
        check_auth: () => ({authenticated: start === 'saved login'}),
        get_profile: () => ({ok: false, sessionRefused: true}),
        login: () => ({ok: true, authenticated: true, username: 'Steve'}),
      }),
      settings: {username: 'Steve'},
    });
    await page.clock.tick(10);
    if (start === 'form') {
      await fill(page, {user: 'Steve', pass: 'secret1'});
      await page.click('authSubmit');
      await page.clock.tick(10);
    }
    assert.equal(page.shown('mainApp'), false, start);
    assert.equal(page.shown('authForm'), true, start);
    assert.equal(
        page.$('authError').textContent, 'Не удалось загрузить профиль — повторите вход', start);
    await page.clock.tick(300000);
    assert.equal(page.shell.callsOf('logout').length, 1, start);
    assert.equal(page.shell.callsOf('get_profile').length, start === 'form' ? 2 : 1, start);
    assert.equal(page.errors.length, 0);
    page.close();
  }
});

// A saved login at start whose entry fails for a reason other than the site's refusal of the
// session: the form says why, the saved login stays, and the entry is tried again until it
// succeeds. The first answers fail, the next ones do not.
test(
    'entering: a failure that is not a refusal keeps the saved login and is tried again',
    async () => {
      const settingsRead = {...DEFAULT_SETTINGS, username: 'Steve'};
      const cases = [
        [
          'settings unreadable for the profile', {get_profile: inTurn(refuse(UNREADABLE), STEVE)},
          UNREADABLE
        ],
        [
          'settings unreadable for the entry itself',
          {get_settings: inTurn(refuse(UNREADABLE), refuse(UNREADABLE), settingsRead)}, UNREADABLE
        ],
        ['the site out of reach', {get_profile: inTurn(refuse(OFFLINE), STEVE)}, OFFLINE],
        [
          'a failing site', {get_profile: inTurn({ok: false}, STEVE)},
          'Не удалось загрузить профиль'
        ],
        [
          'no profile within 12 s and no known name', {get_profile: inTurn(never(), STEVE)},
          'Сервер не ответил — профиль не загрузился'
        ],
      ];
      for (const [label, handlers, cause] of cases) {
        const noName = label.includes('no known name');
        const page = await loadPage({
          handlers: signedIn(handlers),
          settings: {username: noName ? '' : 'Steve'},
        });
        await page.clock.tick(noName ? 12100 : 10);
        assert.equal(page.shown('mainApp'), false, label);
        assert.equal(page.shown('authForm'), true, label);
        assert.equal(page.$('authError').textContent, cause + RETRY_NOTE, label);
        assert.equal(page.shell.callsOf('notify_ui_ready').length, 1, label);
        await page.clock.tick(2100);
        assert.equal(page.shown('mainApp'), true, label);
        assert.equal(page.$('userNick').textContent, 'Steve', label);
        await page.clock.tick(300000);
        assert.equal(page.shell.callsOf('logout').length, 0, label);
        assert.equal(page.shown('mainApp'), true, label);
        assert.equal(page.errors.length, 0, label);
        page.close();
      }
    });

test(
    'entering: tries that keep failing stop within about two minutes; the form then signs in',
    async () => {
      const times = [];
      let profile = refuse(UNREADABLE);
      const page = await loadPage({
        handlers: signedIn({
          get_profile: (args, ctx) => {
            times.push(ctx.clock.now);
            return profile(args, ctx);
          },
          login: () => ({ok: true, authenticated: true, username: 'Steve'}),
        }),
        settings: {username: 'Steve'},
      });
      await page.clock.tick(10);
      await page.clock.tick(60000);
      assert.equal(page.$('authError').textContent, UNREADABLE + RETRY_NOTE);
      await page.clock.tick(600000);
      const gaps = times.slice(1).map((t, i) => t - times[i]);
      assert.ok(gaps.every((gap, i) => gap >= 2000 && (i === 0 || gap >= gaps[i - 1])), gaps);
      assert.ok(times.at(-1) <= 150000, 'tried again after ' + times.at(-1) + ' ms');
      assert.ok(times.length > 3 && times.length <= 10, times.length + ' tries');
      assert.equal(page.$('authError').textContent, UNREADABLE, 'no promise of another try');
      assert.equal(page.shell.callsOf('logout').length, 0);

      profile = () => STEVE;
      await fill(page, {user: 'Steve', pass: 'secret1'});
      await page.click('authSubmit');
      await page.clock.tick(10);
      assert.equal(page.shown('mainApp'), true);
      assert.equal(page.errors.length, 0);
      page.close();
    });

test('entering: a sign-in through the form goes before a try again', async () => {
  const page = await loadPage({
    handlers: signedIn({
      get_profile: inTurn(refuse(OFFLINE), refuse(OFFLINE), STEVE),
      login: later(5000, {ok: true, authenticated: true, username: 'Steve'}),
    }),
    settings: {username: 'Steve'},
  });
  await page.clock.tick(10);
  await fill(page, {user: 'Steve', pass: 'secret1'});
  await page.click('authSubmit');
  // The try due 2 s after the failure waits for the sign-in; the sign-in's entry fails once more
  // and is tried again itself.
  await page.clock.tick(4000);
  assert.equal(page.shell.callsOf('get_profile').length, 1);
  await page.clock.tick(1100);
  assert.equal(page.shell.callsOf('get_profile').length, 2);
  assert.equal(page.$('authError').textContent, OFFLINE + RETRY_NOTE);
  await page.clock.tick(2100);
  assert.equal(page.shown('mainApp'), true);
  await page.clock.tick(300000);
  assert.equal(page.shown('mainApp'), true);
  assert.equal(page.shell.callsOf('logout').length, 0);
  page.close();
});

test(
    'sign-in through the site: hint while waiting, buttons disabled, then the main screen',
    async () => {
      const page = await loginForm({login_via_site: later(5000, {ok: true, username: 'Steve'})});
      await page.click('authSiteBtn');
      assert.equal(page.$('authSiteBtn').disabled, true);
      assert.equal(page.$('authSubmit').disabled, true);
      assert.equal(page.shown('authSiteHint'), true);
      assert.match(page.$('authSiteHint').textContent, /Откройте браузер/);
      await page.clock.tick(5010);
      assert.equal(page.shown('mainApp'), true);
      assert.equal(page.$('authSiteBtn').disabled, false);
      assert.equal(page.shown('authSiteHint'), false);
      page.close();

      for (const [answer, expected] of [
               [
                 () => ({ok: false, error: 'Код истёк. Нажмите «Войти через сайт» снова.'}),
               'Код истёк. Нажмите «Войти через сайт» снова.'
               ],
               [
                 () =>
                     Promise.reject('сеть: error sending request for url (https://veldoran.net/)'),
                'Ошибка входа через сайт'
               ],
      ]) {
        const failed = await loginForm({login_via_site: answer});
        await failed.click('authSiteBtn');
        assert.equal(failed.$('authError').textContent, expected);
        assert.equal(failed.$('authSiteBtn').disabled, false);
        failed.close();
      }
    });

test('Enter in a field does not send the form again while a sign-in is running', async () => {
  const enter = async (page, id) => {
    const field = page.$(id);
    field.dispatchEvent(new page.window.KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
    await page.flush();
  };
  for (const running of ['login', 'site']) {
    const page = await loginForm({
      login: later(3000, {ok: false, error: 'Неверный логин или пароль'}),
      login_via_site: later(3000, {ok: false, error: 'Не дождались подтверждения на сайте'}),
    });
    await fill(page, {user: 'Steve', pass: 'secret1'});
    if (running === 'login')
      await enter(page, 'authPass');
    else
      await page.click('authSiteBtn');
    await enter(page, 'authUser');
    await enter(page, 'authPass');
    assert.equal(page.shell.callsOf('login').length, running === 'login' ? 1 : 0, running);
    await page.clock.tick(3100);
    // Once the first one has ended the form can be sent again.
    await enter(page, 'authPass');
    assert.equal(page.shell.callsOf('login').length, running === 'login' ? 2 : 1, running);
    page.close();
  }
});

test(
    'a failure after the main application was shown ends on the login screen, signed in still',
    async () => {
      const page = await loginForm();
      page.evaluate('window.__timers = startRefreshTimers');
      page.evaluate('startRefreshTimers = () => { throw new Error("Сбой таймеров"); }');
      await fill(page, {user: 'Steve', pass: 'secret1'});
      await page.click('authSubmit');
      await page.clock.tick(10);
      assert.equal(page.shown('mainApp'), false);
      assert.equal(page.shown('authScreen'), true);
      assert.equal(page.shown('authForm'), true);
      assert.equal(page.$('authError').textContent, 'Сбой таймеров' + RETRY_NOTE);
      assert.equal(page.shell.callsOf('logout').length, 0);
      assert.equal(page.evaluate('currentUser'), null);
      page.evaluate('startRefreshTimers = window.__timers');
      await page.clock.tick(2100);
      assert.equal(page.shown('mainApp'), true);
      assert.equal(page.evaluate('currentUser.username'), 'Steve');
      page.close();
    });

test('logout returns to an empty login form and clears the session state', async () => {
  const page = await loadPage({handlers: signedIn()});
  await page.clock.tick(10);
  assert.equal(page.shown('mainApp'), true);
  await page.click('logoutBtn');
  assert.equal(page.shell.callsOf('logout').length, 1);
  assert.equal(page.shown('authScreen'), true);
  assert.equal(page.shown('mainApp'), false);
  assert.equal(page.shown('authForm'), true);
  assert.equal(page.$('authUser').value, '');
  assert.equal(page.$('tabLogin').classList.contains('on'), true);
  assert.equal(page.evaluate('currentUser'), null);
  assert.equal(page.evaluate('selectionId'), '__custom__');
  assert.equal(page.evaluate('servers.length'), 0);
  // No refresh timer keeps asking the site after the player left.
  const before = page.shell.calls.length;
  await page.clock.tick(120000);
  assert.equal(
      page.shell.calls.slice(before).filter((c) => c.cmd === 'fetch_launcher_data').length, 0);
  page.close();
});

// The sign-out is the player's save: one the back end could not write leaves the player signed
// in, and the page says so instead of showing the form.
test(
    'a refused logout keeps the main application and says why; a second try signs out',
    async () => {
      const refusal = 'Выход не выполнен: Настройки не сохранены: не удалось записать ' +
          '/home/p/.config/veldoran/settings.json (Read-only file system)';
      const answer = later(300, null);
      const page = await loadPage({
        handlers: signedIn({
          logout: (args, ctx) => answer(args, ctx).then(() => Promise.reject(refusal)),
        }),
      });
      await page.clock.tick(10);
      await page.click('logoutBtn');
      // One sign-out at a time.
      await page.click('logoutBtn');
      assert.equal(page.shell.callsOf('logout').length, 1);
      await page.clock.tick(400);
      assert.equal(page.shown('mainApp'), true);
      assert.equal(page.shown('authScreen'), false);
      assert.equal(page.evaluate('currentUser.username'), 'Steve');
      assert.equal(page.evaluate('servers.length'), 2);
      assert.deepEqual(
          page.notices(), [['Выход не выполнен', refusal.slice('Выход не выполнен: '.length)]]);
      assert.equal(page.$('logoutBtn').disabled, false);
      // Still signed in, the screen keeps its refreshes.
      const before = page.shell.callsOf('fetch_launcher_data').length;
      await page.clock.tick(61000);
      assert.ok(page.shell.callsOf('fetch_launcher_data').length > before);

      page.shell.handlers.logout = () => ({success: true});
      await page.click('logoutBtn');
      assert.equal(page.shown('mainApp'), false);
      assert.equal(page.shown('authForm'), true);
      assert.equal(page.evaluate('currentUser'), null);
      assert.equal(page.errors.length, 0);
      page.close();
    });

test('setMainView: tabs, panes, titles; media only when its tab is visible', async () => {
  const page = await loadPage({handlers: signedIn()});
  await page.clock.tick(10);
  const view = async (v) => {
    page.evaluate(`setMainView(${JSON.stringify(v)})`);
    await page.clock.tick(20);
  };
  await view('media');
  assert.equal(page.$('serversView').classList.contains('on'), true);
  assert.equal(page.$('contentTitle').textContent, 'Серверы Veldoran');
  await view('community');
  assert.equal(page.$('communityView').classList.contains('on'), true);
  assert.equal(page.$('tabCommunity').classList.contains('on'), true);
  assert.equal(page.$('contentTitle').textContent, 'Сообщество');
  assert.equal(page.shown('refreshBtn'), false);
  // The media library checks the approval again when it opens.
  page.shell.handlers.fetch_media_mode_status = () => ({success: true, approved: true});
  page.$('tabMedia').style.display = '';
  await view('media');
  assert.equal(page.$('mediaView').classList.contains('on'), true);
  assert.equal(page.$('contentTitle').textContent, 'Медиатека Veldoran');
  await view('friends');
  assert.equal(page.$('mainContent').classList.contains('friends-view'), true);
  assert.equal(page.$('contentTitle').textContent, '');
  await view('anything');
  assert.equal(page.$('serversView').classList.contains('on'), true);
  assert.equal(page.shown('refreshBtn'), true);
  assert.equal(page.document.querySelectorAll('.pane.on').length, 1);
  page.close();
});

test('the closed-beta button opens the application address on the site', async () => {
  const cases = [
    [{applyUrl: '/beta'}, 'https://veldoran.net/', 'https://veldoran.net/beta'],
    [
      {applyUrl: 'https://forms.veldoran.net/zbt'}, 'https://veldoran.net',
      'https://forms.veldoran.net/zbt'
    ],
    [{}, '', 'https://veldoran.net/closed-beta-test'],
    [{applyUrl: 'httpx://evil.example/'}, 'https://veldoran.net', null],
  ];
  for (const [state, apiUrl, expected] of cases) {
    const page = await loadPage({handlers: {...signedIn(), open_external: () => null}});
    await page.clock.tick(10);
    page.window.__state = state;
    page.evaluate(`mmorpgBetaState = window.__state; settings.apiUrl = ${JSON.stringify(apiUrl)}`);
    await page.click('zbtApplyBtn');
    assert.deepEqual(
        page.shell.callsOf('open_external').map((c) => c.args.url), expected ? [expected] : []);
    page.close();
  }
});

'use strict';
// The play button's launch and its events, the install confirmation and estimate, the crash
// dialog, the texts of exit codes and failures, and the notifications question.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later, never} = require('./lib/backends');

const SERVER = {
  id: 'rpg',
  name: 'RPG',
  version: '1.20.1',
  statusKnown: true,
  online: true,
  modpackSpec: {id: 'rpg', loader: 'fabric'},
};

async function mainScreen(overrides = {}) {
  const handlers = signedIn({
    fetch_launcher_data: () =>
        ({servers: [{...SERVER}], status: [], apiUrl: 'https://veldoran.net'}),
    check_version_status: () => ({installed: true}),
    check_mmorpg_beta: () => ({enabled: false}),
    ...overrides,
  });
  const page = await loadPage({handlers, settings: {username: 'Steve', selectionId: 'rpg'}});
  await page.clock.tick(10);
  return page;
}

function button(page) { return [page.$('playBtn').disabled, page.$('playBtn').textContent]; }

async function press(page) {
  await page.click('playBtn');
  await page.flush();
}

test('exit codes as the player reads them', async () => {
  const page = await loadPage();
  const cases = [
    [{exitCode: 5, code: 9}, '5'],
    [{exitCode: 0}, '0'],
    [{}, '—'],
    [null, '—'],
    [{code: 1}, '1'],
    [{code: 0}, '0'],
    [{code: 137}, '137'],
    [{code: 3221225477}, '-1073741819'],
    [{code: 2147483647}, '2147483647'],
    [{code: 2147483648}, '-2147483648'],
    [{code: -1}, '-1'],
    [{exitCode: null, code: 4294967295}, '-1'],
  ];
  for (const [report, text] of cases) {
    assert.equal(page.window.formatExitCode(report), text, JSON.stringify(report));
  }
  page.close();
});

test('failure texts: known troubles, tidying and the cut', async () => {
  const page = await loadPage();
  const format = (raw) => page.window.formatCrashMessage(raw);
  const forge = format('Error: Forge meta fetch failed: read ECONNRESET');
  assert.ok(forge.startsWith('Не удалось скачать Forge (обрыв соединения).'), forge);
  assert.ok(forge.endsWith('https://veldoran.net/help#forge-econnreset'), forge);
  const cases = [
    ['', 'Неизвестная ошибка'],
    ['   ', 'Неизвестная ошибка'],
    [null, 'Неизвестная ошибка'],
    [
      'connect ETIMEDOUT 1.2.3.4:443',
      'Не удалось подключиться к серверу загрузки. Проверьте интернет и попробуйте снова через минуту.'
    ],
    [
      'сеть: таймаут загрузки',
      'Не удалось подключиться к серверу загрузки. Проверьте интернет и попробуйте снова через минуту.'
    ],
    [
      'java.net.SocketException: Connection reset',
      'Не удалось подключиться к серверу Minecraft. Проверьте интернет, отключите VPN/антивирус и обновите лаунчер.'
    ],
    [
      'не удалось скачать https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: нет соединения',
      'Не удалось скачать файлы Minecraft с серверов Mojang. Проверьте интернет, отключите VPN/антивирус и попробуйте снова — лаунчер сам переключится на зеркало.'
    ],
    [
      'ERROR SENDING REQUEST for url (x)',
      'Не удалось скачать файлы Minecraft с серверов Mojang. Проверьте интернет, отключите VPN/антивирус и попробуйте снова — лаунчер сам переключится на зеркало.'
    ],
    [
      'getaddrinfo ENOTFOUND veldoran.net',
      'Нет связи с сервером. Проверьте интернет и повторите попытку.'
    ],
    ['TypeError: fetch failed', 'Нет связи с сервером. Проверьте интернет и повторите попытку.'],
    [
      'error decoding response body',
      'Обрыв загрузки файлов игры. Проверьте интернет, отключите VPN/антивирус и нажмите «Играть» ещё раз — лаунчер докачает недостающее.'
    ],
    [
      'Запуск Minecraft: fetch of the index',
      'Не удалось скачать файлы игры. Проверьте интернет и попробуйте снова.'
    ],
    ['Запуск Minecraft не удался', 'Запуск Minecraft не удался'],
    ['Error invoking remote method \'launch-game\': Error: Игра уже запущена', 'Игра уже запущена'],
    ['error:    Нет Java', 'Нет Java'],
    ['Не вышло (UND_ERR_SOCKET closed)  сейчас', 'Не вышло сейчас'],
    ['a\n\n  b\tc', 'a b c'],
    ['(ECONNABORTED x)', 'Неизвестная ошибка'],
  ];
  for (const [raw, text] of cases) assert.equal(format(raw), text, String(raw));
  const long = 'ы'.repeat(400);
  assert.equal(format(long), 'ы'.repeat(277) + '…');
  assert.equal(format('ы'.repeat(280)), 'ы'.repeat(280));
  page.close();
});

test('crash dialog: code, message, help link, crash file, sending', async () => {
  const sent = [];
  const page = await mainScreen({
    send_crash_report: (args) => {
      sent.push(args.opts);
      return {ok: true};
    },
  });
  const help = () => page.shown('crashHelpLink');
  const cases = [
    [{code: 3221225477, message: 'Error: Forge meta fetch failed'}, '-1073741819', true],
    [{exitCode: 1, message: 'Exception in thread main'}, '1', false],
    [{message: 'SSL certificate problem'}, '—', true],
  ];
  for (const [report, code, withHelp] of cases) {
    page.evaluate(`showCrashDialog(${JSON.stringify(report)})`);
    assert.equal(page.shown('crashOverlay'), true);
    assert.equal(page.$('crashExitCode').textContent, code);
    assert.equal(
        page.$('crashMessage').textContent, page.window.formatCrashMessage(report.message));
    assert.equal(help(), withHelp, report.message);
  }
  page.evaluate(`showCrashDialog({message: 'Error: ETIMEDOUT'})`);
  await page.click('crashHelpLink');
  assert.deepEqual(
      page.shell.callsOf('open_external').map((c) => c.args.url),
      ['https://veldoran.net/help#network-download']);

  page.evaluate(`showCrashDialog({code: 1, message: 'boom', crashFile: '/g/crash-reports/c-1.txt',
      version: '1.20.1', profileId: 'rpg', serverId: 'rpg', logTail: 'tail'})`);
  assert.equal(page.$('crashFileNote').textContent, 'К crash-репорту приложится файл c-1.txt');
  assert.equal(page.$('crashComment').value, '');
  page.$('crashComment').value = '  упал при входе  ';
  await page.click('crashSendBtn');
  await page.flush();
  assert.equal(sent.length, 1);
  const opts = sent[0];
  assert.deepEqual(
      [
        opts.comment, opts.exitCode, opts.mcVersion, opts.modpackId, opts.serverId, opts.gameDir,
        opts.serverName, opts.logTail
      ],
      ['упал при входе', 1, '1.20.1', 'rpg', 'rpg', '', '', 'tail']);
  assert.equal(page.$('crashStatus').textContent, 'Отчёт и файл краша отправлены. Спасибо!');
  assert.deepEqual(
      [page.$('crashSendBtn').disabled, page.$('crashSendBtn').textContent], [true, 'Отправлено']);

  for (const [handler, text] of [
           [() => ({ok: false, error: 'Слишком часто'}), 'Слишком часто'],
           [() => ({ok: false}), 'Не удалось отправить'],
           [() => Promise.reject('сеть: timed out'), 'сеть: timed out'],
  ]) {
    page.shell.handlers.send_crash_report = handler;
    page.evaluate(`showCrashDialog({code: 2})`);
    assert.equal(page.shown('crashFileNote'), false);
    await page.click('crashSendBtn');
    await page.flush();
    assert.equal(page.$('crashStatus').textContent, text);
    assert.deepEqual(
        [page.$('crashSendBtn').disabled, page.$('crashSendBtn').textContent],
        [false, 'Отправить отчёт + .txt']);
  }
  await page.click('crashCloseBtn');
  assert.equal(page.shown('crashOverlay'), false);
  page.close();
});

test('a successful launch: request, progress, running, then a clean close', async () => {
  const page = await mainScreen({
    launch_game: later(500, {ok: true, pid: 42, mediaTools: {warnings: ['a', 'b', 'c']}}),
  });
  assert.deepEqual(button(page), [false, 'Играть']);
  await press(page);
  await press(page);
  assert.deepEqual(button(page), [true, 'Запуск…']);
  assert.equal(page.shown('progressPanel'), true);
  assert.equal(page.$('progressPhase').textContent, 'Подготовка Minecraft 1.20.1...');
  const launches = page.shell.callsOf('launch_game');
  assert.equal(launches.length, 1, 'two quick presses start one launch');
  assert.deepEqual(launches[0].args.opts, {
    mode: 'server',
    username: 'Steve',
    ram: 4,
    version: '1.20.1',
    server: {...SERVER},
    modpack: SERVER.modpackSpec,
    profileId: 'rpg',
  });

  page.shell.emit('launch-progress', {type: 'assets', task: 3, total: 4});
  await page.flush();
  assert.equal(page.$('progressFill').style.width, '75%');
  assert.equal(page.$('progressPhase').textContent, 'Ресурсы');

  await page.clock.tick(500);
  await page.flush();
  assert.deepEqual(button(page), [true, 'Игра запущена']);
  assert.equal(page.shown('progressPanel'), false);
  assert.equal(page.$('errorMsg').textContent, 'Медиа-инструменты: a (+2)');

  page.shell.emit('launch-closed', {code: 0});
  await page.flush();
  assert.deepEqual(button(page), [false, 'Играть']);
  assert.equal(page.shown('crashOverlay'), false);
  assert.equal(
      page.$('installHint').textContent,
      'Игра закрылась после сохранения. Нажмите «Играть» ещё раз — Minecraft не перезапускается сам.');
  assert.equal(page.shown('installHint'), true);
  page.close();
});

test('play with a friend: the guide first, then the launch in the friend mode', async () => {
  const FRIEND_REQUEST = {
    mode: 'friend',
    username: 'Steve',
    ram: 4,
    version: 'Fabric 1.20.1',
    modpack: {id: 'play-with-friend'},
    profileId: 'play-with-friend',
  };
  const friendScreen = async (overrides) => {
    const page =
        await mainScreen({fetch_friends: () => ({friends: [{username: 'Alex'}]}), ...overrides});
    page.evaluate(`selectEntry('__play_with_friend__')`);
    await page.flush();
    return page;
  };

  const page = await friendScreen({launch_game: later(500, {ok: true, pid: 7})});
  await press(page);
  assert.equal(page.shown('friendGuideOverlay'), true, 'the guide comes before the launch');
  assert.equal(page.shell.callsOf('launch_game').length, 0);
  assert.deepEqual(button(page), [false, 'Играть']);
  await press(page);
  await page.click('friendGuideOkBtn');
  assert.equal(page.shown('friendGuideOverlay'), false);
  const launches = page.shell.callsOf('launch_game');
  assert.equal(launches.length, 1, 'a second press while the guide is open starts nothing more');
  assert.deepEqual(launches[0].args.opts, FRIEND_REQUEST);
  assert.deepEqual(button(page), [true, 'Запуск…']);
  assert.equal(page.shown('progressPanel'), true);
  assert.equal(page.$('progressPhase').textContent, 'Подготовка Minecraft Fabric 1.20.1...');
  await page.clock.tick(500);
  await page.flush();
  assert.deepEqual(button(page), [true, 'Игра запущена']);
  assert.equal(page.shown('progressPanel'), false);
  page.close();

  const cancelled = await friendScreen();
  await press(cancelled);
  await cancelled.click('friendGuideCancelBtn');
  assert.equal(cancelled.shown('friendGuideOverlay'), false);
  assert.equal(cancelled.shell.callsOf('launch_game').length, 0);
  assert.deepEqual(button(cancelled), [false, 'Играть']);
  cancelled.close();

  for (const [handler, message] of [
           [() => ({ok: false, error: 'Игра уже запущена'}), 'Игра уже запущена'],
           [() => ({ok: false}), 'Ошибка запуска'],
           [() => Promise.reject('Нет Java'), 'Нет Java'],
  ]) {
    const failed = await friendScreen({launch_game: handler});
    await press(failed);
    await failed.click('friendGuideOkBtn');
    await failed.flush();
    assert.equal(failed.shown('crashOverlay'), true, message);
    assert.equal(failed.$('crashMessage').textContent, message);
    assert.deepEqual(button(failed), [false, 'Играть'], message);
    assert.equal(failed.evaluate('launching'), false, message);
    failed.close();
  }
});

test('a game that crashes opens the crash dialog with its report', async () => {
  const page = await mainScreen();
  await press(page);
  assert.deepEqual(button(page), [true, 'Игра запущена']);
  for (const [event, code, message] of [
           [{code: 1, logTail: 'x'}, '1', 'Игра закрылась (код 1)'],
           [{code: 3221225477}, '-1073741819', 'Игра закрылась (код -1073741819)'],
           [{code: 1, exitCode: 7, message: 'OutOfMemoryError'}, '7', 'OutOfMemoryError'],
  ]) {
    page.shell.emit('launch-closed', event);
    await page.flush();
    assert.equal(page.shown('crashOverlay'), true);
    assert.equal(page.$('crashExitCode').textContent, code);
    assert.equal(page.$('crashMessage').textContent, message);
    assert.equal(page.$('errorMsg').textContent, message);
    assert.deepEqual(button(page), [false, 'Играть']);
    await page.click('crashCloseBtn');
  }
  page.close();
});

test('a refused launch: one message, one dialog, the button usable again', async () => {
  const page = await mainScreen({
    launch_game: (args, {clock}) => {
      page.shell.emit('launch-error', {ok: false, error: 'Игра уже запущена'});
      return {ok: false, error: 'Игра уже запущена'};
    },
  });
  let opened = 0;
  page.evaluate('window.realShowCrash = showCrashDialog');
  page.window.__countCrash = () => {
    opened += 1;
  };
  page.evaluate(`showCrashDialog = (r) => { __countCrash(); realShowCrash(r); }`);
  await press(page);
  assert.equal(opened, 1);
  assert.equal(page.$('errorMsg').textContent, 'Игра уже запущена');
  assert.equal(page.$('crashMessage').textContent, 'Игра уже запущена');
  assert.deepEqual(button(page), [false, 'Играть']);
  assert.equal(page.shown('progressPanel'), false);

  page.shell.handlers.launch_game = () => Promise.reject('Нет Java');
  await page.click('crashCloseBtn');
  await press(page);
  assert.equal(opened, 2);
  assert.equal(page.$('errorMsg').textContent, 'Нет Java');
  assert.equal(page.evaluate('launching'), false);
  page.close();
});

test('a start answered after its game already closed is dropped', async () => {
  const page = await mainScreen({launch_game: later(1000, {ok: true})});
  await press(page);
  page.shell.emit('launch-closed', {code: 1});
  await page.flush();
  assert.deepEqual(button(page), [false, 'Играть']);
  await page.clock.tick(1000);
  await page.flush();
  assert.deepEqual(button(page), [false, 'Играть'], 'the late answer leaves the button usable');
  assert.equal(page.shown('crashOverlay'), true);
  page.close();
});

test('checks before the launch', async () => {
  const cases = [
    ['not signed in', `currentUser = null`, 'Войдите в аккаунт veldoran.net'],
    ['short nickname', `currentUser = {username: 'ab'}`, 'Никнейм минимум 3 символа'],
    ['no server', `selectionId = 'gone'`, 'Выберите сервер'],
  ];
  for (const [name, setUp, text] of cases) {
    const page = await mainScreen();
    page.evaluate(setUp);
    await page.evaluate('onPlayClick()');
    await page.flush();
    assert.equal(page.$('errorMsg').textContent, text, name);
    assert.equal(page.shell.callsOf('launch_game').length, 0, name);
    page.close();
  }

  const page = await mainScreen({check_mmorpg_beta: () => ({enabled: true, hasAccess: false})});
  page.evaluate(`servers[0].betaLocked = true; servers[0].betaApplyUrl = '/beta-rpg'`);
  await page.evaluate('onPlayClick()');
  await page.flush();
  assert.equal(
      page.$('errorMsg').textContent,
      'RPG в закрытом бета-тесте. Подайте заявку на veldoran.net/beta-rpg');
  assert.equal(page.shell.callsOf('launch_game').length, 0);
  page.close();
});

test('install confirmation and the estimate on the main screen', async () => {
  const estimate = {
    message: 'Скорость установки зависит от скорости вашего интернета (примерно 3 мин)',
    speedMbps: '8.0',
    missingMb: 750
  };
  const page = await mainScreen({
    check_version_status: () => ({installed: false}),
    estimate_install: later(200, estimate),
  });
  await press(page);
  assert.equal(page.shown('installOverlay'), true);
  assert.equal(page.$('installText').textContent, 'Проверка скорости интернета...');
  assert.equal(page.$('installOkBtn').disabled, true);
  await page.clock.tick(200);
  await page.flush();
  assert.equal(
      page.$('installText').textContent,
      'Будут скачаны файлы Minecraft (версия, библиотеки, ресурсы).');
  assert.equal(page.$('installEstimate').textContent, estimate.message);
  assert.equal(page.$('installOkBtn').disabled, false);
  assert.deepEqual(
      page.shell.callsOf('estimate_install')[0].args.opts,
      {version: '1.20.1', modpack: SERVER.modpackSpec, profileId: 'rpg'});

  await page.click('installCancelBtn');
  assert.equal(page.shown('installOverlay'), false);
  assert.equal(page.shell.callsOf('launch_game').length, 0);
  assert.equal(page.evaluate('launching'), false);
  assert.equal(page.$('playBtn').disabled, false);

  page.shell.handlers.estimate_install = () => Promise.reject('сеть');
  page.shell.handlers.check_version_status = () => Promise.reject('нет');
  page.shell.handlers.launch_game = never();
  await press(page);
  assert.equal(
      page.$('installEstimate').textContent,
      'Скорость установки зависит от скорости вашего интернета');
  await page.click('installOkBtn');
  await page.flush();
  assert.equal(
      page.$('installHint').textContent, 'Скорость установки зависит от скорости вашего интернета');
  assert.equal(page.shell.callsOf('launch_game').length, 1);
  page.close();

  const shown = await mainScreen({
    check_version_status: () => ({installed: false}),
    estimate_install: () => estimate,
    launch_game: never(),
  });
  await press(shown);
  await shown.click('installOkBtn');
  await shown.flush();
  assert.equal(shown.$('installHint').textContent, estimate.message);
  assert.equal(shown.$('progressDetail').textContent, '~8.0 Мбит/с · ~750 МБ');
  assert.equal(shown.$('progressPhase').textContent, 'Подготовка Minecraft 1.20.1...');
  shown.close();
});

test(
    'notifications question: a decline asks again at the next sign-in, an allow does not',
    async () => {
      for (const [button, command, again] of [
               ['notifyLaterBtn', 'disable_notifications', true],
               ['notifyAllowBtn', 'enable_notifications', false],
      ]) {
        let page;
        const handlers = signedIn({
          enable_notifications: () => {
            page.settings.notificationsPromptDone = true;
            page.settings.notificationsEnabled = true;
            return later(300, {ok: true})(null, {clock: page.clock});
          },
          disable_notifications: later(300, {ok: true}),
        });
        page = await loadPage(
            {handlers, settings: {username: 'Steve', notificationsPromptDone: false}});
        await page.clock.tick(10);
        await page.flush();
        assert.equal(page.shown('notifyOverlay'), true, command);
        const settingsReads = page.shell.callsOf('get_settings').length;
        await page.click(button);
        assert.equal(page.$('notifyAllowBtn').disabled, true, 'buttons wait for the answer');
        await page.clock.tick(300);
        await page.flush();
        assert.equal(page.shown('notifyOverlay'), false);
        assert.equal(page.$('notifyAllowBtn').disabled, false);
        assert.equal(page.shell.callsOf(command).length, 1);
        assert.ok(page.shell.callsOf('get_settings').length > settingsReads, 'settings read again');

        await page.evaluate('enterMain()');
        await page.clock.tick(10);
        await page.flush();
        assert.equal(page.shown('notifyOverlay'), again, command + ': asked again');
        page.close();
      }
    });

test('notifications question: the toast line, the three kinds and the hint', async () => {
  const page = await loadPage();
  const overlay = page.$('notifyOverlay');
  const texts =
      (selector) => [...overlay.querySelectorAll(selector)].map((n) => n.textContent.trim());
  assert.deepEqual(texts('h2'), ['Уведомления']);
  assert.deepEqual(texts('p'), [
    'Toast в углу экрана — даже когда лаунчер свёрнут в трей.',
    'Можно выключить в настройках ⚙. Работает, пока лаунчер не закрыт через «Выход» в трее.',
  ]);
  assert.deepEqual(
      texts('li'), ['💬 Личные сообщения от друзей', '👋 Заявки в друзья', '🎮 Друг играет в режим']);
  assert.deepEqual(texts('button'), ['Разрешить уведомления', 'Не сейчас']);
  page.close();
});

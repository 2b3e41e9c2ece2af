'use strict';
// The servers screen and the play panel beside it: selection aliases, status matching, stale
// answers, the empty and loading states, the cards, the account card and the play button.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later, never} = require('./lib/backends');

const NETWORK = [
  {
    id: 'Ванилла',
    name: 'Tessark',
    mode: 'Anarchy',
    color: '#c9a254',
    version: '1.21.1',
    statusKnown: true,
    online: true,
    players: 42,
    max: 200
  },
  {
    id: 'RPG',
    name: 'MMORPG',
    color: '#8b5cf6',
    version: '1.20.1',
    betaLocked: true,
    statusKnown: true,
    online: true,
    players: 7,
    max: 100
  },
  {
    id: 'Adventure',
    apiId: 'adv-1',
    name: 'Adventure',
    version: '1.21.1',
    statusKnown: true,
    online: false,
    players: 0,
    max: 0,
    statusMessage: 'Плановые работы'
  },
];

function network(overrides = {}) {
  return signedIn({
    cached_launcher_data: () => null,
    fetch_launcher_data: () =>
        ({servers: NETWORK.map((s) => ({...s})), status: [], apiUrl: 'https://veldoran.net'}),
    check_mmorpg_beta: () => ({enabled: true, hasAccess: true}),
    check_version_status: () => ({installed: true}),
    ...overrides,
  });
}

async function mainScreen(overrides, settings = {}) {
  const page =
      await loadPage({handlers: network(overrides), settings: {username: 'Steve', ...settings}});
  await page.clock.tick(10);
  return page;
}

function cards(page) { return [...page.document.querySelectorAll('#serversGrid .server-card')]; }

function card(page, id) { return cards(page).find((c) => c.dataset.id === id); }

test('selection ids: aliases, trimming and matching', async () => {
  const page = await loadPage();
  for (const [id, normal] of [
           ['GRIEF', 'Ванилла'], [' tessark ', 'Ванилла'], ['TESSARK', 'Ванилла'],
           ['Grief', 'Ванилла'], ['gRIEF', 'gRIEF'], ['RPG', 'RPG'], ['', ''], [null, '']]) {
    assert.equal(page.window.normalizeSelectionId(id), normal, String(id));
  }
  for (const [a, b, match] of [
           ['GRIEF', 'Ванилла', true], ['Ванилла', ' Tessark', true], ['grief', 'Tessark', true],
           ['RPG', 'rpg', false], ['', '', false], [' ', 'x', false], ['x', 'x ', true]]) {
    assert.equal(page.window.selectionIdsMatch(a, b), match, `${a} ~ ${b}`);
  }
  page.close();
});

test('a saved alias selects the listed server; a local-game id selects the first', async () => {
  for (const [saved, expected] of [
           ['GRIEF', 'Ванилла'], ['__custom__', 'Ванилла'], ['RPG', 'RPG'], ['gone', 'Ванилла']]) {
    const page = await mainScreen({}, {selectionId: saved});
    assert.equal(page.evaluate('selectionId'), expected, saved);
    assert.equal(page.document.querySelector('.server-card.selected').dataset.id, expected);
    page.close();
  }
});

test('the live list is asked for at once on entry, even when a side task fails', async () => {
  const page = await mainScreen({
    cached_launcher_data: never(),
    get_local_extras: () => Promise.reject('Command get_local_extras not found'),
  });
  assert.equal(page.shell.callsOf('fetch_launcher_data').length, 1);
  assert.equal(cards(page).length, 3);
  assert.match(
      page.$('lastUpdate').textContent,
      /^Обновлено: \d\d:\d\d:\d\d · авто каждые 15 сек$/);
  assert.equal(page.$('toolbarOnlineCount').textContent, '49 / 300');
  page.close();
});

test('empty grid: loading place-holder, failure text, four automatic retries', async () => {
  const page = await mainScreen({fetch_launcher_data: later(1000, {servers: []})});
  assert.equal(page.shown('serversEmpty'), true);
  assert.equal(page.shown('serversEmptySpinner'), true);
  assert.equal(page.$('serversEmptyText').textContent, 'Загрузка серверов…');
  assert.equal(page.$('toolbarOnlineCount').textContent, '—');
  await page.clock.tick(990);  // the first answer at 1000 ms
  assert.equal(page.shown('serversEmpty'), true);
  assert.equal(page.shown('serversEmptySpinner'), false);
  assert.equal(page.$('serversEmptyTitle').textContent, 'Не удалось загрузить серверы');
  assert.match(page.$('serversEmptyText').textContent, /^Проверьте интернет/);

  page.shell.handlers.fetch_launcher_data = () => Promise.reject('сеть: timed out');
  const asked = () => page.shell.callsOf('fetch_launcher_data').length;
  for (const wait of [2000, 4000, 6000, 8000]) {
    const before = asked();
    await page.clock.tick(wait - 10);
    assert.equal(asked(), before, `not before ${wait} ms`);
    await page.clock.tick(10);
    assert.equal(asked(), before + 1, `after ${wait} ms`);
  }
  await page.clock.tick(20000);
  assert.equal(asked(), 5, 'then only the timers and the button');
  assert.equal(page.$('errorMsg').textContent, '', 'automatic retries stay quiet');

  await page.click('refreshBtn');
  assert.equal(page.$('errorMsg').textContent, 'сеть: timed out');

  page.shell.handlers.fetch_launcher_data = network().fetch_launcher_data;
  await page.click('refreshBtn');
  assert.equal(page.shown('serversEmpty'), false);
  assert.equal(cards(page).length, 3);
  page.close();
});

test('the cached list paints first; an offline answer shows its reason', async () => {
  const page = await mainScreen({
    cached_launcher_data: () =>
        ({servers: [{id: 'RPG', name: 'MMORPG'}], stale: true, fromCache: true}),
    fetch_launcher_data: later(3000, {
      servers: [{id: 'RPG', name: 'MMORPG'}],
      offline: true,
      stale: true,
      offlineReason:
          'сеть: error sending request for url (https://veldoran.net/api/launcher/manifest)',
    }),
  });
  assert.equal(cards(page).length, 1);
  assert.equal(card(page, 'RPG').querySelector('.status-badge').textContent, 'Проверка');
  await page.clock.tick(3000);
  assert.equal(
      page.$('lastUpdate').textContent,
      'Офлайн: сеть: error sending request for url (https://veldoran.net/api/launcher/manifest)');
  page.close();
});

test('status refresh: matched by id or apiId, missing entries go dark', async () => {
  const page = await mainScreen({
    fetch_servers_status: () =>
        [{id: 'RPG', online: true, players: 9, max: 100}, {id: 'adv-1', online: true, players: 3},
         {online: true, players: 99}],
  });
  assert.equal(card(page, 'Adventure').classList.contains('disabled'), true);
  assert.equal(card(page, 'Adventure').getAttribute('tabindex'), '-1');
  assert.equal(card(page, 'Adventure').querySelector('.status-badge').title, 'Плановые работы');
  await page.clock.tick(15000);
  const list = page.evaluate('servers');
  assert.deepEqual(list.map((s) => [s.id, s.online, s.players, s.max]), [
    ['Ванилла', false, 0, 0],
    ['RPG', true, 9, 100],
    ['Adventure', true, 3, 0],
  ]);
  assert.equal(card(page, 'Ванилла').classList.contains('disabled'), true);
  assert.equal(card(page, 'Adventure').classList.contains('disabled'), false);
  await page.click('serversGrid');
  card(page, 'Adventure').click();
  await page.flush();
  assert.equal(page.evaluate('selectionId'), 'Adventure');
  assert.deepEqual(page.settings.selectionId, 'Adventure');
  page.close();
});

test('cards: titles, covers, icons, colours and the site texts as text', async () => {
  const page = await mainScreen({
    fetch_launcher_data: () => ({
      servers: [
        {id: 'Tessark', statusKnown: true, online: true, players: 1},
        {id: 'RPG', name: 'MMORPG', mode: 'RPG', color: 'red; background: url(x)'},
        {
          id: 'Own',
          name: '<img src=x onerror=alert(1)>',
          icon: 'javascript:alert(1)',
          color: '#123456'
        },
        {id: 'Journey', name: 'Journey', disabled: true},
        {id: '__custom__', name: 'hidden'},
        {id: 'Box', kind: 'custom'},
      ],
    }),
  });
  assert.deepEqual(cards(page).map((c) => c.dataset.id), ['Tessark', 'RPG', 'Own', 'Journey']);
  const title = (id) => card(page, id).querySelector('.server-title').textContent;
  const mode = (id) => card(page, id).querySelector('.server-mode').textContent;
  assert.equal(title('Tessark'), 'Tessark');
  assert.equal(mode('Tessark'), 'Anarchy');
  assert.equal(mode('Own'), 'Режим');
  assert.equal(title('Own'), '<img src=x onerror=alert(1)>');
  assert.equal(page.document.querySelectorAll('#serversGrid img[onerror]').length, 0);
  assert.ok(card(page, 'Own').querySelector('.server-icon .icon.icon-gamepad'));
  assert.equal(card(page, 'RPG').style.getPropertyValue('--card-color'), '#c9a254');
  assert.equal(card(page, 'Own').style.getPropertyValue('--card-color'), '#123456');
  assert.ok(card(page, 'RPG').querySelector('.zbt-ribbon'));
  assert.equal(card(page, 'RPG').querySelector('.status-badge').textContent, 'Проверка');
  assert.equal(card(page, 'Journey').classList.contains('offline'), true);
  const cover = (id) => card(page, id).querySelector('.server-cover').style.backgroundImage;
  assert.match(cover('RPG'), /assets\/covers\/mmorpg-cover\.png/);
  assert.match(cover('Journey'), /assets\/covers\/adventure-cover\.png/);
  assert.match(cover('Own'), /assets\/covers\/tessark-cover\.png/);
  assert.equal(
      card(page, 'RPG').querySelector('.server-icon img').getAttribute('src'), 'srv-icons/rpg.svg');
  const shader = card(page, 'RPG').querySelector('canvas.server-shader');
  assert.equal(shader.dataset.shader, 'rpg');
  page.close();
});

test('server shader looks and tints', async () => {
  const page = await loadPage();
  const shaders = page.window.ServerShaders;
  for (const [id, version, key] of [
           ['RPG', 'Forge 1.20.1', 'rpg'], ['x', 'FABRIC 0.15', 'fabric'], ['x', 'forge', 'forge'],
           ['x', '1.21.1', 'vanilla'], ['x', 'NeoForge', 'default'], ['Ванилла', '', 'tessark'],
           ['Techno-Magic', '', 'techno'], ['__custom__', '', 'custom'],
           ['__play_with_friend__', '', 'friend'], [null, null, 'default']]) {
    assert.equal(shaders.resolveKey(id, version), key, `${id} ${version}`);
  }
  const list = [{id: 'RPG', color: '#8b5cf6'}];
  assert.equal(shaders.resolveTint('RPG', list, '#000000'), '#8b5cf6');
  assert.equal(shaders.resolveTint('x', list, '#000000'), '#000000');
  assert.equal(shaders.resolveTint('x', list), '#22d3a6');
  page.close();
});

test('play button: states and texts', async () => {
  const page = await mainScreen({}, {selectionId: 'Ванилла'});
  const btn = page.$('playBtn');
  const state = () => [btn.disabled, btn.textContent];
  assert.deepEqual(state(), [false, 'Играть']);
  assert.equal(btn.classList.contains('is-ready'), true);

  const cases = [
    [
      'closed beta without access', 'RPG', {enabled: true, hasAccess: false}, null,
      [true, 'ЗБТ — нужна заявка']
    ],
    [
      'closed beta switched off', 'RPG', {enabled: false, hasAccess: false}, null, [false, 'Играть']
    ],
    ['failed beta check lifts the gate', 'RPG', null, null, [false, 'Играть']],
    [
      'server down', 'Adventure', {enabled: true, hasAccess: true}, null,
      [true, 'Технические работы']
    ],
    [
      'not installed', 'Ванилла', {enabled: true, hasAccess: true}, {installed: false},
      [false, 'Установить']
    ],
    [
      'client without mods', 'Ванилла', {hasAccess: true}, {clientReady: true, modsReady: false},
      [false, 'Установить']
    ],
  ];
  for (const [name, id, beta, install, expected] of cases) {
    page.evaluate(`mmorpgBetaState = ${JSON.stringify(beta)}`);
    page.shell.handlers.check_version_status = () => install || {installed: true};
    page.evaluate(`selectEntry(${JSON.stringify(id)})`);
    await page.flush();
    assert.deepEqual(state(), expected, name);
  }
  page.evaluate(`mmorpgBetaState = null; selectEntry('Ванилла')`);
  await page.flush();
  page.evaluate(`currentUser = {username: 'ab'}; updatePlayButton()`);
  assert.equal(btn.disabled, true, 'a nickname of two characters');
  page.evaluate(`currentUser = {username: 'Steve'}; launching = true; updatePlayButton()`);
  assert.equal(btn.disabled, true, 'while launching');
  page.close();
});

test('closed-beta panel follows the beta state', async () => {
  const page = await mainScreen({}, {selectionId: 'RPG'});
  const rows = [
    [
      {enabled: true, hasAccess: true}, 'ok', '✓', 'ЗБТ — доступ есть',
      'Моды «MMORPG» разблокированы. Можно нажимать «Играть».', ''
    ],
    [
      {enabled: true, status: 'pending'}, 'pending', '⏳', 'Заявка на рассмотрении',
      'Обычно ответ за 1–2 дня. Статус обновится автоматически.', 'Статус заявки на сайте'
    ],
    [
      {enabled: true, status: 'rejected'}, 'rejected', '✕', 'Заявка отклонена',
      'Можно подать заявку повторно на сайте.', 'Подать заявку снова'
    ],
    [
      {enabled: true}, 'apply', '🛡', 'Закрытый бета-тест',
      'Скачивание modpack только после одобрения заявки на сайте.', 'Подать заявку на ЗБТ'
    ],
  ];
  for (const [beta, look, icon, heading, text, button] of rows) {
    page.shell.handlers.check_mmorpg_beta = () => beta;
    await page.evaluate('refreshMmorpgBeta()');
    await page.flush();
    assert.equal(page.shown('zbtPanel'), true);
    assert.equal(page.$('zbtPanel').dataset.look, look);
    assert.deepEqual(
        [
          page.$('zbtIcon').textContent, page.$('zbtHeading').textContent,
          page.$('zbtText').textContent
        ],
        [icon, heading, text]);
    assert.equal(page.shown('zbtApplyBtn'), !!button);
    if (button) assert.equal(page.$('zbtApplyBtn').textContent, button);
    assert.equal(page.$('playBtn').classList.contains('is-locked'), look !== 'ok');
  }
  page.evaluate(`selectEntry('Ванилла')`);
  await page.flush();
  assert.equal(page.shown('zbtPanel'), false);
  assert.equal(page.$('playBtn').classList.contains('is-locked'), false);
  page.close();
});

test('stale answers: an old install check, an old privilege, a list after log-out', async () => {
  const page = await mainScreen({}, {selectionId: 'Ванилла'});
  page.shell.handlers.check_version_status = (args) => args.payload.profileId === 'Ванилла' ?
      later(500, {installed: false})(args, {clock: page.clock}) :
      {installed: true};
  page.shell.handlers.fetch_server_privilege = (args, ctx) => args.serverId === 'Ванилла' ?
      later(500, {privilege: 'Ванилла-VIP'})(args, ctx) :
      {privilege: 'Рыцарь'};
  page.evaluate(`selectEntry('Ванилла')`);
  await page.flush();
  assert.equal(page.$('versionStatus').textContent, 'Проверка...');
  page.evaluate(`selectEntry('RPG')`);
  await page.flush();
  assert.equal(page.$('versionStatus').textContent, 'Установлено');
  assert.equal(page.$('userPriv').textContent, 'Рыцарь');
  await page.clock.tick(600);
  assert.equal(page.$('versionStatus').textContent, 'Установлено', 'the old check is dropped');
  assert.equal(page.$('userPriv').textContent, 'Рыцарь', 'the old privilege is not shown');
  assert.equal(page.$('playBtn').textContent, 'Играть');
  assert.equal(page.$('selectedVersion').textContent, 'MMORPG');

  page.shell.handlers.fetch_launcher_data = later(1000, {servers: NETWORK});
  page.evaluate('refreshAll(true)');
  await page.flush();
  page.evaluate('resetServersScreen()');
  await page.clock.tick(1000);
  assert.equal(page.evaluate('servers.length'), 0);
  assert.equal(cards(page).length, 0);
  page.close();
});

test('account card: privilege remembered per server, avatar fallbacks', async () => {
  const page = await mainScreen(
      {fetch_server_privilege: () => ({privilege: 'Рыцарь'})}, {selectionId: 'RPG'});
  assert.equal(page.$('userNick').textContent, 'Steve');
  assert.equal(page.$('userRubies').textContent, '42');
  assert.equal(page.$('userPriv').textContent, 'Рыцарь');
  assert.equal(
      page.$('avatar').getAttribute('src'), 'https://veldoran.net/assets/avatars/emerald.svg');

  page.shell.handlers.fetch_server_privilege = () => Promise.reject('сеть: timed out');
  page.evaluate(`selectEntry('Ванилла')`);
  await page.flush();
  assert.equal(page.$('userPriv').textContent, 'VIP', 'no label yet: the site-wide group');
  page.evaluate(`selectEntry('RPG')`);
  await page.flush();
  assert.equal(page.$('userPriv').textContent, 'Рыцарь', 'the remembered label');

  page.shell.handlers.fetch_server_skin = () => ({skin: {headUrl: 'https://veldoran.net/h.png'}});
  page.evaluate(`selectEntry('Ванилла')`);
  await page.flush();
  assert.equal(page.$('avatar').getAttribute('src'), 'https://veldoran.net/h.png');
  page.shell.handlers.fetch_server_skin = () => ({skin: {headUrl: 'javascript:alert(1)'}});
  page.evaluate(`applyProfile({username: 'Steve', avatar: 'gold'})`);
  await page.flush();
  assert.equal(
      page.$('avatar').getAttribute('src'), 'https://veldoran.net/h.png',
      'an address that is not http(s) is never put in');
  page.evaluate(`updateAvatar({profile: {avatar: 'gold'}})`);
  assert.equal(
      page.$('avatar').getAttribute('src'), 'https://veldoran.net/assets/avatars/gold.svg');
  page.close();
});

test('help topics: the first matching row wins', async () => {
  const page = await loadPage();
  for (const [message, topic] of [
           ['SSL и нет связи', '#ssl'], ['Forge meta: ECONNRESET', '#forge-econnreset'],
           ['Windows Defender', '#smartscreen'], ['Сессия истекла', '#launcher-auth'],
           ['connect ETIMEDOUT', '#network-download'], ['нет ресурспака', '#resourcepack'],
           ['что-то другое', ''], ['', '']]) {
    page.evaluate(`showError(${JSON.stringify(message)})`);
    assert.equal(page.$('errorHelp').dataset.topic, topic, message);
    assert.equal(page.shown('errorHelp'), !!topic, message);
    assert.equal(page.shown('feedbackBox'), !!message, message);
  }
  page.close();
});

test('progress panel: messages with sizes, task counts and type labels', async () => {
  const page = await loadPage();
  page.evaluate(
      `setProgress({message: 'Скачивание', bytes: 5 * 1024 * 1024 + 600000, type: 'java'})`);
  assert.equal(page.shown('progressPanel'), true);
  assert.equal(page.$('progressDetail').textContent, 'Скачивание (6 МБ)');
  assert.equal(page.$('progressFill').style.width, '100%');
  assert.equal(page.$('progressPhase').textContent, 'Java');
  page.evaluate(`setProgress({task: 1, total: 3, bytes: 1048576, type: 'natives'})`);
  assert.equal(page.$('progressDetail').textContent, 'Загрузка: 33% (1/3) · 1 МБ');
  assert.equal(page.$('progressFill').style.width, '33%');
  assert.equal(page.$('progressPhase').textContent, 'Нативные файлы');
  page.evaluate(`setProgress({type: 'other'})`);
  assert.equal(page.$('progressPhase').textContent, 'other');
  page.close();
});

test('version list: the site groups or the built-in flat list', async () => {
  for (const [answer, expected] of [
           [[{id: '1.21.8', type: 'release'}, {id: '1.20.4', type: 'release'}], '1.20.4'],
           [
             {groups: [{name: 'Fabric', entries: [{id: 'fabric-1.20.1'}]}], flat: []},
             'fabric-1.20.1'
           ],
  ]) {
    const page = await mainScreen({fetch_mc_versions: () => answer});
    const select = page.$('clientSelect');
    assert.ok(select.options.length > 0);
    assert.equal(select.value, expected);
    page.close();
  }
});

test(
    'own game: version and nickname kept as customLaunch, avatar and play button follow',
    async () => {
      const page = await mainScreen(
          {
            fetch_mc_versions: () =>
                ({groups: [{name: 'Релизы', entries: [{id: '1.21.1'}, {id: '1.20.4'}]}], flat: []}),
          },
          {customLaunch: {version: '1.20.4', username: 'Alex'}});
      page.evaluate(`selectEntry('__custom__')`);
      await page.flush();
      const saves = () => page.shell.callsOf('save_settings').map((c) => c.args.data);
      const lastCustom = () => saves().filter((d) => d.customLaunch).pop();
      const avatar = () => page.$('avatar').getAttribute('src');
      assert.equal(page.$('clientSelect').value, '1.20.4');
      assert.equal(page.$('nickCustomInput').value, 'Alex');

      page.$('clientSelect').value = '1.21.1';
      page.$('clientSelect').dispatchEvent(new page.window.Event('change', {bubbles: true}));
      await page.flush();
      assert.deepEqual(lastCustom(), {customLaunch: {version: '1.21.1', username: 'Alex'}});
      assert.deepEqual(page.settings.customLaunch, {version: '1.21.1', username: 'Alex'});
      assert.equal(
          page.shell.callsOf('check_version_status').pop().args.payload.version, '1.21.1',
          'the install status of the new version is asked for');

      for (const [typed, saved, head, playable] of [
               ['ab', 'ab', 'ab', false],
               ['  Notch ', 'Notch', 'Notch', true],
               ['', '', 'Steve', true],
      ]) {
        await page.type('nickCustomInput', typed);
        assert.deepEqual(lastCustom(), {customLaunch: {version: '1.21.1', username: saved}}, typed);
        assert.ok(avatar().endsWith('/' + head + '/64'), typed + ': ' + avatar());
        assert.equal(page.$('playBtn').disabled, !playable, typed);
      }

      const listed = () => [...page.$('nickSelect').options].map((o) => o.value);
      for (const [typed, added] of [['ab', false], ['Notch', true]]) {
        await page.type('nickCustomInput', typed);
        page.$('nickCustomInput').dispatchEvent(new page.window.Event('blur'));
        await page.flush();
        assert.equal(listed().includes(typed), added, typed);
      }
      assert.equal(page.$('nickSelect').value, 'Notch');

      page.$('nickSelect').value = 'Steve';
      page.$('nickSelect').dispatchEvent(new page.window.Event('change', {bubbles: true}));
      await page.flush();
      assert.equal(page.$('nickCustomInput').value, 'Steve');
      assert.deepEqual(lastCustom(), {customLaunch: {version: '1.21.1', username: 'Steve'}});
      assert.ok(avatar().endsWith('/Steve/64'), avatar());
      page.close();
    });

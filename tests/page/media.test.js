'use strict';
// The media tab: access, the shooting switch, the library with its filters, chips and
// thumbnails, the viewer and its sharing, the guides overlay, OBS, the confirm dialog, and
// the screenshot-link marker of direct messages.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later} = require('./lib/backends');

const HOUR = 3600000;

// A value of the page's realm as a plain value of the test's own.
const plain = (v) => JSON.parse(JSON.stringify(v));
const THUMB = 'data:image/jpeg;base64,AAAA';
const IMAGE = 'data:image/jpeg;base64,BBBB';

const SHOTS = [
  {name: 'old.png', size: 2048, modifiedAt: 1000},
  {name: 'new.png', size: 1536, modifiedAt: 3000},
];
const REPLAYS = [{name: 'run.mcpr', size: 5 * 1024 * 1024, modifiedAt: 2000}];

function listAnswer(kind, files, extra = {}) {
  return {
    ok: true,
    kind,
    path: '/games/profiles/adventure/' + kind,
    totalBytes: files.reduce((n, f) => n + f.size, 0),
    freeBytes: 10 * 1024 * 1024 * 1024,
    files,
    ...extra,
  };
}

function mediaHandlers(overrides = {}) {
  return signedIn({
    fetch_media_mode_status: () =>
        ({success: true, approved: true, mediaModeEnabled: false, forcedOff: false}),
    list_media_files: (args) => args.kind === 'screenshots' ? listAnswer('screenshots', SHOTS) :
                                                              listAnswer('replays', REPLAYS),
    get_media_tools_state: () => ({ok: true, approved: true, tools: []}),
    get_media_thumbnail: () => ({ok: true, dataUrl: THUMB}),
    get_media_image: () => ({ok: true, dataUrl: IMAGE}),
    open_external: () => null,
    ...overrides,
  });
}

// The library opens on the stored media profile, else on the selected server's ("rpg" here).
async function mediaPage(overrides = {}, settings = {
  mediaProfile: 'adventure'
}) {
  const page = await loadPage({handlers: mediaHandlers(overrides), settings});
  await page.clock.tick(50);
  return page;
}

async function openTab(page) {
  await page.click('tabMedia');
  await page.clock.tick(20);
}

const cards = (page) => [...page.document.querySelectorAll('#mediaGrid .media-tile')];
const cardNames = (page) => cards(page).map((c) => c.dataset.name);
const chips = (page) => [...page.document.querySelectorAll('#mediaToolChips .media-chip')].map(
    (c) => c.textContent);

async function answerConfirm(page, yes) {
  assert.equal(page.shown('mediaConfirm'), true, 'a question is open');
  await page.click(yes ? 'mediaConfirmOk' : 'mediaConfirmCancel');
}

test('the tab follows the approval; losing it leaves the media view', async () => {
  let status = {success: true, approved: false};
  const page = await mediaPage({fetch_media_mode_status: () => status});
  assert.equal(page.shown('tabMedia'), false);

  status = {success: true, approved: true, mediaModeEnabled: true};
  assert.equal(await page.window.VnMediaMode.refreshAccess(), true);
  assert.equal(page.shown('tabMedia'), true);
  assert.equal(page.$('mediaShootToggle').checked, true);
  assert.equal(page.window.VnMediaMode.isApproved(), true);
  await openTab(page);
  assert.equal(page.$('mediaView').classList.contains('on'), true);

  status = {success: false, approved: false, error: 'сеть: timed out'};
  assert.equal(await page.window.VnMediaMode.refreshAccess(), false);
  await page.flush();
  assert.equal(page.shown('tabMedia'), false);
  assert.equal(page.$('serversView').classList.contains('on'), true);
  assert.equal(page.$('mediaShootToggle').checked, false);

  page.shell.handlers.fetch_media_mode_status = () => Promise.reject('client');
  assert.equal(await page.window.VnMediaMode.refreshAccess(), false);
  page.close();
});

test('an approved status without the switch state reads it from the settings', async () => {
  const page = await mediaPage(
      {fetch_media_mode_status: () => ({success: true, approved: true})}, {mediaModeEnabled: true});
  await page.window.VnMediaMode.refreshAccess();
  assert.equal(page.$('mediaShootToggle').checked, true);
  assert.equal(page.$('mediaAccessLabel').textContent, 'Режим съёмки включён');
  assert.equal(
      page.$('mediaShootHint').textContent, 'Включён · Camera и Replay ставятся при запуске игры');
  assert.equal(page.$('mediaShootRow').classList.contains('on'), true);
  page.close();
});

test('profile names normalise to the three media profiles', async () => {
  const page = await loadPage();
  const cases = [
    ['adventure', 'adventure'], [' Veldoran-Journey ', 'adventure'],
    ['veldoran-adventure', 'adventure'], ['RPG', 'rpg-mmorpg'], ['mmorpg', 'rpg-mmorpg'],
    ['rpg-mmorpg', 'rpg-mmorpg'], ['Tessark', 'grief'], ['vanilla', 'grief'], ['GRIEF', 'grief'],
    ['Ванилла', 'grief'], ['techno', ''], [null, ''], ['', '']
  ];
  for (const [given, expected] of cases) {
    assert.equal(
        page.evaluate(`normalizeMediaProfile(${JSON.stringify(given)})`), expected, String(given));
  }
  page.close();
});

test(
    'the library opens on the stored profile, newest first, with stats and thumbnails',
    async () => {
      const page = await mediaPage({}, {mediaProfile: 'RPG'});
      await openTab(page);
      assert.equal(page.$('mediaProfileSelect').value, 'rpg-mmorpg');
      assert.deepEqual(page.shell.callsOf('list_media_files').map((c) => c.args), [
        {kind: 'screenshots', profileId: 'rpg-mmorpg'}, {kind: 'replays', profileId: 'rpg-mmorpg'}
      ]);
      assert.deepEqual(cardNames(page), ['new.png', 'run.mcpr', 'old.png']);
      // 3584 + 5 MiB, and the smaller of the two free counts.
      assert.equal(
          page.$('mediaLibraryStats').textContent, '3 файл(ов) · 5.0 МБ · свободно 10.0 ГБ');
      const [shot, replay] = cards(page);
      assert.equal(shot.querySelector('.media-tile-kind').textContent, 'Скриншот');
      assert.equal(shot.querySelector('.media-tile-preview img').getAttribute('src'), THUMB);
      assert.equal(
          shot.querySelector('.media-tile-meta').textContent.startsWith('1.5 КБ · '), true);
      assert.equal(replay.querySelector('.media-tile-kind').textContent, 'Replay');
      assert.equal(
          replay.querySelector('.media-tile-preview').title, 'Запустить Minecraft для просмотра');
      assert.equal(
          replay.querySelector('.media-tile-preview img').getAttribute('src'),
          'assets/covers/mmorpg-cover.png');
      assert.equal(replay.querySelector('.media-tile-replay-label').textContent, 'MMORPG');
      assert.equal(replay.querySelector('.media-tile-delete').title, 'Удалить');
      assert.equal(
          page.shell.callsOf('get_media_thumbnail').length, 2, 'replays have no thumbnail');

      // The chosen profile is stored (normalised) and the list follows.
      page.$('mediaProfileSelect').value = 'grief';
      page.$('mediaProfileSelect').dispatchEvent(new page.window.Event('change'));
      await page.flush();
      assert.deepEqual(
          page.shell.callsOf('save_settings').at(-1).args.data, {mediaProfile: 'grief'});
      assert.equal(page.shell.callsOf('list_media_files').at(-1).args.profileId, 'grief');
      page.close();
    });

test('sizes and dates as the cards write them', async () => {
  const page = await loadPage();
  const cases = [
    [0, '0 Б'], [1023, '1023 Б'], [1024, '1.0 КБ'], [1536, '1.5 КБ'], [1048575, '1024.0 КБ'],
    [1048576, '1.0 МБ'], [1073741824, '1.0 ГБ'], [5.5 * 1073741824, '5.5 ГБ'], ['x', '0 Б']
  ];
  for (const [n, text] of cases) {
    assert.equal(page.evaluate(`mediaFormatBytes(${JSON.stringify(n)})`), text, String(n));
  }
  assert.equal(page.evaluate('mediaFormatDate(0)'), 'дата неизвестна');
  assert.match(page.evaluate('mediaFormatDate(Date.UTC(2026, 11, 14, 12))'), /^14\.12\.2026/);
  page.close();
});

test('a list answer that arrives after a newer refresh is dropped', async () => {
  const slow = listAnswer('screenshots', [{name: 'late.png', size: 1, modifiedAt: 1}]);
  const page = await mediaPage({
    list_media_files: (args, ctx) => args.profileId === 'adventure' ?
        later(1000, slow)(args, ctx) :
        listAnswer(args.kind, args.kind === 'screenshots' ? [SHOTS[0]] : []),
  });
  await page.click('tabMedia');
  page.$('mediaProfileSelect').value = 'grief';
  page.$('mediaProfileSelect').dispatchEvent(new page.window.Event('change'));
  await page.flush();
  assert.deepEqual(cardNames(page), ['old.png']);
  await page.clock.tick(2000);
  assert.deepEqual(cardNames(page), ['old.png'], 'the late answer of the old profile is ignored');
  page.close();
});

test('empty texts per filter, and a refused list', async () => {
  const page = await mediaPage({
    list_media_files: (args) => listAnswer(args.kind, []),
    fetch_community_feed: () => ({ok: true, items: [], nextCursor: null}),
  });
  await openTab(page);
  const cases = [
    ['screenshots', 'Скриншотов пока нет. В игре нажмите F2.'],
    ['replays', 'Повторов пока нет. Запустите запись Replay горячей клавишей.'],
    [
      'community',
      'В сообществе пока нет постов. Откройте вкладку «Сообщество» или нажмите «В сообщество» ' +
          'на скриншоте.'
    ],
    ['recent', 'Медиатека пуста. Создайте скриншот или запишите первый повтор.'],
  ];
  for (const [filter, text] of cases) {
    page.document.querySelector(`.media-filter[data-filter="${filter}"]`).click();
    await page.flush();
    assert.equal(page.document.querySelector('.media-empty-text').textContent, text, filter);
    assert.equal(page.document.querySelector('.media-empty-title').textContent, 'Пока пусто');
  }
  assert.deepEqual(
      page.shell.callsOf('list_media_files').slice(-2).map((c) => c.args.kind),
      ['screenshots', 'replays']);

  page.shell.handlers.list_media_files = (args) => args.kind === 'replays' ?
      {ok: false, error: 'Не удалось прочитать каталог: x'} :
      listAnswer('screenshots', SHOTS);
  await page.click('mediaRefreshBtn');
  assert.equal(page.$('mediaLibraryError').textContent, 'Не удалось прочитать каталог: x');
  assert.equal(cards(page).length, 0);
  page.shell.handlers.list_media_files = () => ({ok: false});
  await page.click('mediaRefreshBtn');
  assert.equal(page.$('mediaLibraryError').textContent, 'Не удалось открыть медиатеку');
  page.close();
});

test('the community filter shows the feed with absolute pictures and defaults', async () => {
  let feed = {
    ok: true,
    items: [
      {username: 'Alex', caption: 'Закат', imageUrl: '/uploads/a.png', likes: 3, comments: 1},
      {thumbUrl: 'https://veldoran.net/t/b.jpg'},
    ],
  };
  const page =
      await mediaPage({fetch_community_feed: () => feed}, {apiUrl: 'https://veldoran.net/'});
  await openTab(page);
  page.document.querySelector('.media-filter[data-filter="community"]').click();
  await page.flush();
  assert.equal(page.$('mediaLibraryStats').textContent, 'Лента https://veldoran.net/community');
  assert.deepEqual(page.shell.callsOf('fetch_community_feed').at(-1).args, {cursor: null});
  const [first, second] = cards(page);
  assert.equal(
      first.querySelector('img').getAttribute('src'), 'https://veldoran.net/uploads/a.png');
  assert.equal(first.querySelector('.media-tile-name').textContent, 'Alex');
  assert.equal(first.querySelector('.media-tile-caption').textContent, 'Закат');
  assert.equal(first.querySelector('.media-tile-meta').textContent, '♥ 3 · 💬 1');
  assert.equal(second.querySelector('img').getAttribute('src'), 'https://veldoran.net/t/b.jpg');
  assert.equal(second.querySelector('.media-tile-name').textContent, 'Игрок');
  assert.equal(second.querySelector('.media-tile-caption').textContent, 'Без подписи');
  assert.equal(second.querySelector('.media-tile-meta').textContent, '♥ 0 · 💬 0');
  first.querySelector('.media-tile-preview').click();
  await page.click('mediaFolderBtn');
  assert.deepEqual(
      page.shell.callsOf('open_external').map((c) => c.args.url),
      ['https://veldoran.net/community', 'https://veldoran.net/community']);

  for (const [answer, error] of [
           [() => ({ok: false, error: 'Лента закрыта'}), 'Лента закрыта'],
           [() => ({ok: false}), 'Не удалось загрузить ленту'],
           [() => Promise.reject(''), 'Не удалось загрузить сообщество']]) {
    page.shell.handlers.fetch_community_feed = answer;
    await page.click('mediaRefreshBtn');
    assert.equal(page.$('mediaLibraryError').textContent, error);
  }
  page.close();
});

test('tool chips: labels and states, none, failure', async () => {
  let tools = {
    ok: true,
    tools: [
      {id: 'veldoran-camera', label: 'x', state: 'ready'},
      {id: 'ReplayMod', state: 'missing'},
      {id: 'hud', label: 'Clean HUD', state: 'corrupt'},
      {id: 'z', state: 'invalid'},
    ],
  };
  const page = await mediaPage({get_media_tools_state: () => tools});
  await openTab(page);
  assert.deepEqual(chips(page), [
    'CameraГотово', 'ReplayНе установлен', 'Clean HUDТребует проверки', 'ИнструментТребует проверки'
  ]);
  assert.deepEqual(
      page.shell.callsOf('get_media_tools_state').at(-1).args, {profileId: 'adventure'});
  for (const [answer, shown] of [
           [{ok: true, tools: []}, ['Инструменты недоступны']],
           [{ok: false, error: 'x'}, ['Не удалось проверить инструменты']]]) {
    tools = answer;
    await page.click('mediaRefreshBtn');
    assert.deepEqual(chips(page), shown);
  }
  page.close();
});

test('the shooting switch: on with tools, refused, failing sync, thrown', async () => {
  let set = (args) => ({ok: true, approved: true, mediaModeEnabled: args.enabled});
  let sync = () => ({ok: true, report: {active: true, warnings: [], installed: [], removed: []}});
  const page = await mediaPage({
    set_media_mode_enabled: (args) => set(args),
    sync_media_tools_now: () => sync(),
  });
  await openTab(page);
  const flip = async (on) => {
    page.$('mediaShootToggle').checked = on;
    page.$('mediaShootToggle').dispatchEvent(new page.window.Event('change'));
    await page.flush();
  };
  const cases = [
    ['on', true, null, null, true, ''],
    ['off', false, null, null, false, ''],
    [
      'refused', true,
      () => ({ok: false, approved: false, mediaModeEnabled: false, error: 'Нет доступа'}), null,
      false, 'Нет доступа'
    ],
    [
      'refused without text', true, () => ({ok: false, mediaModeEnabled: false}), null, false,
      'Не удалось изменить режим съёмки'
    ],
    [
      'sync refused', true, (args) => ({ok: true, mediaModeEnabled: args.enabled}),
      () => ({ok: false, error: 'Для этого профиля Media Mode не поддерживается'}), true,
      'Для этого профиля Media Mode не поддерживается'
    ],
    [
      'sync thrown', true, null, () => Promise.reject(''), true,
      'Режим включён, но инструменты не установились'
    ],
    ['thrown', true, () => Promise.reject('io: disk full'), null, false, 'io: disk full'],
  ];
  for (const [name, wanted, setAnswer, syncAnswer, on, error] of cases) {
    if (setAnswer) set = setAnswer;
    if (syncAnswer) sync = syncAnswer;
    await flip(wanted);
    assert.equal(page.$('mediaShootToggle').checked, on, name);
    assert.equal(page.$('mediaShootToggle').disabled, false, name);
    assert.equal(page.$('mediaLibraryError').textContent, error, name);
    assert.equal(page.evaluate('settings.mediaModeEnabled'), on, name);
  }
  assert.deepEqual(page.shell.callsOf('sync_media_tools_now')[0].args, {profileId: 'adventure'});
  page.close();
});

test('a tools sync outside a launch closes the progress panel however it ends', async () => {
  const REPORT = {active: true, warnings: [], installed: [], removed: []};
  let answer;
  let page;
  page = await mediaPage({
    fetch_media_mode_status: () =>
        ({success: true, approved: true, mediaModeEnabled: page.settings.mediaModeEnabled}),
    set_media_mode_enabled: (args) => {
      page.settings.mediaModeEnabled = args.enabled;
      return {ok: true, approved: true, mediaModeEnabled: args.enabled};
    },
    // The sync reports into the launch's panel before it answers, as the back end does.
    sync_media_tools_now: () => {
      page.shell.emit('launch-progress', {
        phase: 'media',
        message: 'Синхронизация медиа-инструментов…',
        percent: null,
        done: null,
        total: null,
      });
      return answer();
    },
  });
  await openTab(page);
  const flip = async (on) => {
    page.$('mediaShootToggle').checked = on;
    page.$('mediaShootToggle').dispatchEvent(new page.window.Event('change'));
    await page.flush();
  };
  const endings = [
    ['installed', () => ({ok: true, report: {...REPORT, installed: ['camera.jar']}})],
    ['nothing to do', () => ({ok: true, report: REPORT})],
    ['refused', () => ({ok: false, error: 'Для этого профиля Media Mode не поддерживается'})],
    ['thrown', () => Promise.reject('сеть: timed out')],
  ];
  for (const [name, ending] of endings) {
    answer = ending;
    await flip(false);
    const syncs = page.shell.callsOf('sync_media_tools_now').length;
    await flip(true);
    assert.equal(page.shell.callsOf('sync_media_tools_now').length, syncs + 1, name);
    assert.equal(page.shown('progressPanel'), false, name);
  }

  // The settings screen's install button ends the same way.
  answer = endings[1][1];
  await page.click('btnSettings');
  await page.clock.tick(20);
  const syncs = page.shell.callsOf('sync_media_tools_now').length;
  await page.click('mediaToolsSyncBtn');
  await page.flush();
  assert.equal(page.shell.callsOf('sync_media_tools_now').length, syncs + 1);
  assert.equal(page.shown('progressPanel'), false, 'settings screen');

  // A launch that runs meanwhile keeps its panel.
  page.evaluate('launching = true');
  await page.click('mediaToolsSyncBtn');
  await page.flush();
  assert.equal(page.shown('progressPanel'), true, 'during a launch');
  page.close();
});

test('the settings screen and the media tab show one switch state', async () => {
  const page = await mediaPage({
    set_media_mode_enabled: (args) => ({ok: true, mediaModeEnabled: args.enabled}),
    get_mc_root: () => '/games',
    get_app_version: () => '1.5.84',
  });
  await page.click('btnSettings');
  await page.clock.tick(20);
  assert.equal(page.shown('mediaModeBlock'), true);
  page.$('mediaModeSwitch').checked = true;
  page.$('mediaModeSwitch').dispatchEvent(new page.window.Event('change'));
  await page.flush();
  assert.equal(page.$('mediaShootToggle').checked, true);
  assert.equal(page.$('mediaAccessLabel').textContent, 'Режим съёмки включён');
  page.evaluate('syncShootToggleUi(false)');
  assert.equal(page.$('mediaModeSwitch').checked, false);

  // The screen's tool list and removal use the media profile of the media script's current
  // profile ("rpg" is the MMORPG server's) and its question.
  assert.deepEqual(
      page.shell.callsOf('get_media_tools_state').at(-1).args, {profileId: 'rpg-mmorpg'});
  page.shell.handlers.remove_media_tools_now = () => ({ok: true, removed: []});
  await page.click('mediaToolsRemoveBtn');
  assert.equal(
      page.$('mediaConfirmText').textContent,
      'Удалить управляемые инструменты Media Mode из этого профиля?');
  await answerConfirm(page, true);
  assert.deepEqual(page.shell.callsOf('remove_media_tools_now')[0].args, {profileId: 'rpg-mmorpg'});

  page.shell.handlers.fetch_media_mode_guides = () => ({success: true, sections: []});
  await page.click('mediaGuidesBtn');
  assert.equal(page.shown('mediaGuidesOverlay'), true);
  assert.equal(page.$('mediaGuidesBody').textContent, 'Нет разделов гайда.');
  page.close();
});

test('guides: sections in their order, bodies, folders, failures', async () => {
  let guides = {
    success: true,
    guides: {
      sections: [
        {id: 'extra', title: 'Дополнительно', items: ['a']},
        {
          id: 'file-locations',
          locations: [
            {
              id: 'screenshots',
              label: 'Скриншоты',
              base: 'Профиль',
              path: 'screenshots',
              note: 'F2'
            },
            {id: 'custom', path: 'x/y'},
            {id: 'logs', base: 'Профиль'},
          ]
        },
        {id: 'obs', title: 'OBS', steps: ['Скачать', 'Запустить']},
        {title: 'Без id', steps: [], items: [], locations: []},
        {id: 'quick-start', title: 'Старт', items: ['Один']},
      ],
    },
  };
  let status = {success: true, approved: true};
  const page = await mediaPage({
    fetch_media_mode_guides: () => guides,
    fetch_media_mode_status: () => status,
    open_media_folder: (args) => ({ok: true, path: '/x/' + args.kind}),
  });
  await page.window.VnMediaMode.openGuides();
  await page.flush();
  assert.equal(page.shown('mediaGuidesOverlay'), true);
  const titles = [...page.document.querySelectorAll('#mediaGuidesBody .guide-title')].map(
      (t) => t.textContent);
  assert.deepEqual(titles, ['Старт', 'OBS', 'file-locations', 'Дополнительно', 'Без id']);
  const sections = [...page.document.querySelectorAll('#mediaGuidesBody .guide-section')];
  assert.deepEqual(
      [...sections[1].querySelectorAll('ol li')].map((li) => li.textContent),
      ['Скачать', 'Запустить']);
  assert.equal(sections[4].querySelector('.guide-empty').textContent, 'Пусто');
  const rows = [...sections[2].querySelectorAll('.guide-location')];
  assert.deepEqual(
      rows.map((r) => r.querySelector('.guide-location-label').textContent),
      ['Скриншоты', 'custom', 'logs']);
  assert.deepEqual(
      rows.map((r) => (r.querySelector('.guide-location-path') || {}).textContent),
      ['Профиль → screenshots', 'x/y', 'Профиль']);
  assert.deepEqual(rows.map((r) => !!r.querySelector('button')), [true, false, true]);
  rows[2].querySelector('button').click();
  await page.flush();
  assert.deepEqual(
      page.shell.callsOf('open_media_folder').at(-1).args, {kind: 'logs', profileId: 'rpg'},
      'the folder of the selected server\'s profile');

  const cases = [
    [{success: true, approved: true}, {success: true, sections: []}, 'Нет разделов гайда.', ''],
    [{success: true, approved: false, error: 'Нет доступа'}, guides, '', 'Нет доступа'],
    [{success: true, approved: false}, guides, '', 'Медиа-режим недоступен'],
    [
      {success: true, approved: true}, {success: false, error: 'Гайды на ремонте'}, '',
      'Гайды на ремонте'
    ],
    [{success: true, approved: true}, {approved: false}, '', 'Гайды недоступны'],
  ];
  for (const [s, g, body, error] of cases) {
    status = s;
    guides = g;
    await page.window.VnMediaMode.openGuides();
    await page.flush();
    assert.equal(page.$('mediaGuidesBody').textContent, body, error);
    assert.equal(page.$('mediaGuidesError').textContent, error);
  }
  page.shell.handlers.fetch_media_mode_status = () => Promise.reject('');
  await page.window.VnMediaMode.openGuides();
  assert.equal(page.$('mediaGuidesError').textContent, 'Не удалось загрузить гайды');
  page.$('mediaGuidesOverlay').click();
  assert.equal(page.shown('mediaGuidesOverlay'), false, 'a click on the backdrop closes it');
  page.close();
});

test('the overlay gallery lists, deletes and opens folders of its kind', async () => {
  let files = [...SHOTS];
  const page = await mediaPage({
    list_media_files: (args) =>
        args.kind === 'screenshots' ? listAnswer('screenshots', files) : listAnswer('replays', []),
    delete_media_file: (args) => {
      files = files.filter((f) => f.name !== args.filename);
      return {ok: true, deleted: args.filename};
    },
    open_media_folder: () => ({ok: false}),
    fetch_media_mode_guides: () => ({success: true, sections: []}),
  });
  await page.window.VnMediaMode.openGuides();
  await page.click('mediaGuidesTabShots');
  assert.equal(page.$('mediaGalleryTitle').textContent, 'Скриншоты');
  assert.equal(page.$('mediaGalleryStats').textContent, '2 файл(ов) · 3.5 КБ · свободно 10.0 ГБ');
  const rows = () => [...page.document.querySelectorAll('#mediaGalleryList .gallery-row')];
  assert.deepEqual(rows().map((r) => r.dataset.name), ['new.png', 'old.png']);
  rows()[0].querySelector('button').click();
  await page.flush();
  assert.equal(
      page.$('mediaConfirmText').textContent, 'Удалить «new.png» без возможности восстановления?');
  await answerConfirm(page, true);
  assert.deepEqual(
      page.shell.callsOf('delete_media_file')[0].args,
      {kind: 'screenshots', profileId: 'rpg', filename: 'new.png'});
  assert.deepEqual(rows().map((r) => r.dataset.name), ['old.png']);
  await page.click('mediaGalleryFolderBtn');
  assert.equal(page.$('mediaGuidesError').textContent, 'Не удалось открыть папку');
  assert.deepEqual(page.shell.callsOf('open_media_folder').at(-1).args.kind, 'screenshots');
  await page.click('mediaGuidesTabReplays');
  assert.equal(page.$('mediaGalleryTitle').textContent, 'Повторы');
  assert.equal(
      page.document.querySelector('.gallery-empty').textContent,
      'Записей пока нет. Запустите replay вручную горячей клавишей.');
  page.shell.handlers.list_media_files = () => ({ok: false});
  await page.click('mediaGalleryRefreshBtn');
  assert.equal(page.$('mediaGuidesError').textContent, 'Не удалось получить список файлов');
  page.shell.handlers.list_media_files = () => Promise.reject('');
  await page.click('mediaGalleryRefreshBtn');
  assert.equal(page.$('mediaGuidesError').textContent, 'Не удалось загрузить медиафайлы');
  page.shell.handlers.open_media_folder = () => Promise.reject('');
  await page.click('mediaGuidesProfileBtn');
  assert.equal(page.$('mediaGuidesError').textContent, 'Ошибка открытия папки');
  page.close();
});

test('OBS: not found, picked by hand, then started; else the download page', async () => {
  let launches = [
    {ok: false, error: 'OBS Studio не найден. Установите OBS и повторите попытку.'},
    {ok: true, path: '/opt/obs/obs'}
  ];
  let pick = () => ({ok: true, path: '/opt/obs/obs'});
  const page = await mediaPage({
    launch_obs: () => launches.shift(),
    pick_obs_executable: () => pick(),
  });
  await openTab(page);
  await page.click('mediaLibraryObsBtn');
  assert.equal(
      page.$('mediaLibraryError').textContent,
      'OBS Studio не найден. Установите OBS и повторите попытку.');
  assert.equal(
      page.$('mediaConfirmText').textContent,
      'OBS не найдена автоматически. Указать OBS Studio вручную?');
  await answerConfirm(page, true);
  assert.equal(page.shell.callsOf('pick_obs_executable').length, 1);
  assert.equal(page.shell.callsOf('launch_obs').length, 2);
  assert.equal(page.shown('mediaConfirm'), false, 'no download question after a start');
  assert.equal(page.$('mediaLibraryError').textContent, '');

  // Cases: second launch, pick answer, expected line; each ends with the download question.
  const cases = [
    [{ok: false}, () => ({ok: true, path: '/x'}), 'Не удалось запустить выбранную OBS'],
    [
      null, () => ({ok: false, error: 'Выберите существующий файл OBS с расширением .exe'}),
      'Выберите существующий файл OBS с расширением .exe'
    ],
    [null, () => ({ok: false, cancelled: true}), 'OBS не найден'],
  ];
  for (const [second, picked, line] of cases) {
    launches = [{ok: false}, second];
    pick = picked;
    await page.click('mediaLibraryObsBtn');
    await answerConfirm(page, true);
    assert.equal(page.$('mediaLibraryError').textContent, line);
    assert.equal(
        page.$('mediaConfirmText').textContent,
        'Открыть официальную страницу установки OBS Studio?');
    await answerConfirm(page, false);
  }
  assert.equal(page.shell.callsOf('open_external').length, 0);
  launches = [{ok: false}];
  await page.click('mediaLibraryObsBtn');
  await answerConfirm(page, false);
  await answerConfirm(page, true);
  assert.deepEqual(
      page.shell.callsOf('open_external').map((c) => c.args.url),
      ['https://obsproject.com/download']);
  page.shell.handlers.launch_obs = () => Promise.reject('');
  await page.click('mediaLibraryObsBtn');
  assert.equal(page.$('mediaLibraryError').textContent, 'Ошибка запуска OBS');

  // The settings screen's button reports into its own status line.
  page.shell.handlers.launch_obs = () => ({ok: false, error: 'нет'});
  await page.click('mediaObsBtn');
  assert.equal(page.$('mediaModeStatus').textContent, 'нет');
  page.close();
});

async function viewerPage(overrides = {}) {
  const page = await mediaPage({
    list_media_files: (args) => args.kind === 'screenshots' ?
        listAnswer('screenshots', [...SHOTS, {name: 'mid.jpg', size: 10, modifiedAt: 2000}]) :
        listAnswer('replays', REPLAYS),
    ...overrides,
  });
  await openTab(page);
  return page;
}

function key(page, name) {
  page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', {key: name, bubbles: true}));
  return page.flush();
}

test('the viewer steps through the screenshots only, wrapping, by buttons and keys', async () => {
  const page = await viewerPage({
    get_media_image: (args) =>
        args.filename === 'old.png' ? {ok: false} : {ok: true, dataUrl: IMAGE},
  });
  cards(page)[0].querySelector('.media-tile-preview').click();
  await page.flush();
  assert.equal(page.shown('mediaViewer'), true);
  const where = () => page.$('mediaViewerName').textContent + ' ' +
      page.$('mediaViewerMeta').textContent.split(' · ').at(-1);
  assert.equal(where(), 'new.png 1/3');
  assert.equal(page.$('mediaViewerImage').getAttribute('src'), IMAGE);
  assert.equal(page.shown('mediaViewerLoading'), false);
  await key(page, 'ArrowLeft');
  assert.equal(where(), 'old.png 3/3');
  assert.equal(page.$('mediaViewerLoading').textContent, 'Не удалось открыть изображение');
  assert.equal(page.shown('mediaViewerImage'), false);
  await page.click('mediaViewerNext');
  assert.equal(where(), 'new.png 1/3');
  await key(page, 'ArrowRight');
  assert.equal(where(), 'mid.jpg 2/3');
  await page.click('mediaViewerPrev');
  assert.equal(where(), 'new.png 1/3');
  assert.deepEqual(
      page.shell.callsOf('get_media_image').at(-1).args,
      {profileId: 'adventure', filename: 'new.png'});
  await key(page, 'Escape');
  assert.equal(page.shown('mediaViewer'), false);
  page.close();
});

test('an image answer for a file no longer shown is dropped', async () => {
  const page = await viewerPage({
    get_media_image: (args, ctx) => args.filename === 'new.png' ?
        later(500, {ok: true, dataUrl: 'data:image/jpeg;base64,OLD0'})(args, ctx) :
        {ok: true, dataUrl: IMAGE},
  });
  cards(page)[0].querySelector('.media-tile-preview').click();
  await page.flush();
  await page.click('mediaViewerNext');
  await page.clock.tick(1000);
  assert.equal(page.$('mediaViewerName').textContent, 'mid.jpg');
  assert.equal(page.$('mediaViewerImage').getAttribute('src'), IMAGE);
  page.close();
});

test('viewer actions: copy, community, folder, delete', async () => {
  let copy = () => ({ok: true});
  let publish = () => ({ok: true, post: {id: 7}});
  const page = await viewerPage({
    copy_media_image: () => copy(),
    publish_community_screenshot: () => publish(),
    open_media_folder: () => ({ok: false, error: 'Не удалось открыть папку: нет xdg-open'}),
    delete_media_file: () => ({ok: true, deleted: 'new.png'}),
  });
  cards(page)[0].querySelector('.media-tile-preview').click();
  await page.flush();
  const status = () => page.$('mediaViewerStatus').textContent;
  for (const [answer, line] of [
           [() => ({ok: true}), 'Скопировано в буфер обмена'],
           [
             () => ({ok: false, error: 'Не удалось скопировать: нет буфера'}),
            'Не удалось скопировать: нет буфера'
           ],
           [() => ({ok: false}), 'Не удалось скопировать'],
           [() => Promise.reject('сбой'), 'сбой']]) {
    copy = answer;
    await page.click('mediaViewerCopy');
    assert.equal(status(), line);
  }
  assert.deepEqual(
      page.shell.callsOf('copy_media_image').at(-1).args,
      {profileId: 'adventure', filename: 'new.png'});

  const caption = async (text) => {
    await page.click('mediaViewerCommunity');
    await key(page, 'ArrowRight');
    assert.equal(page.$('mediaViewerName').textContent, 'new.png', 'arrows move in the text field');
    assert.equal(
        page.$('mediaConfirmText').textContent,
        'Подпись к посту (без ссылок и IP). Можно оставить пустой:');
    assert.equal(page.document.activeElement, page.$('mediaConfirmInput'));
    page.$('mediaConfirmInput').value = text === null ? 'не отправится' : text;
    if (text === null) {
      await key(page, 'Escape');
    } else {
      await key(page, 'Enter');
    }
  };
  await caption(null);
  assert.equal(page.shell.callsOf('publish_community_screenshot').length, 0, 'cancel stops');
  await caption('Красиво');
  assert.equal(status(), 'Опубликовано в сообществе');
  assert.deepEqual(
      page.shell.callsOf('publish_community_screenshot').at(-1).args,
      {profileId: 'adventure', filename: 'new.png', caption: 'Красиво'});
  publish = () => ({ok: false, error: 'Нужен файл PNG или JPEG'});
  await caption('');
  assert.equal(status(), 'Нужен файл PNG или JPEG');
  assert.equal(page.shell.callsOf('publish_community_screenshot').at(-1).args.caption, '');
  publish = () => ({ok: false});
  await caption('x');
  assert.equal(status(), 'Не удалось опубликовать');
  // The plain question has no text field.
  page.window.VnMediaMode.confirm('', 'Точно?');
  assert.equal(page.shown('mediaConfirmInput'), false);
  await key(page, 'Escape');

  await page.click('mediaViewerFolder');
  assert.equal(status(), 'Не удалось открыть папку: нет xdg-open');
  assert.deepEqual(
      page.shell.callsOf('open_media_folder').at(-1).args,
      {kind: 'screenshots', profileId: 'adventure'});

  const lists = page.shell.callsOf('list_media_files').length;
  await page.click('mediaViewerDelete');
  await answerConfirm(page, false);
  assert.equal(page.shell.callsOf('delete_media_file').length, 0);
  await page.click('mediaViewerDelete');
  await answerConfirm(page, true);
  assert.deepEqual(
      page.shell.callsOf('delete_media_file')[0].args,
      {kind: 'screenshots', profileId: 'adventure', filename: 'new.png'});
  assert.equal(page.shown('mediaViewer'), false);
  assert.ok(page.shell.callsOf('list_media_files').length > lists, 'the list is reloaded');
  page.close();
});

test('a share link is uploaded once within its life, after one warning per page', async () => {
  const now = Date.now();
  let expiresAt = now + 24 * HOUR;
  const page = await viewerPage({
    share_media_screenshot: (args) =>
        ({ok: true, url: 'https://veldoran.net/media-share/' + args.filename, expiresAt}),
  });
  const clipboard = [];
  Object.defineProperty(
      page.window.navigator, 'clipboard',
      {value: {writeText: async (t) => clipboard.push(t)}, configurable: true});
  cards(page)[0].querySelector('.media-tile-preview').click();
  await page.flush();
  await page.click('mediaViewerLink');
  assert.equal(
      page.$('mediaConfirmText').textContent,
      'Скриншот будет загружен на сервер для отправки. Ссылка и файл автоматически ' +
          'удалятся через 24 часа. Продолжить?');
  await answerConfirm(page, false);
  assert.equal(page.shell.callsOf('share_media_screenshot').length, 0, 'declined: no upload');
  await page.click('mediaViewerLink');
  await answerConfirm(page, true);
  assert.match(
      page.$('mediaViewerStatus').textContent,
      /^Ссылка скопирована \(удалится через 2[34] ч\)$/);
  await page.click('mediaViewerLink');
  assert.equal(page.shown('mediaConfirm'), false, 'the warning is asked once');
  assert.equal(page.shell.callsOf('share_media_screenshot').length, 1, 'the link is reused');
  assert.deepEqual(
      clipboard,
      ['https://veldoran.net/media-share/new.png', 'https://veldoran.net/media-share/new.png']);

  // Another file, whose link is about to run out: a new upload each time.
  expiresAt = now + 30000;
  await page.click('mediaViewerNext');
  await page.click('mediaViewerLink');
  await page.click('mediaViewerLink');
  assert.equal(page.shell.callsOf('share_media_screenshot').length, 3);
  assert.equal(
      page.$('mediaViewerStatus').textContent, 'Ссылка скопирована (удалится через 1 мин)');

  // Without a clipboard the link is shown; refusals keep their text.
  Object.defineProperty(page.window.navigator, 'clipboard', {value: undefined, configurable: true});
  page.document.execCommand = () => false;
  expiresAt = now + 2 * HOUR;
  await page.click('mediaViewerNext');
  await page.click('mediaViewerLink');
  assert.equal(
      page.$('mediaViewerStatus').textContent, 'Ссылка: https://veldoran.net/media-share/old.png');
  // Back to the file whose link runs out: every refusal comes from a new upload.
  await page.click('mediaViewerNext');
  await page.click('mediaViewerNext');
  for (const [answer, line] of [
           [{ok: false, error: 'Требуется вход в аккаунт'}, 'Требуется вход в аккаунт'],
           [{ok: true, url: 5}, 'Не удалось загрузить снимок']]) {
    page.shell.handlers.share_media_screenshot = () => answer;
    await page.click('mediaViewerLink');
    assert.equal(page.$('mediaViewerStatus').textContent, line);
  }
  page.close();
});

test('sending to a friend: picker, marker body, empty list and failures', async () => {
  let friends = {friends: [{username: 'Alex'}, {username: 'Borya'}, {online: true}]};
  const page = await viewerPage({
    share_media_screenshot: () =>
        ({ok: true, url: 'https://veldoran.net/media-share/a.png', expiresAt: 1893456000000}),
    fetch_friends: () => friends,
    send_friend_message: () => ({ok: true}),
  });
  cards(page)[0].querySelector('.media-tile-preview').click();
  await page.flush();
  await page.click('mediaViewerFriend');
  await answerConfirm(page, true);
  const box = page.$('mediaViewerFriends');
  assert.equal(box.querySelector('.media-friends-title').textContent, 'Кому отправить:');
  const buttons = [...box.querySelectorAll('button')];
  assert.deepEqual(buttons.map((b) => b.textContent), ['Alex', 'Borya']);
  buttons[1].click();
  await page.flush();
  assert.equal(page.$('mediaViewerStatus').textContent, 'Отправлено: Borya');
  const sent = page.shell.callsOf('send_friend_message')[0].args.payload;
  assert.equal(sent.username, 'Borya');
  assert.equal(
      sent.body,
      '📷 Скриншот Veldoran\nСсылка активна 24 часа: https://veldoran.net/media-share/a.png' +
          '\n\u200B<!--vn-media:{"url":"https://veldoran.net/media-share/a.png",' +
          '"expiresAt":1893456000000}-->');
  assert.deepEqual(
      plain(page.window.VnMediaShare.parse(sent.body)),
      {url: 'https://veldoran.net/media-share/a.png', expiresAt: 1893456000000});

  for (const [answer, line] of [
           [() => ({friends: []}), 'Нет друзей в списке. Добавьте друга во вкладке «Друзья».'],
           [() => Promise.reject('Ошибка друзей (HTTP 500)'), 'Ошибка друзей (HTTP 500)'],
           [() => Promise.reject(''), 'Не удалось загрузить друзей']]) {
    page.shell.handlers.fetch_friends = answer;
    await page.click('mediaViewerFriend');
    assert.equal(box.textContent, line);
  }
  page.shell.handlers.fetch_friends = () => friends;
  page.shell.handlers.send_friend_message = () => Promise.reject('');
  await page.click('mediaViewerFriend');
  box.querySelector('button').click();
  await page.flush();
  assert.equal(page.$('mediaViewerStatus').textContent, 'Не удалось отправить');
  page.close();
});

test('the confirm dialog: texts, focus, Enter, Escape, backdrop', async () => {
  const page = await mediaPage();
  const mm = page.window.VnMediaMode;
  const cases = [
    [() => key(page, 'Enter'), true],
    [() => key(page, 'Escape'), false],
    [() => page.click('mediaConfirm'), false],
    [() => page.click('mediaConfirmOk'), true],
    [() => page.click('mediaConfirmCancel'), false],
  ];
  for (const [act, expected] of cases) {
    const answer = mm.confirm('', 'Точно?');
    assert.equal(page.$('mediaConfirmTitle').textContent, 'Подтвердите');
    assert.equal(page.$('mediaConfirmOk').textContent, 'Продолжить');
    assert.equal(page.document.activeElement, page.$('mediaConfirmOk'));
    await act();
    assert.equal(await answer, expected);
    assert.equal(page.shown('mediaConfirm'), false);
  }
  const first = mm.confirm('Открыть Minecraft для Replay?', 'x', 'Запустить');
  assert.equal(page.$('mediaConfirmTitle').textContent, 'Открыть Minecraft для Replay?');
  assert.equal(page.$('mediaConfirmOk').textContent, 'Запустить');
  const second = mm.confirm('', 'y');
  assert.equal(await first, false, 'a newer question cancels the open one');
  await key(page, 'Enter');
  assert.equal(await second, true);

  // Escape under an open question answers the question, not the viewer below it.
  page.evaluate('libraryFiles = [{name: "a.png", kind: "screenshots", size: 1, modifiedAt: 1}]');
  page.evaluate('openMediaViewer("a.png")');
  const third = mm.confirm('', 'z');
  await key(page, 'Escape');
  assert.equal(await third, false);
  assert.equal(page.shown('mediaViewer'), true);
  page.close();
});

test('a replay card opens Minecraft on the profile\'s server with the tools', async () => {
  const page = await viewerPage({
    set_media_mode_enabled: (args) => ({ok: true, mediaModeEnabled: args.enabled}),
    sync_media_tools_now: () => ({ok: false, error: 'Нет манифеста'}),
  });
  const replay = () => cards(page).find((c) => c.dataset.kind === 'replays');
  replay().querySelector('.media-tile-preview').click();
  await page.flush();
  assert.equal(page.$('mediaConfirmTitle').textContent, 'Открыть Minecraft для Replay?');
  assert.equal(
      page.$('mediaConfirmText').textContent,
      'Запустится Adventure с инструментами съёмки. В главном меню выберите Replay ' +
          'Viewer и откройте файл .mcpr — не заходите на сервер.');
  assert.equal(page.$('mediaConfirmOk').textContent, 'Запустить');
  await answerConfirm(page, true);
  // Shooting was off: it is turned on (the tools' failure does not stop the launch).
  assert.deepEqual(page.shell.callsOf('set_media_mode_enabled')[0].args, {enabled: true});
  assert.equal(page.evaluate('selectionId'), 'Adventure');
  assert.equal(page.$('serversView').classList.contains('on'), true);

  // With shooting on, the tools are checked first; a refusal stops there.
  page.shell.handlers.fetch_media_mode_status = () =>
      ({success: true, approved: true, mediaModeEnabled: true});
  await openTab(page);
  const syncs = page.shell.callsOf('sync_media_tools_now').length;
  replay().querySelector('.media-tile-preview').click();
  await page.flush();
  await answerConfirm(page, true);
  assert.equal(page.$('mediaLibraryError').textContent, 'Нет манифеста');
  assert.equal(page.$('mediaView').classList.contains('on'), true);
  assert.equal(page.shell.callsOf('sync_media_tools_now').length, syncs + 1);
  assert.equal(page.shell.callsOf('set_media_mode_enabled').length, 1);
  page.shell.handlers.sync_media_tools_now = () => Promise.reject('');
  replay().querySelector('.media-tile-preview').click();
  await page.flush();
  await answerConfirm(page, true);
  assert.equal(page.$('mediaLibraryError').textContent, 'Не удалось подготовить Replay');
  page.close();
});

// The servers as the network names them: Tessark's id is «Ванилла», the id its game's folder
// is named after.
const NETWORK = [
  {id: 'Ванилла', name: 'Tessark', mode: 'Anarchy', version: '1.21.8'},
  {id: 'RPG', name: 'MMORPG', mode: 'MMO', version: '1.20.1'},
  {id: 'Adventure', name: 'Adventure', mode: 'Приключения', version: '1.21.1'},
  {id: 'Techno-Magic', name: 'Techno-Magic', mode: 'Магия', version: '1.19.2'},
].map((s) => ({...s, statusKnown: true, online: true, players: 1, max: 20}));

function networkHandlers(overrides = {}) {
  const data = () =>
      ({servers: NETWORK.map((s) => ({...s})), status: [], apiUrl: 'https://veldoran.net'});
  return {
    cached_launcher_data: data,
    fetch_launcher_data: data,
    check_version_status: () => ({installed: true}),
    check_mmorpg_beta: () => ({enabled: false}),
    ...overrides,
  };
}

// Each server with its media profile.
const SERVER_PROFILES = [['Ванилла', 'grief'], ['RPG', 'rpg-mmorpg'], ['Adventure', 'adventure']];

test('opening Медиа with a server selected starts on that server\'s media profile', async () => {
  for (const [serverId, profile] of SERVER_PROFILES) {
    const page =
        await mediaPage(networkHandlers(), {mediaProfile: '', selectionId: serverId, serverId});
    assert.equal(page.evaluate('selectionId'), serverId);
    await openTab(page);
    assert.equal(page.$('mediaProfileSelect').value, profile, serverId);
    assert.deepEqual(
        page.shell.callsOf('list_media_files').map((c) => c.args.profileId), [profile, profile],
        serverId);
    assert.equal(page.shell.callsOf('get_media_tools_state').at(-1).args.profileId, profile);
    page.close();
  }
});

test('the replay launch plays the server of the replay\'s profile', async () => {
  for (const [serverId, profile] of SERVER_PROFILES) {
    const page = await mediaPage(
        networkHandlers({
          fetch_media_mode_status: () => ({success: true, approved: true, mediaModeEnabled: true}),
          sync_media_tools_now: () => ({ok: true, report: {}}),
        }),
        {username: 'Steve', mediaProfile: profile, selectionId: 'Techno-Magic'});
    await openTab(page);
    cards(page)
        .find((c) => c.dataset.kind === 'replays')
        .querySelector('.media-tile-preview')
        .click();
    await page.flush();
    await answerConfirm(page, true);
    await page.clock.tick(50);
    assert.equal(page.shell.callsOf('sync_media_tools_now').at(-1).args.profileId, profile);
    assert.equal(page.evaluate('selectionId'), serverId, profile);
    const launches = page.shell.callsOf('launch_game');
    assert.equal(launches.length, 1, profile);
    assert.equal(launches[0].args.opts.server.id, serverId, profile);
    const choice =
        page.shell.callsOf('save_settings').filter((c) => 'selectionId' in c.args.data).at(-1);
    assert.deepEqual(choice.args.data, {selectionId: serverId, serverId}, profile);
    page.close();
  }
});

test('the settings screen\'s media tools are those of the selected server\'s profile', async () => {
  for (const [serverId, profile] of SERVER_PROFILES) {
    const page = await mediaPage(
        networkHandlers({
          fetch_media_mode_status: () => ({success: true, approved: true, mediaModeEnabled: true}),
          get_mc_root: () => '/games',
          sync_media_tools_now: () => ({ok: true, report: {warnings: []}}),
        }),
        {mediaModeEnabled: true, selectionId: serverId, serverId});
    await page.click('btnSettings');
    await page.clock.tick(20);
    assert.equal(page.shown('mediaModeBlock'), true);
    assert.deepEqual(
        page.shell.callsOf('get_media_tools_state').at(-1).args, {profileId: profile}, serverId);
    await page.click('mediaToolsSyncBtn');
    assert.deepEqual(
        page.shell.callsOf('sync_media_tools_now').at(-1).args, {profileId: profile}, serverId);
    page.close();
  }
});

test('VnMediaShare reads, strips and dates the screenshot marker', async () => {
  const page = await loadPage();
  const share = page.window.VnMediaShare;
  const body = '📷 Скриншот Veldoran\nСсылка активна 24 часа: https://veldoran.net/m/a.png\n' +
      '\u200B<!--vn-media:{"url":"https://veldoran.net/m/a.png","expiresAt":5}-->';
  const parses = [
    [body, {url: 'https://veldoran.net/m/a.png', expiresAt: 5}],
    ['x <!--vn-media:{"url":"u","expiresAt":"soon"}--> y', {url: 'u', expiresAt: 0}],
    ['<!--vn-media:{"url":5,"expiresAt":1}-->', null],
    ['<!--vn-media:{"url":"u"-->', null],
    ['<!--vn-media:[1]-->', null],
    ['просто текст', null],
    [null, null],
  ];
  for (const [text, expected] of parses) {
    assert.deepEqual(plain(share.parse(text)), expected, String(text));
  }
  const strips = [
    [body, ''],
    ['Смотри!\n\n' + body + '\n\n\nКруто\u2060\uFEFF', 'Смотри!\nКруто'],
    ['  обычный  ', 'обычный'],
  ];
  for (const [text, expected] of strips) assert.equal(share.strip(text), expected);
  assert.equal(share.preview(), '📷 Скриншот');
  const labels = [
    [0, 'срок истёк'], [-5, 'срок истёк'], [NaN, 'срок истёк'], [1000, 'удалится через 1 мин'],
    [59 * 60000, 'удалится через 59 мин'], [HOUR, 'удалится через 1 ч'],
    [23.9 * HOUR, 'удалится через 23 ч']
  ];
  for (const [left, text] of labels) assert.equal(share.expiryLabel(1e12 + left, 1e12), text);
  assert.equal(
      page.evaluate('formatShareExpiry(Date.now() + 2.5 * 3600000)'), 'удалится через 2 ч');
  page.close();
});

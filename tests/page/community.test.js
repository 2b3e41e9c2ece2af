'use strict';
// The community tab: site addresses and times, the feed and its quick refreshes, likes,
// threads, reports and comments, the image viewer, and the post dialog with its three sources.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later} = require('./lib/backends');

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

function post(id, extra = {}) {
  return {
    id,
    username: 'Player' + id,
    caption: 'Закат ' + id,
    imageUrl: '/uploads/' + id + '.png',
    likes: 3,
    comments: 2,
    likedByMe: false,
    createdAt: Date.now() - 5 * 60 * 1000,
    ...extra,
  };
}

async function communityPage(overrides = {}, settings = {}) {
  const page = await loadPage({
    handlers: signedIn({
      fetch_community_feed: () => ({ok: true, items: [post(1), post(2)], nextCursor: null}),
      ...overrides,
    }),
    settings: {username: 'Steve', ...settings},
  });
  await page.clock.tick(10);
  return page;
}

async function openTab(page) {
  await page.click('tabCommunity');
  await page.clock.tick(10);
}

function cards(page) { return [...page.$('communityFeed').querySelectorAll('.community-post')]; }

function card(page, id) {
  return page.$('communityFeed').querySelector(`.community-post[data-post-id="${id}"]`);
}

async function press(page, node) {
  node.click();
  await page.clock.tick(10);
}

function countOf(button) { return button.querySelector('.community-action-count').textContent; }

test(
    'site addresses resolve against the API base; a missing avatar uses the skin head',
    async () => {
      const page = await communityPage({}, {apiUrl: 'https://veldoran.net/'});
      const abs = page.evaluate('communityAbsoluteUrl');
      const cases = [
        ['/uploads/a.png', 'https://veldoran.net/uploads/a.png'],
        ['uploads/a.png', 'https://veldoran.net/uploads/a.png'],
        ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
        ['HTTP://cdn.example/a.png', 'HTTP://cdn.example/a.png'],
        [PNG, PNG],
        ['  /x.png ', 'https://veldoran.net/x.png'],
        ['', ''],
        [null, ''],
      ];
      for (const [raw, want] of cases) assert.equal(abs(raw), want, String(raw));

      const avatar = page.evaluate('communityAvatarUrl');
      assert.equal(avatar({username: 'Ann Lee'}), 'https://mc-heads.net/avatar/Ann%20Lee/40');
      assert.equal(avatar({}), 'https://mc-heads.net/avatar/Steve/40');
      assert.equal(avatar({avatarUrl: '/a/1.png'}), 'https://veldoran.net/a/1.png');

      // Drawn: the image falls back to the thumbnail, the avatar to the skin head.
      page.shell.handlers.fetch_community_feed = () => ({
        ok: true,
        items: [post(7, {imageUrl: undefined, thumbUrl: 'thumbs/7.jpg', username: ''})],
      });
      await openTab(page);
      const shown = card(page, 7);
      assert.equal(
          shown.querySelector('.community-post-image img').getAttribute('src'),
          'https://veldoran.net/thumbs/7.jpg');
      assert.equal(
          shown.querySelector('.community-avatar img').getAttribute('src'),
          'https://mc-heads.net/avatar/Steve/40');
      assert.equal(shown.querySelector('.community-post-name').textContent, 'Игрок');
      page.close();
    });

test('relative times of posts and comments', async () => {
  const page = await communityPage();
  const rel = page.evaluate('communityRelativeTime');
  const now = Date.UTC(2026, 0, 20, 12);
  const cases = [
    [0, ''],
    [undefined, ''],
    [now - 59 * 1000, 'только что'],
    [now + 5000, 'только что'],
    [now - 60 * 1000, '1 мин назад'],
    [now - (59 * 60 + 59) * 1000, '59 мин назад'],
    [now - 3600 * 1000, '1 ч назад'],
    [now - (23 * 3600 + 3599) * 1000, '23 ч назад'],
    [now - 86400 * 1000, '1 дн назад'],
    [now - (7 * 86400 - 1) * 1000, '6 дн назад'],
    [Date.UTC(2026, 0, 5, 12), '05.01.2026'],
  ];
  for (const [at, want] of cases) assert.equal(rel(at, now), want, String(at));
  page.close();
});

test('the feed: statistics wording, the empty feed and failures', async () => {
  const page = await communityPage();
  const stats = page.evaluate('communityStatsText');
  for (const [n, want] of [
           [0, 'Пока нет постов'], [1, '1 пост в ленте'], [2, '2 постов в ленте'],
           [21, '21 постов в ленте']]) {
    assert.equal(stats(n), want);
  }

  await openTab(page);
  assert.equal(cards(page).length, 2);
  assert.equal(page.$('communityStats').textContent, '2 постов в ленте');
  assert.deepEqual(page.shell.callsOf('fetch_community_feed').map((c) => c.args), [{cursor: null}]);

  page.shell.handlers.fetch_community_feed = () => ({ok: true, items: []});
  await page.click('communityRefreshBtn');
  assert.equal(page.$('communityStats').textContent, 'Пока нет постов');
  assert.match(page.$('communityFeed').textContent, /^Лента пока пуста/);
  assert.match(
      page.$('communityFeed').textContent,
      /Нажмите «Создать пост» — выберите скриншот из игры или картинку с компьютера\./);

  const failures = [
    [() => ({ok: false, error: 'Сайт спит'}), 'Сайт спит'],
    [() => ({ok: false}), 'Не удалось загрузить ленту'],
    [() => Promise.reject('timed out'), 'timed out'],
  ];
  for (const [handler, want] of failures) {
    page.shell.handlers.fetch_community_feed = handler;
    await page.click('communityRefreshBtn');
    assert.ok(page.shown('communityError'));
    assert.equal(page.$('communityError').textContent, want);
    assert.equal(page.$('communityFeed').textContent, 'ОшибкаПроверьте сеть и нажмите обновить.');
  }
  // A good answer clears the error line.
  page.shell.handlers.fetch_community_feed = () => ({ok: true, items: [post(3)]});
  await page.click('communityRefreshBtn');
  assert.equal(page.shown('communityError'), false);
  assert.equal(page.$('communityStats').textContent, '1 пост в ленте');
  page.close();
});

test('two quick refreshes: only the second answer is drawn', async () => {
  let n = 0;
  const page = await communityPage({
    fetch_community_feed: (args, ctx) => {
      n += 1;
      return n === 1 ? later(300, {ok: true, items: [post(1)]})(args, ctx) :
                       later(20, {ok: true, items: [post(2), post(3)]})(args, ctx);
    },
  });
  page.window.VnCommunity.refresh();
  page.window.VnCommunity.refresh();
  await page.clock.tick(30);
  assert.deepEqual(cards(page).map((c) => c.dataset.postId), ['2', '3']);
  await page.clock.tick(400);
  assert.deepEqual(cards(page).map((c) => c.dataset.postId), ['2', '3']);
  assert.equal(page.$('communityStats').textContent, '2 постов в ленте');
  page.close();
});

test('texts from the site are shown as text and unsafe addresses are not loaded', async () => {
  const page = await communityPage({
    fetch_community_feed: () => ({
      ok: true,
      items: [post(5, {
        username: '<b>Boss</b>',
        caption: '<img src=x onerror="window.hacked=1">',
        imageUrl: 'data:text/html;base64,PHNjcmlwdD4=',
        avatarUrl: 'javascript:alert(2)',
      })],
    }),
    fetch_community_post: () => ({
      ok: true,
      post: {id: 5},
      comments: [{username: '<i>x</i>', body: '<script>window.hacked=2</script>', createdAt: 1}],
    }),
  });
  await openTab(page);
  const shown = card(page, 5);
  assert.equal(shown.querySelector('.community-post-name').textContent, '<b>Boss</b>');
  assert.equal(
      shown.querySelector('.community-post-caption').textContent,
      '<img src=x onerror="window.hacked=1">');
  assert.equal(shown.querySelector('b'), null);
  // Not a scheme of its own: a path on the site.
  assert.equal(
      shown.querySelector('.community-avatar img').getAttribute('src'),
      'https://veldoran.net/javascript:alert(2)');
  assert.equal(shown.querySelector('.community-post-image img').hasAttribute('src'), false);
  await press(page, shown.querySelector('[data-action="comments"]'));
  assert.equal(
      shown.querySelector('.community-comment-body').textContent,
      '<script>window.hacked=2</script>');
  assert.equal(shown.querySelectorAll('script, i').length, 0);
  assert.equal(page.window.hacked, undefined);
  page.close();
});

test('likes: the answer\'s counts when given, else one more or less; failures', async () => {
  const answers = [
    {ok: true, likes: 10, likedByMe: true},
    {ok: true},
    {ok: true},
    {ok: false, error: 'Требуется вход в аккаунт'},
    {ok: false},
  ];
  const page = await communityPage({set_community_like: () => answers.shift()});
  await openTab(page);
  const like = () => card(page, 1).querySelector('.community-like');

  await press(page, like());
  assert.equal(countOf(like()), '10');
  assert.match(like().textContent, /^♥Нравится/);
  assert.ok(like().classList.contains('on'));

  await press(page, like());
  assert.equal(countOf(like()), '9');
  assert.match(like().textContent, /^♡Лайк/);

  await press(page, like());
  assert.equal(countOf(like()), '10');
  assert.deepEqual(page.shell.callsOf('set_community_like').map((c) => c.args), [
    {postId: 1, liked: true},
    {postId: 1, liked: false},
    {postId: 1, liked: true},
  ]);

  await press(page, like());
  assert.equal(page.$('communityError').textContent, 'Требуется вход в аккаунт');
  assert.equal(countOf(like()), '10');
  assert.equal(like().disabled, false);
  await press(page, like());
  assert.equal(page.$('communityError').textContent, 'Не удалось');

  page.shell.handlers.set_community_like = () => Promise.reject('Сеть недоступна: x');
  await press(page, like());
  assert.equal(page.$('communityError').textContent, 'Сеть недоступна: x');
  assert.equal(like().disabled, false);
  page.close();
});

test('threads: one open at a time, counts from the answer or the comments listed', async () => {
  const page = await communityPage({
    fetch_community_post: ({postId}) => {
      if (postId === 1) {
        return {
          ok: true,
          post: {id: 1, likes: 8, likedByMe: true},
          comments: [
            {username: 'Alex', body: 'Красиво', createdAt: Date.now() - 120000},
            {body: 'Да', createdAt: 0},
            {username: 'Vika', body: 'Ого'},
          ],
        };
      }
      return {ok: true, post: {id: 2, comments: 0}, comments: []};
    },
  });
  await openTab(page);
  const first = card(page, 1);
  const second = card(page, 2);
  const thread = (c) => c.querySelector('.community-thread');

  await press(page, first.querySelector('[data-action="comments"]'));
  assert.equal(thread(first).style.display, '');
  assert.equal(countOf(first.querySelector('.community-comments')), '3');
  assert.equal(countOf(first.querySelector('.community-like')), '8');
  assert.ok(first.querySelector('.community-like').classList.contains('on'));
  const rows = [...first.querySelectorAll('.community-comment')].map(
      (r) =>
          [r.querySelector('.community-comment-name').textContent,
           r.querySelector('.community-comment-time').textContent,
           r.querySelector('.community-comment-body').textContent]);
  assert.deepEqual(rows, [
    ['Alex', '2 мин назад', 'Красиво'],
    ['Игрок', '', 'Да'],
    ['Vika', '', 'Ого'],
  ]);

  await press(page, second.querySelector('[data-action="comments"]'));
  assert.equal(thread(first).style.display, 'none');
  assert.equal(thread(second).style.display, '');
  assert.equal(second.querySelector('.community-thread-list').textContent, 'Комментариев пока нет');
  assert.equal(countOf(second.querySelector('.community-comments')), '0');

  await press(page, second.querySelector('[data-action="comments"]'));
  assert.equal(thread(second).style.display, 'none');

  for (const [handler, want] of [
           [() => ({ok: false, error: 'Пост удалён'}), 'Пост удалён'],
           [() => ({ok: false}), 'Не удалось загрузить'],
           [() => Promise.reject('timed out'), 'timed out'],
  ]) {
    page.shell.handlers.fetch_community_post = handler;
    await press(page, first.querySelector('[data-action="comments"]'));
    assert.equal(first.querySelector('.community-thread-list').textContent, want);
    await press(page, first.querySelector('[data-action="comments"]'));
  }
  page.close();
});

test('reports: the prompt\'s answer trimmed and lower-cased, cancel sends nothing', async () => {
  const answers = [{ok: true}, {ok: false, error: 'Уже отправлено (HTTP 409)'}, {ok: false}];
  const page = await communityPage({report_community_post: () => answers.shift()});
  const prompts = [];
  const alerts = [];
  let reply = ' NSFW ';
  page.window.prompt = (text, value) => {
    prompts.push([text, value]);
    return reply;
  };
  page.window.alert = (text) => alerts.push(text);
  await openTab(page);
  const report = () => card(page, 2).querySelector('[data-action="report"]');

  await press(page, report());
  assert.deepEqual(
      prompts, [['Причина жалобы: spam / nsfw / hate / impersonation / other', 'other']]);
  assert.deepEqual(
      page.shell.callsOf('report_community_post').map((c) => c.args),
      [{postId: 2, reason: 'nsfw', note: ''}]);
  assert.deepEqual(alerts, ['Жалоба отправлена']);

  reply = null;
  await press(page, report());
  assert.equal(page.shell.callsOf('report_community_post').length, 1);

  reply = 'spam';
  await press(page, report());
  assert.equal(page.$('communityError').textContent, 'Уже отправлено (HTTP 409)');
  await press(page, report());
  assert.equal(page.$('communityError').textContent, 'Не удалось отправить жалобу');
  assert.equal(report().disabled, false);
  assert.deepEqual(alerts, ['Жалоба отправлена']);
  page.close();
});

test('comments: empty bodies stay, a sent one is appended and counted', async () => {
  const answers = [
    {ok: true, comment: {username: 'Steve', body: 'Круто!', createdAt: Date.now()}},
    {ok: false, error: 'Ссылки запрещены (HTTP 400)'},
    {ok: false},
  ];
  const page = await communityPage({
    fetch_community_post: () => ({ok: true, post: {id: 1, comments: 0}, comments: []}),
    add_community_comment: () => answers.shift(),
  });
  await openTab(page);
  const shown = card(page, 1);
  await press(page, shown.querySelector('[data-action="comments"]'));
  const input = shown.querySelector('.community-comment-input');
  const send = shown.querySelector('.community-comment-send');
  const status = shown.querySelector('.community-comment-status');
  assert.equal(input.maxLength, 500);
  assert.equal(input.placeholder, 'Комментарий (без ссылок и IP)');

  input.value = '   ';
  await press(page, send);
  assert.equal(page.shell.callsOf('add_community_comment').length, 0);

  input.value = '  Круто!  ';
  await press(page, send);
  assert.deepEqual(
      page.shell.callsOf('add_community_comment').map((c) => c.args),
      [{postId: 1, body: 'Круто!'}]);
  assert.equal(input.value, '');
  assert.equal(status.textContent, 'Отправлено');
  assert.equal(countOf(shown.querySelector('.community-comments')), '1');
  assert.equal(shown.querySelector('.community-thread-note'), null);
  assert.equal(shown.querySelector('.community-comment-body').textContent, 'Круто!');
  assert.equal(shown.querySelector('.community-comment-time').textContent, 'только что');

  for (const want of ['Ссылки запрещены (HTTP 400)', 'Не удалось отправить']) {
    input.value = 'ещё';
    await press(page, send);
    assert.equal(status.textContent, want);
    assert.ok(status.classList.contains('error'));
    assert.equal(send.disabled, false);
    assert.equal(input.value, 'ещё');
  }
  assert.equal(countOf(shown.querySelector('.community-comments')), '1');
  page.close();
});

test(
    'the viewer shows the image with its author and caption; Escape and the backdrop close it',
    async () => {
      const page = await communityPage({
        fetch_community_feed: () => ({
          ok: true,
          items: [
            post(1, {imageUrl: PNG}), post(2, {caption: '  '}), post(3, {caption: '', username: ''})
          ],
        }),
      });
      await openTab(page);
      await press(page, card(page, 1).querySelector('.community-post-image'));
      assert.ok(page.shown('communityViewer'));
      assert.equal(page.$('communityViewerImg').getAttribute('src'), PNG);
      assert.equal(page.$('communityViewerImg').alt, 'Закат 1');
      assert.equal(page.$('communityViewerMeta').textContent, 'Player1Закат 1');
      page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', {key: 'Escape'}));
      assert.equal(page.shown('communityViewer'), false);

      await press(page, card(page, 2).querySelector('.community-post-image'));
      assert.equal(page.$('communityViewerImg').alt, 'Player2');
      assert.equal(page.$('communityViewerMeta').textContent, 'Player2');
      assert.equal(
          card(page, 2).querySelector('.community-post-caption').textContent, 'Без подписи');
      await press(page, page.$('communityViewerImg'));
      assert.ok(page.shown('communityViewer'));
      await press(page, page.$('communityViewer'));
      assert.equal(page.shown('communityViewer'), false);
      await press(page, card(page, 3).querySelector('.community-post-image'));
      assert.equal(page.$('communityViewerImg').alt, 'Пост');
      assert.equal(page.$('communityViewerMeta').textContent, 'Игрок');
      await press(page, page.$('communityViewerClose'));
      assert.equal(page.shown('communityViewer'), false);

      await page.click('communityOpenSiteBtn');
      assert.deepEqual(
          page.shell.callsOf('open_external').map((c) => c.args.url),
          ['https://veldoran.net/community']);
      page.close();
    });

// Screenshots of each profile; modifiedAt spreads the three profiles over one timeline.
function shotsOf(profile, count, offset) {
  return Array.from({length: count}, (_, i) => ({
                                       name: `${profile}-${i}.png`,
                                       size: 1000,
                                       modifiedAt: 1_000_000 + (i * 3 + offset) * 1000,
                                     }));
}

function galleryHandlers(lists) {
  return {
    list_media_files: ({profileId}) =>
        lists[profileId] ? lists[profileId] : {ok: false, error: 'Нет папки'},
    get_media_thumbnail: ({filename}) =>
        (filename.endsWith('-0.png') ? {ok: false, error: 'битый'} : {ok: true, dataUrl: PNG}),
  };
}

function galleryNames(page) {
  return [...page.$('communityShotGrid').querySelectorAll('.community-shot')].map(
      (c) => c.dataset.profile + '/' + c.dataset.file);
}

test('the dialog: screenshots of one profile, profile choice and the hidden library', async () => {
  // Techno has no screenshot profile of its own: the dialog starts on Tessark's.
  const page = await communityPage(
      galleryHandlers({
        grief: {ok: true, files: shotsOf('grief', 2, 0)},
        adventure: {ok: true, files: []},
      }),
      {selectionId: 'techno'});
  await page.click('communityCreateBtn');
  assert.ok(page.shown('communityCompose'));
  const select = page.$('communityShotProfile');
  assert.deepEqual(
      [...select.options].map((o) => [o.value, o.textContent]),
      [['grief', 'Tessark'], ['adventure', 'Adventure'], ['rpg-mmorpg', 'MMORPG']]);
  assert.equal(select.value, 'grief');
  assert.deepEqual(galleryNames(page), ['grief/grief-0.png', 'grief/grief-1.png']);
  const thumbs = [...page.$('communityShotGrid').querySelectorAll('.community-shot-thumb')];
  assert.equal(thumbs[0].textContent, 'F2');
  assert.equal(thumbs[1].querySelector('img').getAttribute('src'), PNG);

  // Not approved for media mode: the library tab stays hidden and ignores clicks.
  const library = page.$('communitySourceTabs').querySelector('[data-community-source="library"]');
  assert.equal(library.style.display, 'none');
  const lists = page.shell.callsOf('list_media_files').length;
  await press(page, library);
  assert.equal(page.shell.callsOf('list_media_files').length, lists);
  assert.ok(page.shown('communityShotProfileRow'));

  select.value = 'adventure';
  select.dispatchEvent(new page.window.Event('change'));
  await page.clock.tick(10);
  assert.equal(
      page.$('communityShotGrid').textContent,
      '◇Нет скриншотовВ игре нажмите F2 или выберите «С компьютера».');
  select.value = 'rpg-mmorpg';
  select.dispatchEvent(new page.window.Event('change'));
  await page.clock.tick(10);
  assert.equal(page.$('communityShotGrid').textContent, 'Нет папки');

  // The file source: no gallery, no profile row; the picked-file note.
  await press(page, page.$('communitySourceTabs').querySelector('[data-community-source="file"]'));
  assert.equal(page.shown('communityShotsPane'), false);
  assert.equal(page.shown('communityShotProfileRow'), false);
  assert.ok(page.shown('communityFilePane'));
  await page.click('communityPickFileBtn');
  assert.equal(
      page.$('communityComposeStatus').textContent, 'Файл выберете при нажатии «Опубликовать»');
  assert.equal(page.$('communityComposePreview').textContent, 'Файл с компьютера');

  // Closing and opening again starts over on the kept profile.
  await page.click('communityComposeCancel');
  assert.equal(page.shown('communityCompose'), false);
  await page.click('communityCreateBtn');
  assert.equal(select.value, 'rpg-mmorpg');
  assert.ok(page.shown('communityShotsPane'));
  assert.equal(page.$('communityComposeStatus').textContent, '');
  page.close();
});

test('the dialog starts on the screenshots of the selected server\'s profile', async () => {
  // Tessark's server id is «Ванилла».
  const network = [['Ванилла', 'grief'], ['RPG', 'rpg-mmorpg'], ['Adventure', 'adventure']];
  const data = () => ({
    servers: network.map(([id]) => ({id, name: id, statusKnown: true, online: true})),
    status: [],
    apiUrl: 'https://veldoran.net',
  });
  for (const [serverId, profile] of network) {
    const page = await communityPage(
        {cached_launcher_data: data, fetch_launcher_data: data, ...galleryHandlers({})},
        {selectionId: serverId, serverId});
    await page.click('communityCreateBtn');
    assert.equal(page.$('communityShotProfile').value, profile, serverId);
    assert.equal(page.shell.callsOf('list_media_files').at(-1).args.profileId, profile, serverId);
    page.close();
  }
});

test('the library: the 48 newest screenshots across the three profiles', async () => {
  const page = await communityPage(galleryHandlers({
    grief: {ok: true, files: shotsOf('grief', 20, 0)},
    adventure: {ok: true, files: shotsOf('adventure', 20, 1)},
    'rpg-mmorpg': {ok: true, files: shotsOf('rpg-mmorpg', 20, 2)},
  }));
  page.window.VnMediaMode.isApproved = () => true;
  page.window.VnMediaMode.currentProfileId = () => 'adventure';
  await page.click('communityCreateBtn');
  assert.equal(page.$('communityShotProfile').value, 'adventure');
  const library = page.$('communitySourceTabs').querySelector('[data-community-source="library"]');
  assert.equal(library.style.display, '');

  page.shell.calls.length = 0;
  await press(page, library);
  assert.equal(page.shown('communityShotProfileRow'), false);
  const names = galleryNames(page);
  assert.equal(names.length, 48);
  // Newest first: i = 19 of rpg-mmorpg, adventure, grief, then i = 18 …
  assert.deepEqual(names.slice(0, 4), [
    'rpg-mmorpg/rpg-mmorpg-19.png', 'adventure/adventure-19.png', 'grief/grief-19.png',
    'rpg-mmorpg/rpg-mmorpg-18.png'
  ]);
  assert.equal(names[47], 'grief/grief-4.png');
  assert.deepEqual(
      page.shell.callsOf('list_media_files').map((c) => c.args.profileId),
      ['grief', 'adventure', 'rpg-mmorpg']);
  // Thumbnails follow the gallery, asked for profile by profile.
  const asked = page.shell.callsOf('get_media_thumbnail').map((c) => c.args.profileId);
  assert.equal(asked.length, 48);
  assert.deepEqual([...new Set(asked)], ['rpg-mmorpg', 'adventure', 'grief']);

  // A profile whose list fails is left out.
  page.shell.handlers.list_media_files = ({profileId}) =>
      (profileId === 'grief' ? {ok: true, files: shotsOf('grief', 2, 0)} : {ok: false});
  await press(page, page.$('communitySourceTabs').querySelector('[data-community-source="file"]'));
  await press(page, library);
  assert.deepEqual(galleryNames(page), ['grief/grief-1.png', 'grief/grief-0.png']);
  page.close();
});

test('a gallery answer for an older request is dropped', async () => {
  const page = await communityPage({
    list_media_files: ({profileId}, ctx) =>
        (profileId === 'grief' ?
             later(300, {ok: true, files: shotsOf('grief', 1, 0)})({profileId}, ctx) :
             {ok: true, files: shotsOf('adventure', 1, 0)}),
    get_media_thumbnail: () => ({ok: false}),
  });
  await page.click('communityCreateBtn');
  const select = page.$('communityShotProfile');
  select.value = 'adventure';
  select.dispatchEvent(new page.window.Event('change'));
  await page.clock.tick(400);
  assert.deepEqual(galleryNames(page), ['adventure/adventure-0.png']);
  page.close();
});

test(
    'publishing: a chosen screenshot, a caption of spaces, failures and the file dialog',
    async () => {
      const published = [
        {ok: false, error: 'Файл больше 12 МБ — уменьшите изображение'},
        {ok: false},
        {ok: true, post: {id: 9}},
      ];
      const picked = [
        {ok: false, cancelled: true},
        {ok: false, error: 'Нужен файл PNG или JPEG'},
        {ok: true, post: {id: 10}},
      ];
      const page = await communityPage(
          {
            ...galleryHandlers({grief: {ok: true, files: shotsOf('grief', 2, 0)}}),
            publish_community_screenshot: () => published.shift(),
            publish_community_picked_image: () => picked.shift(),
          },
          {selectionId: 'techno'});
      await openTab(page);
      await page.click('communityCreateBtn');
      const publish = page.$('communityComposePublish');
      const status = page.$('communityComposeStatus');
      assert.equal(page.$('communityCaption').maxLength, 280);

      await page.click('communityComposePublish');
      assert.equal(status.textContent, 'Выберите скриншот');
      assert.ok(status.classList.contains('error'));
      assert.equal(page.shell.callsOf('publish_community_screenshot').length, 0);

      await press(page, page.$('communityShotGrid').querySelectorAll('.community-shot')[1]);
      assert.equal(page.$('communityComposePreview').querySelector('img').getAttribute('src'), PNG);
      await press(page, page.$('communityShotGrid').querySelectorAll('.community-shot')[0]);
      assert.equal(page.$('communityComposePreview').textContent, 'grief-0.png');
      await page.type('communityCaption', '    ');
      for (const want of ['Файл больше 12 МБ — уменьшите изображение', 'Не удалось опубликовать']) {
        await page.click('communityComposePublish');
        assert.equal(status.textContent, want);
        assert.ok(status.classList.contains('error'));
        assert.equal(publish.disabled, false);
        assert.ok(page.shown('communityCompose'));
      }
      const feedLoads = page.shell.callsOf('fetch_community_feed').length;
      await page.click('communityComposePublish');
      assert.deepEqual(
          page.shell.callsOf('publish_community_screenshot').at(-1).args,
          {profileId: 'grief', filename: 'grief-0.png', caption: ''});
      assert.equal(page.shown('communityCompose'), false);
      assert.equal(page.shell.callsOf('fetch_community_feed').length, feedLoads + 1);
      assert.equal(publish.disabled, false);

      await page.click('communityCreateBtn');
      await press(
          page, page.$('communitySourceTabs').querySelector('[data-community-source="file"]'));
      await page.type('communityCaption', '  Мой дом  ');
      await page.click('communityComposePublish');
      assert.equal(status.textContent, 'Выбор отменён');
      assert.equal(status.classList.contains('error'), false);
      assert.equal(publish.disabled, false);
      await page.click('communityComposePublish');
      assert.equal(status.textContent, 'Нужен файл PNG или JPEG');
      await page.click('communityComposePublish');
      assert.deepEqual(
          page.shell.callsOf('publish_community_picked_image').map((c) => c.args),
          [{caption: 'Мой дом'}, {caption: 'Мой дом'}, {caption: 'Мой дом'}]);
      assert.equal(page.shown('communityCompose'), false);

      // A rejected call shows its text and gives the button back.
      page.shell.handlers.publish_community_picked_image = () => Promise.reject('boom');
      await page.click('communityCreateBtn');
      await press(
          page, page.$('communitySourceTabs').querySelector('[data-community-source="file"]'));
      await page.click('communityComposePublish');
      assert.equal(status.textContent, 'boom');
      assert.equal(publish.disabled, false);
      await press(page, page.$('communityCompose'));
      assert.equal(page.shown('communityCompose'), false);
      page.close();
    });

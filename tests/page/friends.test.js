'use strict';
// The friends tab and its conversation extras: sticker codes, invites, links, ticks, search,
// first-poll seeding, notifications and badges.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later} = require('./lib/backends');

async function mainScreen(overrides = {}) {
  const page = await loadPage({
    handlers: signedIn({
      fetch_friend_messages: () => ({conversations: [], unread: 0}),
      mark_friend_messages_delivered: () => ({ok: true}),
      notify_dm_desktop: () => null,
      sync_tray_badge: () => null,
      fetch_friend_thread: () => ({messages: []}),
      mark_friend_thread_read: () => ({ok: true}),
      send_friend_typing: () => ({ok: true}),
      ...overrides,
    }),
    settings: {username: 'Steve'},
  });
  await page.clock.tick(10);
  return page;
}

test('sticker codes and the built-in approved set', async () => {
  const page = await loadPage();
  const s = page.window.VnDmStickers;
  for (const [text, code] of [
           [':vn_gg:', true], [':VN_GG:', true], ['  :vn_happy_old: ', true], [':vn_gg: ну', false],
           [':vn_:', false], [':vn-gg:', false], ['vn_gg', false], [':vn_g g:', false]]) {
    assert.equal(s.isStickerCode(text), code, text);
  }
  // The site is unreachable from the tests: the built-in files answer.
  await s.load();
  for (const [code, approved] of [
           [':vn_afk:', false], [':vn_afk_old:', true], [':VN_GG:', true], [':vn_ban_old:', true],
           [':vn_hello_old:', false], [':vn_unknown:', false]]) {
    assert.equal(!!s.getByCode(code), approved, code);
  }
  assert.equal(s.getByCode(':vn_gg:').src, './assets/stickers/vn-sticker-gg.png');
  assert.equal(s.getByCode(':vn_afk_old:').src, './assets/stickers/legacy/vn-sticker-afk.png');
  page.close();
});

test('game invites: marker and sentence, aliases, titles and previews', async () => {
  const page = await loadPage();
  const g = page.window.VnGameInvite;
  const cases = [
    [
      '🎮 Steve приглашает тебя на сервер grief в «GRIEF · Classic»',
      {inviter: 'Steve', serverId: 'Ванилла', serverTitle: 'GRIEF · Classic', coop: false}
    ],
    [
      '🎮  Alex   ПРИГЛАШАЕТ вас «Adventure» (в коопе)',
      {inviter: 'Alex', serverId: 'Adventure', serverTitle: 'Adventure', coop: true}
    ],
    [
      'hi <!--vn-invite:{"serverId":"MMORPG","serverTitle":"RPG — beta"}-->',
      {inviter: '', serverId: 'RPG', serverTitle: 'RPG — beta', coop: true}
    ],
    [
      '<!--vn-invite:{"serverName":" techno ","coop":false}-->',
      {inviter: '', serverId: 'techno', serverTitle: '', coop: false}
    ],
    ['<!--vn-invite:{"serverId":""}-->', null],
    ['<!--vn-invite:{broken}-->', null],
    ['Steve приглашает тебя «x»', null],
    ['просто текст', null],
  ];
  for (const [text, want] of cases) {
    const got = g.parseGameInvite(text);
    assert.deepEqual(got ? {...got} : null, want, text);
  }
  for (const [title, main, sub] of [
           ['GRIEF · Classic', 'GRIEF', 'Classic'], ['A-B', 'A', 'B'], ['Solo', 'Solo', ''],
           ['', 'Сервер', ''], ['X — Y z', 'X', 'Y z']]) {
    assert.deepEqual({...g.splitInviteTitle(title)}, {main, sub}, title);
  }
  for (const [body, preview] of [
           ['<!--vn-invite:{"serverId":"RPG"}-->', '🎮 Приглашение в RPG'],
           ['a\u200B\n\n\n\nb <!--x-->', 'a\n\nb <!--x-->'],
           ['  привет  ', 'привет'],
  ]) {
    assert.equal(g.formatInvitePreview(body), preview, body);
  }
  page.close();
});

test('links: only http and https, trailing punctuation left outside', async () => {
  const page = await loadPage();
  const split = (t) => Array.from(page.window.VnDmLinks.splitLinks(t), (p) => ({...p}));
  const cases = [
    ['see (https://a.example/x).', [{text: 'see ('}, {url: 'https://a.example/x'}, {text: ').'}]],
    ['HTTP://A.example/?q=1!?', [{url: 'HTTP://A.example/?q=1'}, {text: '!?'}]],
    ['x <http://b.example>"', [{text: 'x <'}, {url: 'http://b.example'}, {text: '>"'}]],
    ['javascript:alert(1) ftp://c', [{text: 'javascript:alert(1) ftp://c'}]],
    ['https://.', [{text: 'https://.'}]],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(split(text), want, text);
  const links = page.window.VnDmLinks;
  for (const [url, media] of [
           ['https://veldoran.net/media-share/a/b.PNG', true],
           ['https://www.veldoran.net/media-share/x.webp', true],
           ['https://cdn.veldoran.net/media-share/x.png', false],
           ['https://veldoran.net.evil.example/media-share/x.png', false],
           ['https://veldoran.net/media-share/x.svg', false],
           ['https://veldoran.net/other/x.png', false]]) {
    assert.equal(links.isMediaShareLink(url), media, url);
  }
  for (const [url, ok] of [
           ['https://cdn.veldoran.net/a.png', true], ['https://veldoran.net/a', true],
           ['https://evilveldoran.net/a.png', false], ['javascript:1', false]]) {
    assert.equal(links.isMakerImageUrl(url), ok, url);
  }
  page.close();
});

test('ticks, status signature and presence style', async () => {
  const page = await loadPage();
  const s = page.window.VnDmStatus;
  for (const [m, want] of [
           [{mine: true, readAt: 5, deliveredAt: 4}, ['✓✓', 'read', 'Прочитано']],
           [{mine: true, deliveredAt: 4}, ['✓', 'delivered', 'Доставлено']],
           [{mine: true}, ['✓', 'sent', 'Отправлено']], [{mine: false, readAt: 5}, null]]) {
    const t = s.tickOf(m);
    assert.deepEqual(t ? [t.mark, t.state, t.label] : null, want, JSON.stringify(m));
  }
  assert.equal(
      s.statusSignature([
        {id: 1, mine: true, deliveredAt: 3}, {id: 2, mine: false}, {id: 4, mine: true, readAt: 9}
      ]),
      '1:3:0|4:0:9');
  for (const [p, style] of [
           [{inGame: true, online: true}, 'in-game'], [{inBackground: true}, 'online'],
           [{online: true}, 'online'], [{}, 'offline'], [null, 'offline']]) {
    assert.equal(s.presenceLabelClass(p), style, JSON.stringify(p));
  }
  assert.ok(!s.presenceLabelHtml({label: '<img src=x>'}).includes('<img'));
  page.close();
});

test('search waits 280 ms, checks the name and drops a stale answer', async () => {
  const page = await mainScreen({
    search_friends: (args) => args.query === 'ab' ?
        later(1000, {results: [{username: 'abOld', status: 'available'}]})(args, page) :
        {
          results: [
            {username: 'abc', status: 'pending'},
            {username: 'Abcd', status: 'incoming', requestId: 7}
          ]
        },
  });
  page.clock = page.clock;
  await page.click('tabFriends');
  const input = page.$('friendAddInput');
  await page.type('friendAddInput', 'ab');
  await page.clock.tick(279);
  assert.equal(page.shell.callsOf('search_friends').length, 0);
  await page.clock.tick(1);
  await page.type('friendAddInput', 'abc');
  await page.clock.tick(300);
  const items = () => [...page.document.querySelectorAll('.friend-search-item')];
  assert.deepEqual(items().map((i) => i.dataset.username), ['abc', 'Abcd']);
  await page.clock.tick(1000);  // the answer for "ab" arrives late
  assert.deepEqual(items().map((i) => i.dataset.username), ['abc', 'Abcd']);
  assert.deepEqual(
      items().map((i) => i.querySelector('.friend-search-action').textContent),
      ['Заявка отправлена', 'Принять']);
  assert.ok(items()[0].disabled && items()[0].classList.contains('active'));
  for (const [typed, text] of [['a', null], ['a-b', 'Только латиница, цифры и _']]) {
    const before = page.shell.callsOf('search_friends').length;
    input.value = typed;
    input.dispatchEvent(new page.window.Event('input'));
    await page.clock.tick(300);
    assert.equal(page.shell.callsOf('search_friends').length, before, typed);
    assert.equal(page.shown('friendSearchDropdown'), !!text, typed);
    if (text) assert.equal(page.$('friendSearchDropdown').textContent, text);
  }
  page.close();
});

function conv(username, unread, lastAt, lastMessage) {
  return {username, unread, lastAt, lastMessage};
}

test('the first poll seeds, later polls announce only new unread conversations', async () => {
  let answer = {
    unread: 5,
    conversations: [conv('Alex', 2, 100, 'a'), conv('Bob', 1, 200, 'b'), conv('Cat', 2, 300, 'c')]
  };
  const page = await mainScreen({fetch_friend_messages: () => answer});
  assert.equal(page.shell.callsOf('notify_dm_desktop').length, 0);
  answer = {
    unread: 6,
    conversations: [
      conv('Alex', 3, 150, 'новое  \n сообщение <!--vn-invite:{"serverId":"RPG"}-->'),
      conv('Bob', 1, 200, 'b'), conv('Cat', 2, 300, 'c'), conv('Dan', 0, 400, 'd')
    ]
  };
  await page.clock.tick(12000);
  const sent = page.shell.callsOf('notify_dm_desktop').map((c) => c.args.opts);
  assert.deepEqual(sent, [{username: 'Alex', preview: '🎮 Приглашение в RPG', lastAt: 150}]);
  await page.clock.tick(12000);
  assert.equal(page.shell.callsOf('notify_dm_desktop').length, 1);
  page.close();
});

test('badges: the tab counts messages and requests, the tray only messages', async () => {
  const page = await mainScreen({
    fetch_friend_messages: () => ({unread: 120, conversations: [conv('Alex', 150, 10, 'x')]}),
    fetch_friends: () => ({
      friends: [{username: 'Alex', online: true}, {username: 'Zed'}],
      incoming: [{id: 3, username: 'Ivan', createdAt: 1}]
    }),
  });
  assert.equal(page.$('friendsTabBadge').textContent, '99+');
  assert.ok(page.shown('friendsTabBadge') && page.shown('friendsTabDot'));
  const tray = page.shell.callsOf('sync_tray_badge');
  assert.deepEqual(tray[tray.length - 1].args.opts, {dmUnread: 120});
  await page.click('tabFriends');
  const row = page.document.querySelector('.friend-row[data-username="Alex"]:not(.friend-request)');
  assert.equal(row.querySelector('.friend-unread').textContent, '99+');
  assert.equal(page.document.querySelector('.friends-section').textContent, 'Входящие заявки (1)');
  // Opening the conversation takes its unread off the badge before the site confirms.
  row.querySelector('.btn-primary').click();
  assert.equal(page.evaluate('lastDmUnread'), 0);
  assert.equal(page.$('friendsTabBadge').textContent, '1');
  await page.clock.tick(100);
  page.close();
});

test('a failed request button shows the error and gives the button back', async () => {
  const friends = () => ({
    friends: [],
    incoming: [{requestId: 9, username: 'Ivan'}],
    outgoing: [{id: 4, username: 'Olga'}],
  });
  for (const [label, command, answer, id, error] of [
           [
             'Принять', 'friends_accept', () => ({ok: false, error: 'Заявка устарела'}), '9',
                                          'Заявка устарела'
           ],
           [
             'Принять', 'friends_accept', () => ({success: false}), '9', 'Не удалось принять заявку'
           ],
           [
             'Отклонить', 'friends_decline', () => Promise.reject('Сеть недоступна'), '9',
                                             'Сеть недоступна'
           ],
           [
             'Отменить', 'friends_decline', () => ({ok: false}), '4', 'Не удалось обработать заявку'
           ]]) {
    let release;
    const page = await mainScreen({
      fetch_friends: friends,
      [command]: () => new Promise((resolve) => (release = () => resolve(answer()))),
    });
    await page.click('tabFriends');
    const button = [...page.document.querySelectorAll('.friend-request button')].find(
        (b) => b.textContent === label);
    button.click();
    await page.flush();
    assert.ok(button.disabled, label);
    assert.match(button.textContent, /…$/, label);
    release();
    await page.flush();
    assert.deepEqual(page.shell.callsOf(command).map((c) => c.args.requestId), [id], label);
    assert.equal(page.$('friendsError').textContent, error, label);
    assert.equal(button.disabled, false, label);
    assert.equal(button.textContent, label);
    page.close();
  }
});

test('a conversation draws text, a sticker and an invite card, never markup', async () => {
  const page = await mainScreen({
    fetch_friends: () => ({friends: [{username: 'Alex', online: true}]}),
    fetch_friend_thread: () => ({
      peerOnline: {online: true, label: '<b>В сети</b>'},
      messages: [
        {
          id: 1,
          mine: false,
          body: '<img src=x onerror=alert(1)> https://a.example/p).',
          createdAt: 1
        },
        {id: 2, mine: true, body: ':vn_gg:', createdAt: 2, deliveredAt: 3},
        {id: 3, mine: false, body: '🎮 Alex приглашает тебя на сервер rpg в «RPG · Beta»'},
      ],
    }),
  });
  await page.click('tabFriends');
  page.evaluate('openFriendDmLauncher("Alex")');
  await page.clock.tick(10);
  const box = page.$('dmMessages');
  assert.equal(box.querySelectorAll('img[src="x"]').length, 0);
  assert.equal(box.querySelector('.dm-link').textContent, 'https://a.example/p');
  assert.ok(box.querySelector('.dm-text').textContent.endsWith(').'));
  assert.equal(box.querySelector('.dm-sticker-img').getAttribute('alt'), 'GG');
  assert.equal(box.querySelector('.dm-mine .dm-tick').textContent, '✓');
  assert.equal(box.querySelector('.invite-main').textContent, 'RPG');
  assert.equal(box.querySelector('.invite-sub').textContent, 'Beta');
  assert.equal(box.querySelector('.invite-play').textContent, 'Играть');
  assert.equal(page.$('dmPeerLine').textContent, '<b>В сети</b>');
  // A link opens only after the warning is confirmed.
  page.window.confirm = () => false;
  box.querySelector('.dm-link').click();
  await page.flush();
  assert.equal(page.shell.callsOf('open_external').length, 0);
  page.close();
});

test('the open conversation polls every 2 s, pauses while idle and sends typing', async () => {
  const page = await mainScreen({fetch_friends: () => ({friends: [{username: 'Alex'}]})});
  await page.click('tabFriends');
  page.evaluate('openFriendDmLauncher("Alex")');
  await page.clock.tick(10);
  const polls = () => page.shell.callsOf('fetch_friend_thread').length;
  const first = polls();
  await page.clock.tick(4000);
  assert.equal(polls(), first + 2);
  page.window.dispatchEvent(new page.window.Event('blur'));
  await page.clock.tick(10000);
  assert.equal(polls(), first + 2);
  page.window.dispatchEvent(new page.window.Event('focus'));
  await page.clock.tick(2000);
  assert.equal(polls(), first + 3);

  const typing = () => page.shell.callsOf('send_friend_typing').map((c) => c.args.payload.typing);
  await page.type('dmInput', 'пр');
  await page.type('dmInput', 'при');
  assert.deepEqual(typing(), [true]);
  await page.clock.tick(3500);
  assert.deepEqual(typing(), [true, false]);
  page.close();
});

test(
    'a new message in the focused open chat is not announced; with the window away it is',
    async () => {
      let answer = {unread: 0, conversations: [conv('Alex', 0, 1, 'a')]};
      const page = await mainScreen({
        fetch_friends: () => ({friends: [{username: 'Alex'}]}),
        fetch_friend_messages: () => answer,
      });
      let focused = true;
      page.document.hasFocus = () => focused;
      await page.click('tabFriends');
      page.evaluate('openFriendDmLauncher("Alex")');
      await page.clock.tick(10);
      answer = {unread: 1, conversations: [conv('Alex', 1, 2, 'b')]};
      await page.clock.tick(12000);
      assert.equal(page.shell.callsOf('notify_dm_desktop').length, 0);
      focused = false;
      answer = {unread: 2, conversations: [conv('Alex', 2, 3, 'c')]};
      page.evaluate('refreshFriendsAlerts()');
      await page.flush();
      assert.deepEqual(
          page.shell.callsOf('notify_dm_desktop').map((c) => c.args.opts.preview), ['c']);
      page.close();
    });

test('the play-with-a-friend guide lists the friends and answers the player\'s choice', async () => {
  for (const [friends, line, button, choice] of [
           [
             () => ({friends: [{username: 'Alex'}, {username: 'Borya'}]}),
           'Ваши друзья на veldoran.net:Alex, BoryaИщите их в Essential → Friends по этим никам.',
           'friendGuideOkBtn', true
           ],
           [
             () => ({friends: []}),
            'Друзей пока нет — добавьте на вкладке «Друзья» или на сайте в личном кабинете.',
            'friendGuideCancelBtn', false
           ],
           [
             () => Promise.reject('offline'),
            'Не удалось загрузить список — добавьте друзей на вкладке «Друзья».',
            'friendGuideOkBtn', true
           ]]) {
    const page = await mainScreen({fetch_friends: friends});
    const answer = page.evaluate('showFriendGuide()');
    await page.flush();
    assert.ok(page.shown('friendGuideOverlay'));
    assert.equal(page.$('friendGuideTitle').textContent, 'Игра с другом — Essential Mod');
    assert.equal(page.document.querySelector('.friend-guide-friends').textContent, line);
    assert.equal(page.document.querySelectorAll('.friend-guide-steps li').length, 5);
    await page.click(button);
    assert.equal(await answer, choice);
    assert.equal(page.shown('friendGuideOverlay'), false);
    page.close();
  }
});

test('last-seen lines and message times in local time', async () => {
  const page = await loadPage();
  const at = (y, mo, d, h, mi) => new page.window.Date(y, mo - 1, d, h, mi).getTime();
  const now = at(2026, 3, 10, 15, 30);
  for (const [value, line] of [
           [undefined, 'Не был в лаунчере'], [0, 'Не был в лаунчере'], [-5, 'Не был в лаунчере'],
           ['не дата', 'Не был в лаунчере'], [now - 59000, 'Заходил в лаунчер только что'],
           [now - 60000, 'Заходил в лаунчер 1 мин назад'],
           [now - 3599000, 'Заходил в лаунчер 59 мин назад'],
           [at(2026, 3, 10, 0, 5), 'Заходил в лаунчер сегодня в 00:05'],
           [at(2026, 3, 9, 23, 59), 'Заходил в лаунчер вчера в 23:59'],
           [at(2026, 1, 2, 7, 8), 'Заходил в лаунчер 02.01 в 07:08'],
           [at(2025, 12, 31, 9, 0), 'Заходил в лаунчер 31.12.2025 в 09:00'],
           [String(at(2026, 3, 10, 9, 1)), 'Заходил в лаунчер сегодня в 09:01']]) {
    assert.equal(page.window.formatLastSeen(value, now), line, String(value));
  }
  for (const [value, text] of [
           [null, ''], [at(2026, 3, 10, 8, 4), '08:04'], [at(2026, 3, 9, 8, 4), '09.03 08:04']]) {
    assert.equal(page.window.formatDmTimeLauncher(value, now), text, String(value));
  }
  // Presence wins over the site's label; the label alone names a launcher in the background.
  for (const [f, text] of [
           [{inGame: true, serverName: 'RPG', online: true}, 'Играет на RPG'],
           [{inGame: true}, 'Сейчас в игре'], [{online: true, label: 'x'}, 'Сейчас в сети'],
           [{inBackground: true, label: 'Свернул лаунчер'}, 'Свернул лаунчер'],
           [{inBackground: true}, 'Лаунчер запущен'], [
             {label: 'В сети', lastSeenAt: 0, launcherLastSeen: now - 120000},
             'Заходил в лаунчер 2 мин назад'
           ]]) {
    assert.equal(page.window.friendPresence(f, now).text, text, JSON.stringify(f));
  }
  page.close();
});

test('the list\'s empty and signed-out states', async () => {
  const signedOut = await loadPage();
  signedOut.evaluate('loadFriendsPanel()');
  await signedOut.flush();
  assert.equal(signedOut.$('friendsHint').textContent, 'Войдите в аккаунт veldoran.net');
  assert.equal(
      signedOut.$('friendsList').textContent,
      'Войдите в аккаунт veldoran.net, чтобы добавлять друзей.');
  signedOut.close();
  for (const [answer, text] of [
           [
             () => ({friends: [], incoming: []}),
           'Друзья (0)Список пока пустВведите ник сайта выше и нажмите «Добавить» — или найдите ' +
                 'друзей в личном кабинете veldoran.net.'
           ],
           [
             () => ({friends: [], outgoing: [{id: 1, username: 'Olga'}]}),
            'Отправленные заявки (1)OlgaОжидает ответаОтменитьДрузья (0)Друзей пока нет — ' +
                 'ответьте на заявки выше или добавьте ник.'
           ],
           [() => Promise.reject('Сервер недоступен'), 'Сервер недоступен'],
           [() => Promise.reject(''), 'Ошибка загрузки']]) {
    const page = await mainScreen({fetch_friends: answer});
    await page.click('tabFriends');
    assert.equal(page.$('friendsList').textContent, text);
    page.close();
  }
});

test('the sticker picker sends the chosen code; an empty set says so', async () => {
  const page = await mainScreen({
    fetch_friends: () => ({friends: [{username: 'Alex'}]}),
    send_friend_message: () => ({ok: true}),
  });
  await page.click('tabFriends');
  page.evaluate('openFriendDmLauncher("Alex")');
  await page.clock.tick(100);
  await page.click('dmStickerBtn');
  assert.ok(page.shown('dmStickerPanel'));
  const picks = [...page.document.querySelectorAll('.sticker-pick')];
  assert.equal(picks.length, 22);
  assert.equal(picks.some((p) => p.dataset.code === ':vn_afk:'), false);
  picks.find((p) => p.dataset.code === ':vn_gg:').click();
  await page.flush();
  assert.equal(page.shown('dmStickerPanel'), false);
  assert.deepEqual(
      page.shell.callsOf('send_friend_message').map((c) => c.args.payload),
      [{username: 'Alex', body: ':vn_gg:'}]);
  page.window.VnDmStickers.index([], [], '');
  page.window.VnDmStickers.refreshUi();
  assert.equal(
      page.$('dmStickerPanel').textContent,
      'Стикеры VeldoranНет одобренных стикеров.Админ: /sticker-review/review.html');
  page.close();
});

// jsdom lays nothing out: the list's measures follow the room the conversation leaves it, 400
// px less the open sticker panel and what the input grew, over 1000 px of messages; a browser
// keeps the scroll position when the list shrinks and clamps it when the list grows.
function layOutConversation(page) {
  const box = page.$('dmMessages');
  const panel = page.$('dmStickerPanel');
  const input = page.$('dmInput');
  const content = 1000;
  const room = () => 400 - (panel.style.display === 'none' ? 0 : 220) -
      ((parseInt(input.style.height, 10) || 36) - 36);
  let top = 0;
  const define = (node, name, spec) =>
      Object.defineProperty(node, name, {configurable: true, ...spec});
  define(box, 'scrollHeight', {get: () => content});
  define(box, 'clientHeight', {get: room});
  define(box, 'scrollTop', {
    get: () => Math.max(0, Math.min(top, content - room())),
    set: (v) => {
      top = Math.max(0, Math.min(Number(v), content - room()));
    },
  });
  // Three lines of text in the input.
  define(input, 'scrollHeight', {get: () => 84});
  return box;
}

test(
    'less room for the list keeps the newest message in view, unless the player scrolled up',
    async () => {
      const page = await mainScreen({
        fetch_friends: () => ({friends: [{username: 'Alex'}]}),
        fetch_friend_thread: () => ({messages: [{id: 1, mine: true, body: 'привет'}]}),
      });
      await page.click('tabFriends');
      page.evaluate('openFriendDmLauncher("Alex")');
      await page.clock.tick(100);
      const box = layOutConversation(page);
      const toggle = () => page.click('dmStickerBtn');
      const typeLines = () => page.type('dmInput', 'раз\nдва\nтри');
      const cases = [
        // [panel open before, where the list was, what happens, where it is then]
        [false, 600, toggle, 820, 'at the end, the panel opens'],
        [false, 560, toggle, 820, 'within a line of the end, the panel opens'],
        [false, 100, toggle, 100, 'scrolled up, the panel opens'],
        [true, 820, toggle, 600, 'at the end, the panel closes'],
        [false, 600, typeLines, 648, 'at the end, the input grows'],
        [false, 100, typeLines, 100, 'scrolled up, the input grows'],
      ];
      for (const [open, before, change, after, label] of cases) {
        page.$('dmInput').value = '';
        page.$('dmInput').style.height = '';
        if (page.shown('dmStickerPanel') !== open) await toggle();
        box.scrollTop = before;
        await change();
        assert.equal(box.scrollTop, after, label);
      }
      assert.equal(page.errors.length, 0);
      page.close();
    });

test('an invite whose head cannot load shows the built-in head', async () => {
  const page = await mainScreen({
    fetch_friends: () => ({friends: [{username: 'Alex'}]}),
    fetch_friend_thread: () => ({
      messages: [{id: 1, mine: false, body: '🎮 Alex приглашает тебя на сервер grief в «GRIEF»'}],
    }),
  });
  await page.click('tabFriends');
  page.evaluate('openFriendDmLauncher("Alex")');
  await page.clock.tick(100);
  const head = page.document.querySelector('.invite-card .invite-avatar');
  assert.equal(head.getAttribute('src'), 'https://mc-heads.net/avatar/Alex/64');
  head.dispatchEvent(new page.window.Event('error'));
  assert.equal(head.getAttribute('src'), 'assets/avatars/default.svg');
  // The built-in head failing too does not start a loop.
  head.dispatchEvent(new page.window.Event('error'));
  assert.equal(head.getAttribute('src'), 'assets/avatars/default.svg');
  page.close();
});

test('"Играть" on an invite takes the player to that server', async () => {
  const page = await mainScreen({
    fetch_friends: () => ({friends: [{username: 'Alex'}]}),
    fetch_friend_thread: () => ({
      messages: [{id: 1, mine: false, body: '<!--vn-invite:{"serverId":"techno"}-->'}],
    }),
  });
  await page.click('tabFriends');
  page.evaluate('openFriendDmLauncher("Alex")');
  await page.clock.tick(100);
  const card = page.document.querySelector('.invite-card');
  assert.equal(card.querySelector('.invite-main').textContent, 'Techno');
  const play = card.querySelector('.invite-play');
  play.click();
  await page.flush();
  assert.equal(play.disabled, true);
  assert.equal(play.textContent, 'Принято');
  assert.equal(page.evaluate('mainView'), 'servers');
  assert.equal(page.evaluate('selectionId'), 'techno');
  await page.clock.tick(1000);
  page.close();
});

test('the empty list reads as a block: its title above its text, centred', async () => {
  const page = await mainScreen({fetch_friends: () => ({friends: [], incoming: []})});
  await page.click('tabFriends');
  const box = page.document.querySelector('#friendsList .friends-empty');
  const style = (node) => page.window.getComputedStyle(node);
  assert.equal(style(box).flexDirection, 'column');
  assert.equal(style(box).textAlign, 'center');
  const title = box.querySelector('.empty-title');
  assert.equal(title.textContent, 'Список пока пуст');
  assert.equal(style(title).fontWeight, '700');
  assert.notEqual(style(title).color, style(box).color, 'the title stands out from its text');
  page.close();
});

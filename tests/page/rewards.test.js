'use strict';
// The rewards panel: rubies wording, drawing the site's record, the signed-out and failure
// states, the claim, the quest actions, notices, and answers that arrive too late.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn, later} = require('./lib/backends');

function record(overrides = {}) {
  return {
    daily: {
      claimedToday: false,
      streak: 2,
      nextReward: 15,
      streakDays: [
        {day: 1, reward: 5, status: 'claimed'},
        {day: 2, reward: 10, status: 'claimed'},
        {day: 3, reward: 15, status: 'today'},
        {day: 4, reward: 40, status: 'locked'},
      ],
    },
    questsEarned: 21,
    questsTotalReward: 152,
    quests: [
      {id: 'telegram', title: 'Привяжите Telegram', icon: '✈', reward: 21, done: false},
      {id: 'discord', title: 'Вступите в Discord', reward: 30, done: false},
      {id: 'vk', title: 'Привяжите VK', reward: 20, done: true},
      {id: 'server_play', title: 'Сыграйте на сервере', reward: 3, done: false},
      {
        id: 'vote_monitor',
        title: 'Проголосуйте',
        reward: 11,
        linkQuest: true,
        actionUrl: 'https://monitor.example/vote'
      },
      {id: 'youtube', title: 'Подпишитесь', reward: 12, comingSoon: true, linkQuest: true},
    ],
    botUrl: 'https://t.me/site_bot',
    discord: {inviteUrl: 'https://discord.gg/site', linked: false, username: null},
    ...overrides,
  };
}

async function rewardsPage(handlers = {}) {
  const page = await loadPage({
    handlers: {
      ...signedIn(),
      fetch_retention: () => ({ok: true, data: record()}),
      open_external: () => null,
      ...handlers,
    },
  });
  await page.clock.tick(10);
  assert.equal(page.shown('mainApp'), true);
  return page;
}

const opened = (page) => page.shell.callsOf('open_external').map((c) => c.args.url);
const texts = (nodes) => [...nodes].map((n) => n.textContent);

function questRow(page, title) {
  return [...page.document.querySelectorAll('#rewardsQuests .rewards-quest')].find(
      (row) => row.querySelector('.rewards-quest-title').textContent === title);
}

function questButton(page, title, label) {
  return [...questRow(page, title).querySelectorAll('button')].find((b) => b.textContent === label);
}

async function openPanel(page) {
  await page.click('btnRewards');
  assert.equal(page.shown('rewardsOverlay'), true);
}

test('rubies take the word the number asks for', async () => {
  const page = await loadPage();
  const cases = [
    [0, '0 рубинов'],         [1, '1 рубин'],       [2, '2 рубина'],      [4, '4 рубина'],
    [5, '5 рубинов'],         [11, '11 рубинов'],   [12, '12 рубинов'],   [14, '14 рубинов'],
    [19, '19 рубинов'],       [20, '20 рубинов'],   [21, '21 рубин'],     [22, '22 рубина'],
    [101, '101 рубин'],       [111, '111 рубинов'], [112, '112 рубинов'], [1004, '1004 рубина'],
    [-1, '-1 рубин'],         ['5', '0 рубинов'],   [null, '0 рубинов'],  [NaN, '0 рубинов'],
    [undefined, '0 рубинов'],
  ];
  for (const [value, expected] of cases) {
    page.window.__value = value;
    assert.equal(page.evaluate('formatRubies(window.__value)'), expected, String(value));
  }
  page.close();
});

test('the record is drawn: streak, claim button, progress, quests and the dot', async () => {
  const page = await rewardsPage();
  const days = page.document.querySelectorAll('#rewardsStreakRow .rewards-day');
  assert.deepEqual(texts(days), ['1+5', '2+10', '3+15', '4+40']);
  assert.deepEqual([...days].map((d) => d.className), [
    'rewards-day rewards-day--claimed', 'rewards-day rewards-day--claimed',
    'rewards-day rewards-day--today', 'rewards-day rewards-day--locked'
  ]);
  const claim = page.$('rewardsClaimBtn');
  assert.equal(claim.textContent, 'Забрать +15 рубинов');
  assert.equal(claim.disabled, false);
  assert.equal(claim.classList.contains('is-claimed'), false);
  assert.equal(page.$('rewardsQuestProgress').textContent, 'Получено 21 рубин из 152 рубина');
  assert.deepEqual(
      texts(page.document.querySelectorAll('#rewardsQuestProgress b')), ['21 рубин', '152 рубина']);
  assert.equal(page.shown('rewardsFabDot'), true);
  assert.equal(page.shown('rewardsContent'), true);
  assert.equal(page.shown('rewardsSignedOut'), false);
  assert.deepEqual(page.evaluate('retentionState'), record());

  // Title, icon, status, reward cell, and the visible controls of each row.
  const rows = [
    ['Привяжите Telegram', '✈', '+21 рубин', '+21', ['Получить код']],
    [
      'Вступите в Discord', '🎯', '+30 рубинов', '+30',
      [
        'Вступите в Discord или привяжите аккаунт, с которым вы на сервере.', 'Вступить',
        'Привязать', 'Проверить'
      ]
    ],
    ['Привяжите VK', '🎯', 'Выполнено', '✓', []],
    ['Сыграйте на сервере', '🎯', '+3 рубина', '+3', ['Проверить']],
    ['Проголосуйте', '🎯', '+11 рубинов', '+11', ['Открыть мониторинг', 'Я проголосовал']],
    ['Подпишитесь', '🎯', 'Скоро будет доступно', '—', ['Скоро']],
  ];
  for (const [title, icon, status, cell, controls] of rows) {
    const row = questRow(page, title);
    assert.ok(row, title);
    assert.equal(row.querySelector('.rewards-quest-icon').textContent, icon, title);
    assert.equal(row.querySelector('.rewards-quest-status').textContent, status, title);
    assert.equal(row.querySelector('.rewards-quest-reward').textContent, cell, title);
    const actions = row.querySelector('.rewards-quest-actions');
    const visible = actions ?
        [...actions.children].filter((n) => n.style.display !== 'none').map((n) => n.textContent) :
        [];
    assert.deepEqual(visible, controls, title);
  }
  page.close();
});

test('claimed today: the button says so, stays disabled, and the dot is hidden', async () => {
  const claimed = record();
  claimed.daily = {...claimed.daily, claimedToday: true, streak: 3};
  const page = await rewardsPage({fetch_retention: () => ({ok: true, data: claimed})});
  const claim = page.$('rewardsClaimBtn');
  assert.equal(claim.textContent, 'Получено сегодня · серия 3 дн.');
  assert.equal(claim.disabled, true);
  assert.equal(claim.classList.contains('is-claimed'), true);
  assert.equal(page.shown('rewardsFabDot'), false);
  page.close();
});

test('signed out, or the site asks for sign-in: only the signed-out text, no dot', async () => {
  const page = await rewardsPage();
  assert.equal(page.shown('rewardsFabDot'), true);
  page.shell.calls.length = 0;
  page.evaluate('currentUser = null');
  await page.evaluate('loadSettingsRetention()');
  assert.equal(page.shown('rewardsContent'), false);
  assert.equal(page.shown('rewardsSignedOut'), true);
  assert.equal(
      page.$('rewardsSignedOut').textContent,
      'Войдите в аккаунт, чтобы получать ежедневные награды и выполнять задания.');
  assert.equal(page.shown('rewardsFabDot'), false);
  assert.equal(page.shell.callsOf('fetch_retention').length, 0);
  assert.equal(page.$('rewardsQuests').children.length, 0);
  assert.equal(page.$('rewardsStreakRow').children.length, 0);
  assert.equal(page.$('rewardsQuestProgress').textContent, '');
  page.close();

  const asked = await rewardsPage({fetch_retention: () => ({ok: false, needAuth: true})});
  assert.equal(asked.shown('rewardsContent'), false);
  assert.equal(asked.shown('rewardsSignedOut'), true);
  assert.equal(asked.shown('rewardsFabDot'), false);
  asked.close();
});

test('loading shows its state and every failure leaves a text on the claim button', async () => {
  const cases = [
    [() => ({ok: false, error: 'Не удалось загрузить награды'}), 'Не удалось загрузить награды'],
    [() => ({ok: false, error: 'сеть: timed out'}), 'сеть: timed out'],
    [() => ({ok: true}), 'Не удалось загрузить'],
    [() => ({ok: false}), 'Не удалось загрузить'],
    [() => null, 'Не удалось загрузить'],
    [() => Promise.reject('сеть: refused'), 'Не удалось загрузить'],
  ];
  for (const [answer, expected] of cases) {
    const page = await rewardsPage({fetch_retention: later(500, null)});
    assert.equal(page.$('rewardsClaimBtn').textContent, 'Загрузка…');
    assert.equal(page.$('rewardsClaimBtn').disabled, true);
    await page.clock.tick(600);
    page.close();

    const failed = await rewardsPage({fetch_retention: answer});
    assert.equal(failed.$('rewardsClaimBtn').textContent, expected, expected);
    assert.equal(failed.shown('rewardsContent'), true);
    failed.close();
  }
});

test('a record without daily draws nothing and keeps the previous drawing', async () => {
  let answer = {ok: true, data: record()};
  const page = await rewardsPage({fetch_retention: () => answer});
  answer = {ok: true, data: {quests: [{id: 'x', title: 'Новое'}], questsEarned: 99}};
  await page.evaluate('loadSettingsRetention()');
  await page.flush();
  assert.ok(questRow(page, 'Привяжите Telegram'));
  assert.equal(questRow(page, 'Новое'), undefined);
  assert.equal(page.$('rewardsQuestProgress').textContent, 'Получено 21 рубин из 152 рубина');
  assert.deepEqual(page.evaluate('retentionState'), record());
  page.close();
});

test('quest buttons: a later match replaces an earlier one', async () => {
  const quests = [
    {id: 'telegram', title: 'T link', reward: 1, linkQuest: true, actionUrl: 'https://a.example/'},
    {id: 'discord', title: 'D no url', reward: 1, linkQuest: true},
    {id: 'sub', title: 'Sub', reward: 1, linkQuest: true, actionUrl: 'https://yt.example/c'},
    {id: 'telegram', title: 'T soon', reward: 1, comingSoon: true, done: true},
  ];
  const page = await rewardsPage({fetch_retention: () => ({ok: true, data: record({quests})})});
  const controls = (title) => texts(questRow(page, title).querySelectorAll('button'));
  assert.deepEqual(controls('T link'), ['Открыть', 'Я подписался']);
  assert.deepEqual(controls('D no url'), ['Вступить', 'Привязать', 'Проверить']);
  assert.deepEqual(controls('Sub'), ['Открыть', 'Я подписался']);
  assert.deepEqual(controls('T soon'), []);
  assert.equal(questRow(page, 'T soon').querySelector('.rewards-soon').textContent, 'Скоро');
  page.close();
});

test('texts from the site stay text, and only safe status words become classes', async () => {
  const markup = '<img src=x onerror="window.__hit=1">';
  const data = record({
    quests: [{id: 'q', title: markup, icon: '<b>i</b>', reward: 1}],
    discord: {linked: true, username: '<i>Steve</i>'},
  });
  data.quests.push({id: 'discord', title: 'D', reward: 1});
  data.daily = {
    ...data.daily,
    streak: '<u>7</u>',
    claimedToday: true,
    streakDays:
        [{day: '<b>1</b>', reward: 5, status: 'x onclick'}, {day: 2, reward: 5, status: 'a b'}],
  };
  const page = await rewardsPage({fetch_retention: () => ({ok: true, data})});
  await page.clock.tick(10);
  const panel = page.$('rewardsOverlay');
  assert.equal(panel.querySelectorAll('img, i, u').length, 0);
  assert.equal(panel.querySelectorAll('#rewardsQuests b').length, 1);  // the Discord name's own
  assert.equal(questRow(page, markup).querySelector('.rewards-quest-icon').textContent, '<b>i</b>');
  assert.equal(
      questRow(page, 'D').querySelector('.rewards-hint').textContent,
      'Привязан: <i>Steve</i> — нажмите «Проверить»');
  assert.equal(page.$('rewardsClaimBtn').textContent, 'Получено сегодня · серия <u>7</u> дн.');
  assert.deepEqual(
      [...page.document.querySelectorAll('.rewards-day')].map((d) => d.className),
      ['rewards-day', 'rewards-day']);
  assert.equal(page.window.__hit, undefined);
  page.close();
});

test('claim: success notice and reload, failures keep the button usable', async () => {
  let claimedData = record();
  claimedData.daily = {...claimedData.daily, claimedToday: true, streak: 3};
  let current = record();
  let claim = () => {
    current = claimedData;
    return {ok: true, data: {success: 'Ежедневная награда получена'}};
  };
  const page = await rewardsPage({
    fetch_retention: () => ({ok: true, data: current}),
    claim_daily_reward: (args, ctx) => claim(args, ctx),
  });
  await openPanel(page);
  await page.click('rewardsClaimBtn');
  await page.flush();
  assert.equal(page.$('rewardsNotice').textContent, 'Ежедневная награда получена');
  assert.equal(page.$('rewardsNotice').style.color, 'rgb(110, 231, 168)');
  assert.equal(page.shell.callsOf('fetch_retention').length, 2);
  assert.equal(page.$('rewardsClaimBtn').textContent, 'Получено сегодня · серия 3 дн.');
  assert.equal(page.shown('rewardsFabDot'), false);

  // Failures: the notice, red, and the button enabled for another try.
  const failures = [
    [() => ({ok: false, error: 'Ошибка получения награды'}), 'Ошибка получения награды'],
    [() => ({ok: false, error: 'Награда уже получена сегодня'}), 'Награда уже получена сегодня'],
    [() => ({ok: false, needAuth: true}), 'Ошибка'],
    [() => Promise.reject('сеть: timed out'), 'сеть: timed out'],
    [() => Promise.reject(''), 'Ошибка'],
  ];
  for (const [answer, expected] of failures) {
    current = record();
    await page.evaluate('loadSettingsRetention()');
    await page.flush();
    claim = answer;
    const before = page.shell.callsOf('fetch_retention').length;
    await page.click('rewardsClaimBtn');
    await page.flush();
    assert.equal(page.$('rewardsNotice').textContent, expected, expected);
    assert.equal(page.$('rewardsNotice').style.color, 'rgb(248, 113, 113)', expected);
    assert.equal(page.$('rewardsClaimBtn').disabled, false, expected);
    assert.equal(page.shell.callsOf('fetch_retention').length, before, expected);
  }
  page.close();
});

test('a claim shows the balance the site now has; an unreadable profile keeps it', async () => {
  const cases = [
    [() => ({username: 'Steve', coins: 57, privilege: 'VIP'}), '57'],
    [() => Promise.reject('сеть: timed out'), '42'],
    [() => ({username: 'Steve'}), '42'],
  ];
  for (const [profileAfter, shown] of cases) {
    let claimed = false;
    const page = await rewardsPage({
      get_profile: () => claimed ? profileAfter() : {username: 'Steve', coins: 42, privilege: 'VIP'},
      claim_daily_reward: () => {
        claimed = true;
        return {ok: true, reward: 15};
      },
    });
    assert.equal(page.$('userRubies').textContent, '42');
    await openPanel(page);
    await page.click('rewardsClaimBtn');
    await page.flush();
    assert.equal(page.$('userRubies').textContent, shown, shown);
    page.close();
  }
});

test(
    'claim: a second click while the first is out is ignored; no data text falls back',
    async () => {
      const page = await rewardsPage({claim_daily_reward: later(300, {ok: true})});
      await openPanel(page);
      await page.click('rewardsClaimBtn');
      await page.click('rewardsClaimBtn');
      // The page's own call, which a disabled button's click never makes.
      await page.evaluate('claimDailyRewardClick()');
      assert.equal(page.$('rewardsClaimBtn').disabled, true);
      await page.clock.tick(400);
      assert.equal(page.shell.callsOf('claim_daily_reward').length, 1);
      assert.equal(page.$('rewardsNotice').textContent, 'Награда получена!');
      page.close();
    });

test('notices go to the panel while it is open, else to the settings status line', async () => {
  const page = await rewardsPage({claim_daily_reward: () => ({ok: false, error: 'Занято'})});
  await page.click('rewardsClaimBtn');
  assert.equal(page.$('launcherUpdateCheckStatus').textContent, 'Занято');
  assert.equal(page.$('rewardsNotice').textContent, '');
  await openPanel(page);
  page.evaluate('rewardsNotice("", true)');
  assert.equal(page.$('rewardsNotice').textContent, '');
  page.evaluate('rewardsNotice("Готово", true)');
  assert.equal(page.$('rewardsNotice').textContent, 'Готово');
  page.close();
});

test('telegram code: the code field, the bot button and its link', async () => {
  const cases = [
    [{ok: true, data: {code: 'AB12', hint: 'Отправьте код боту'}}, 'Отправьте код боту'],
    [{ok: true, data: {code: 'CD34'}}, 'Код создан — отправьте боту'],
  ];
  for (const [answer, notice] of cases) {
    const page = await rewardsPage({retention_telegram_code: () => answer});
    await openPanel(page);
    const row = questRow(page, 'Привяжите Telegram');
    const field = row.querySelector('.rewards-code');
    assert.equal(field.style.display, 'none');
    questButton(page, 'Привяжите Telegram', 'Получить код').click();
    await page.flush();
    assert.equal(field.value, '/link ' + answer.data.code);
    assert.equal(field.style.display, '');
    assert.equal(page.$('rewardsNotice').textContent, notice);
    const bot = questButton(page, 'Привяжите Telegram', 'Открыть бота');
    assert.equal(bot.style.display, '');
    bot.click();
    await page.flush();
    assert.deepEqual(opened(page), ['https://t.me/site_bot']);
    page.close();
  }

  const refused = await rewardsPage({
    retention_telegram_code: () => ({ok: false, error: 'Ошибка генерации кода'}),
    fetch_retention: () => ({ok: true, data: record({botUrl: 'javascript:alert(1)'})}),
  });
  await openPanel(refused);
  questButton(refused, 'Привяжите Telegram', 'Получить код').click();
  await refused.flush();
  assert.equal(refused.$('rewardsNotice').textContent, 'Ошибка генерации кода');
  assert.equal(questButton(refused, 'Привяжите Telegram', 'Открыть бота').style.display, 'none');
  questButton(refused, 'Привяжите Telegram', 'Открыть бота').click();
  await refused.flush();
  assert.deepEqual(opened(refused), ['https://t.me/veldoran_bot']);
  refused.close();
});

test('links: the site base for VK and Discord, site links only when http or https', async () => {
  const cases = [
    [record(), 'Привяжите VK', 'Привязать VK', [], 'vk'],
    [record(), 'Вступите в Discord', 'Вступить', ['https://discord.gg/site']],
    [
      record({discord: {inviteUrl: 'file:///etc/passwd'}}), 'Вступите в Discord', 'Вступить',
      ['https://discord.gg/veldoran']
    ],
    [record({discord: null}), 'Вступите в Discord', 'Вступить', ['https://discord.gg/veldoran']],
    [
      record(), 'Вступите в Discord', 'Привязать',
      ['https://veldoran.net/api/auth/discord/start?mode=quest']
    ],
    [record(), 'Проголосуйте', 'Открыть мониторинг', ['https://monitor.example/vote']],
    [
      record({quests: [{id: 'v', title: 'V', linkQuest: true, actionUrl: 'javascript:alert(1)'}]}),
      'V', 'Открыть', []
    ],
  ];
  for (const [data, title, label, expected, vk] of cases) {
    if (vk) {
      data.quests = data.quests.map((q) => (q.id === 'vk' ? {...q, done: false} : q));
      expected.push('https://veldoran.net/api/auth/vk/start?mode=link');
    }
    const page = await rewardsPage({fetch_retention: () => ({ok: true, data})});
    questButton(page, title, label).click();
    await page.flush();
    assert.deepEqual(opened(page), expected, `${title} / ${label}`);
    page.close();
  }
});

test('discord check: sign-in in the browser after 800 ms, or the notice and a reload', async () => {
  const cases = [
    [
      {ok: false, needAuth: true, authUrl: 'https://veldoran.net/a', error: null},
      'Привяжите Discord в браузере', false, ['https://veldoran.net/a'], 1
    ],
    [
      {ok: false, needAuth: true, authUrl: 'https://veldoran.net/a', error: 'Привяжите'},
      'Привяжите', false, ['https://veldoran.net/a'], 1
    ],
    [
      {ok: false, needAuth: true, authUrl: 'javascript:alert(1)', error: null},
      'Привяжите Discord в браузере', false, [], 1
    ],
    [{ok: false, error: 'Ошибка проверки Discord'}, 'Ошибка проверки Discord', false, [], 1],
    [{ok: true, data: {success: 'Discord проверен'}}, 'Discord проверен', true, [], 2],
    [{ok: true, data: {}}, 'OK', true, [], 2],
  ];
  for (const [answer, notice, ok, urls, fetches] of cases) {
    const page = await rewardsPage({retention_check_discord: () => answer});
    await openPanel(page);
    questButton(page, 'Вступите в Discord', 'Проверить').click();
    await page.flush();
    assert.equal(page.$('rewardsNotice').textContent, notice);
    assert.equal(
        page.$('rewardsNotice').style.color, ok ? 'rgb(110, 231, 168)' : 'rgb(248, 113, 113)');
    await page.clock.tick(790);
    assert.deepEqual(opened(page), [], notice);
    await page.clock.tick(20);
    assert.deepEqual(opened(page), urls, notice);
    assert.equal(page.shell.callsOf('fetch_retention').length, fetches, notice);
    page.close();
  }
});

test('server check and link claims send their payloads and reload on success', async () => {
  const page = await rewardsPage({
    retention_check_server: () => ({ok: false, error: 'Не проверено', data: {}}),
    retention_claim_link: () => ({ok: true, data: {success: 'Задание выполнено'}}),
  });
  await openPanel(page);
  questButton(page, 'Сыграйте на сервере', 'Проверить').click();
  await page.flush();
  assert.deepEqual(page.shell.callsOf('retention_check_server')[0].args, {payload: {}});
  assert.equal(page.$('rewardsNotice').textContent, 'Не проверено');
  assert.equal(page.shell.callsOf('fetch_retention').length, 1);
  questButton(page, 'Проголосуйте', 'Я проголосовал').click();
  await page.flush();
  assert.deepEqual(
      page.shell.callsOf('retention_claim_link')[0].args, {payload: {questId: 'vote_monitor'}});
  assert.equal(page.$('rewardsNotice').textContent, 'Задание выполнено');
  assert.equal(page.shell.callsOf('fetch_retention').length, 2);
  page.close();

  const thrown = await rewardsPage({retention_check_server: () => Promise.reject('сеть: down')});
  await openPanel(thrown);
  questButton(thrown, 'Сыграйте на сервере', 'Проверить').click();
  await thrown.flush();
  assert.equal(thrown.$('rewardsNotice').textContent, 'сеть: down');
  thrown.close();
});

test('a slow answer never paints over a newer load or a logout', async () => {
  const older = record({questsEarned: 1});
  const newer = record({questsEarned: 2});
  const answers = [later(1000, {ok: true, data: older}), later(100, {ok: true, data: newer})];
  const page = await rewardsPage({fetch_retention: (args, ctx) => answers.shift()(args, ctx)});
  page.evaluate('loadSettingsRetention()');
  await page.clock.tick(1200);
  assert.equal(page.$('rewardsQuestProgress').textContent, 'Получено 2 рубина из 152 рубина');
  assert.equal(page.evaluate('retentionState.questsEarned'), 2);
  page.close();

  const out = await rewardsPage({fetch_retention: later(1000, {ok: true, data: record()})});
  await out.click('logoutBtn');
  await out.clock.tick(1200);
  assert.equal(out.shown('rewardsFabDot'), false);
  assert.equal(out.$('rewardsQuests').children.length, 0);
  assert.equal(out.evaluate('retentionState'), null);
  out.close();
});

test('the panel opens from the sidebar and closes by its button or a click outside', async () => {
  const page = await rewardsPage();
  await openPanel(page);
  page.document.querySelector('.rewards-panel').click();
  assert.equal(page.shown('rewardsOverlay'), true);
  await page.click('rewardsOverlay');
  assert.equal(page.shown('rewardsOverlay'), false);
  await openPanel(page);
  await page.click('rewardsCloseBtn');
  assert.equal(page.shown('rewardsOverlay'), false);
  page.close();
});

'use strict';
// The facade `window.launcher`: every method's command and argument object, the rules of
// its "or" defaults, subscriptions and their confirmation, a missing shell API, and the
// title bar's drag area.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {loadCommandTable} = require('./lib/fake-shell');

const BRIDGE_ONLY = '<!DOCTYPE html><html><body><header class="titlebar"><span>x</span></header>' +
    '<script src="launcher-bridge.js"></script></body></html>';

function bridgePage(opts = {}) {
  const echo = {};
  loadCommandTable().forEach((row) => {
    echo[row.name] = (args) => ({echo: row.name, args});
  });
  return loadPage({html: BRIDGE_ONLY, handlers: {...echo, ...(opts.handlers || {})}, ...opts});
}

// method, call arguments, command, argument object the dispatcher receives.
const CASES = [
  ['getSettings', [], 'get_settings', {}],
  ['getMaxRamGb', [], 'get_max_ram_gb', {}],
  ['getAppVersion', [], 'get_app_version', {}],
  ['startLauncherUpdate', [], 'start_launcher_update', {}],
  ['startUninstall', [], 'start_uninstall', {}],
  ['fetchServers', [], 'fetch_servers', {}],
  ['fetchLauncherData', [], 'fetch_launcher_data', {}],
  ['cachedLauncherData', [], 'cached_launcher_data', {}],
  ['fetchMcVersions', [], 'fetch_mc_versions', {}],
  ['fetchServersStatus', [], 'fetch_servers_status', {}],
  ['checkAuth', [], 'check_auth', {}],
  ['notifyUiReady', [], 'notify_ui_ready', {}],
  ['getTrayVisible', [], 'get_tray_visible', {}],
  ['loginViaSite', [], 'login_via_site', {}],
  ['getLocalExtras', [], 'get_local_extras', {}],
  ['logout', [], 'logout', {}],
  ['getProfile', [], 'get_profile', {}],
  ['fetchRetention', [], 'fetch_retention', {}],
  ['claimDailyReward', [], 'claim_daily_reward', {}],
  ['retentionTelegramCode', [], 'retention_telegram_code', {}],
  ['retentionCheckDiscord', [], 'retention_check_discord', {}],
  ['checkMmorpgBeta', [], 'check_mmorpg_beta', {}],
  ['getMcRoot', [], 'get_mc_root', {}],
  ['openMcFolder', [], 'open_mc_folder', {}],
  ['pickMcRoot', [], 'pick_mc_root', {}],
  ['fetchFriends', [], 'fetch_friends', {}],
  ['fetchFriendMessages', [], 'fetch_friend_messages', {}],
  ['markFriendMessagesDelivered', [], 'mark_friend_messages_delivered', {}],
  ['testDesktopNotification', [], 'test_desktop_notification', {}],
  ['enableNotifications', [], 'enable_notifications', {}],
  ['disableNotifications', [], 'disable_notifications', {}],
  ['isGameRunning', [], 'is_game_running', {}],
  ['minimize', [], 'minimize', {}],
  ['close', [], 'close', {}],
  ['triggerDiscordEasterEgg', [], 'trigger_discord_easter_egg', {}],
  ['fetchMediaModeStatus', [], 'fetch_media_mode_status', {}],
  ['fetchMediaModeGuides', [], 'fetch_media_mode_guides', {}],
  ['fetchMediaModeTools', [], 'fetch_media_mode_tools', {}],
  ['launchObs', [], 'launch_obs', {}],
  ['pickObsExecutable', [], 'pick_obs_executable', {}],
  ['checkLauncherUpdate', [], 'check_launcher_update', {opts: {}}],
  ['checkLauncherUpdate', [{silent: true}], 'check_launcher_update', {opts: {silent: true}}],
  ['skipLauncherUpdate', ['1.6.0'], 'skip_launcher_update', {data: {version: '1.6.0'}}],
  ['saveSettings', [{ram: 6}], 'save_settings', {data: {ram: 6}}],
  ['login', [{username: 'a'}], 'login', {data: {username: 'a'}}],
  ['register', [{username: 'a'}], 'register', {data: {username: 'a'}}],
  ['resendVerification', ['Steve'], 'resend_verification', {data: {username: 'Steve'}}],
  ['retentionCheckServer', [], 'retention_check_server', {payload: {}}],
  ['retentionCheckServer', [{q: 1}], 'retention_check_server', {payload: {q: 1}}],
  ['retentionClaimLink', [null], 'retention_claim_link', {payload: {}}],
  ['fetchServerPrivilege', ['rpg'], 'fetch_server_privilege', {serverId: 'rpg'}],
  ['fetchServerSkin', ['rpg'], 'fetch_server_skin', {serverId: 'rpg'}],
  ['checkVersionStatus', [{v: 1}], 'check_version_status', {payload: {v: 1}}],
  [
    'prepareVersion', [{version: '1.20.4'}], 'prepare_version',
    {version: '1.20.4', modpack: null, payload: {version: '1.20.4'}}
  ],
  [
    'prepareVersion', ['1.20.4'], 'prepare_version',
    {version: '1.20.4', modpack: null, payload: null}
  ],
  ['prepareVersion', [''], 'prepare_version', {version: null, modpack: null, payload: null}],
  ['estimateInstall', [], 'estimate_install', {opts: {}}],
  ['completeMcRootSetup', [{mcRoot: ''}], 'complete_mc_root_setup', {opts: {mcRoot: ''}}],
  ['sendCrashReport', [0], 'send_crash_report', {opts: {}}],
  ['launchGame', [{a: 1}], 'launch_game', {opts: {a: 1}}],
  ['reportLauncherActive', [], 'report_launcher_active', {focused: true}],
  ['reportLauncherActive', [undefined], 'report_launcher_active', {focused: true}],
  ['reportLauncherActive', [0], 'report_launcher_active', {focused: true}],
  ['reportLauncherActive', [false], 'report_launcher_active', {focused: false}],
  ['searchFriends', ['ab'], 'search_friends', {query: 'ab'}],
  ['friendsRequest', ['Bob'], 'friends_request', {username: 'Bob'}],
  ['friendsAccept', [7], 'friends_accept', {requestId: 7}],
  ['friendsDecline', ['7'], 'friends_decline', {requestId: '7'}],
  ['friendsRemove', ['Bob'], 'friends_remove', {username: 'Bob'}],
  ['fetchFriendThread', ['Bob'], 'fetch_friend_thread', {username: 'Bob'}],
  ['markFriendThreadRead', ['Bob'], 'mark_friend_thread_read', {username: 'Bob'}],
  ['sendFriendTyping', [{to: 'Bob'}], 'send_friend_typing', {payload: {to: 'Bob'}}],
  ['sendFriendMessage', [{to: 'Bob'}], 'send_friend_message', {payload: {to: 'Bob'}}],
  ['showDmNotification', [{a: 1}], 'show_dm_notification', {opts: {a: 1}}],
  ['notifyDmDesktop', [{a: 1}], 'notify_dm_desktop', {opts: {a: 1}}],
  ['syncTrayBadge', [{a: 1}], 'sync_tray_badge', {opts: {a: 1}}],
  ['setFriendDmNotifyContext', [{a: 1}], 'set_friend_dm_notify_context', {opts: {a: 1}}],
  ['openExternal', ['https://veldoran.net'], 'open_external', {url: 'https://veldoran.net'}],
  ['setMediaModeEnabled', ['yes'], 'set_media_mode_enabled', {enabled: true}],
  ['setMediaModeEnabled', [], 'set_media_mode_enabled', {enabled: false}],
  ['getMediaToolsState', [], 'get_media_tools_state', {profileId: ''}],
  ['syncMediaToolsNow', ['p1'], 'sync_media_tools_now', {profileId: 'p1'}],
  ['removeMediaToolsNow', [null], 'remove_media_tools_now', {profileId: ''}],
  ['openMediaFolder', ['screenshots'], 'open_media_folder', {kind: 'screenshots', profileId: null}],
  ['listMediaFiles', ['replays', 'p1'], 'list_media_files', {kind: 'replays', profileId: 'p1'}],
  [
    'deleteMediaFile', ['screenshots', '', 'a.png'], 'delete_media_file',
    {kind: 'screenshots', profileId: null, filename: 'a.png'}
  ],
  [
    'getMediaThumbnail', ['p1', 'a.png'], 'get_media_thumbnail',
    {profileId: 'p1', filename: 'a.png'}
  ],
  ['getMediaImage', [null, 'a.png'], 'get_media_image', {profileId: null, filename: 'a.png'}],
  ['copyMediaImage', [null, 'a.png'], 'copy_media_image', {profileId: null, filename: 'a.png'}],
  [
    'shareMediaScreenshot', [null, 'a.png'], 'share_media_screenshot',
    {profileId: null, filename: 'a.png'}
  ],
  [
    'publishCommunityScreenshot', [null, 'a.png'], 'publish_community_screenshot',
    {profileId: null, filename: 'a.png', caption: ''}
  ],
  ['publishCommunityPickedImage', [], 'publish_community_picked_image', {caption: ''}],
  ['fetchCommunityFeed', [], 'fetch_community_feed', {cursor: null}],
  ['fetchCommunityFeed', ['c2'], 'fetch_community_feed', {cursor: 'c2'}],
  ['fetchCommunityPost', ['12'], 'fetch_community_post', {postId: 12}],
  ['fetchCommunityPost', ['twelve'], 'fetch_community_post', {postId: 0}],
  ['setCommunityLike', [5, 1], 'set_community_like', {postId: 5, liked: true}],
  ['addCommunityComment', [5], 'add_community_comment', {postId: 5, body: ''}],
  ['reportCommunityPost', [5], 'report_community_post', {postId: 5, reason: 'other', note: ''}],
  [
    'reportCommunityPost', [5, 'spam', 'n'], 'report_community_post',
    {postId: 5, reason: 'spam', note: 'n'}
  ],
];

const EVENTS = {
  onLauncherUpdateProgress: 'launcher-update-progress',
  onVersionProgress: 'version-progress',
  onProgress: 'launch-progress',
  onLog: 'launch-log',
  onStarted: 'launch-started',
  onClosed: 'launch-closed',
  onError: 'launch-error',
  onOpenFriendDm: 'open-friend-dm',
  onOpenFriendsTab: 'open-friends-tab',
  onFriendsBgAlert: 'friends-bg-alert',
  onInAppToast: 'inapp-toast',
  onDeepLink: 'deep-link',
  onAcceptGameInvite: 'accept-game-invite',
  onTrayAction: 'tray-action',
  onTrayVisible: 'tray-visible',
};

// Commands the facade leaves out: the performance prompt and the toast page's own two.
const NOT_ON_FACADE = [
  'check_perf_optimize',
  'apply_perf_optimize',
  'decline_perf_optimize',
  'reset_perf_optimize_prompts',
  'steam_toast_clicked',
  'steam_toast_action',
];

test('every command method sends its command with the exact argument object', async () => {
  const page = await bridgePage();
  for (const [method, args, command, expected] of CASES) {
    const answer = await page.window.launcher[method](...args);
    assert.equal(answer.echo, command, method);
    assert.deepEqual(answer.args, expected, `${method}(${JSON.stringify(args)})`);
  }
  page.close();
});

test(
    'the facade has 89 command methods covering all commands but six, and 15 subscriptions',
    async () => {
      const page = await bridgePage();
      const members = Object.keys(page.window.launcher);
      assert.equal(members.length, 104);
      const methods = new Set(CASES.map((c) => c[0]));
      assert.equal(methods.size, 89);
      for (const m of members) {
        assert.ok(methods.has(m) || m in EVENTS, `unexpected member ${m}`);
      }
      const covered = new Set(CASES.map((c) => c[2]));
      const all = loadCommandTable().map((r) => r.name);
      assert.deepEqual(all.filter((n) => !covered.has(n)).sort(), [...NOT_ON_FACADE].sort());
      page.close();
    });

test('rejections travel unchanged: the dispatcher texts arrive as plain strings', async () => {
  const page = await loadPage({html: BRIDGE_ONLY});
  const {launcher} = page.window;
  // Commands whose back end has not landed answer as unregistered ones.
  await assert.rejects(launcher.launchObs(), (e) => e === 'Command launch_obs not found');
  await assert.rejects(
      page.window.__VELDORAN__.core.invoke('Get_settings', {}),
      (e) => e === 'Command Get_settings not found');
  await assert.rejects(
      launcher.openExternal(undefined),
      (e) => e ===
          'invalid args `url` for command `open_external`: command open_external missing required key url');
  await assert.rejects(
      launcher.openExternal(null),
      (e) => e ===
          'invalid args `url` for command `open_external`: invalid type: null, expected a string');
  await assert.rejects(
      launcher.deleteMediaFile(5, 7, null),
      (e) => e ===
          'invalid args `kind` for command `delete_media_file`: invalid type: integer `5`, expected a string');
  page.close();
});

test(
    'without the shell API every method rejects with an error and subscriptions do nothing',
    async () => {
      const page = await loadPage({
        html: BRIDGE_ONLY,
        beforeScripts(window) { delete window.__VELDORAN__; },
      });
      const {launcher} = page.window;
      await assert.rejects(
          launcher.checkAuth(), (e) => typeof e.message === 'string' && e.message.length > 0);
      await assert.rejects(launcher.login({}), (e) => typeof e.message === 'string');
      assert.ok(
          page.consoleLines.some((l) => l.level === 'error' && l.text.includes('check_auth')));
      const off = launcher.onDeepLink(() => {});
      assert.equal(typeof off, 'function');
      off();
      page.close();
    });

// Every save that may set an unreadable settings file aside announces where it went and the
// refusal of its save; only the settings screen's saves announce other rejections too (a sign-in
// shows those on its form). The answer and the rejection reach the caller as they came.
test('saves of the settings announce a file set aside and a refused save', async () => {
  const notice = 'Старые настройки нельзя прочитать: …';
  const refusal = 'Настройки не сохранены: не удалось прочитать … (Permission denied)';
  const offline = 'сеть: error sending request for url (https://veldoran.net/)';
  const cases = [
    ['saveSettings', [{ram: 6}], 'save_settings'],
    ['login', [{username: 'alex'}], 'login'],
    ['register', [{username: 'alex'}], 'register'],
    ['loginViaSite', [], 'login_via_site'],
    ['completeMcRootSetup', [{}], 'complete_mc_root_setup'],
  ];
  for (const [method, args, command] of cases) {
    const page = await bridgePage();
    const told = [];
    page.window.addEventListener(
        'launcher-settings-notice', (event) => told.push([event.detail.title, event.detail.text]));
    page.shell.handlers[command] = () => ({ok: true, settingsNotice: notice});
    assert.deepEqual(
        await page.window.launcher[method](...args), {ok: true, settingsNotice: notice}, method);
    page.shell.handlers[command] = () => ({ok: true});
    await page.window.launcher[method](...args);
    for (const text of [refusal, offline]) {
      page.shell.handlers[command] = () => Promise.reject(text);
      await assert.rejects(page.window.launcher[method](...args), (e) => e === text);
    }
    const expected = [
      ['Настройки начаты заново', notice],
      ['Настройки не сохранены', 'не удалось прочитать … (Permission denied)'],
    ];
    if (method === 'saveSettings') expected.push(['Настройки не сохранены', offline]);
    assert.deepEqual(told, expected, method);
    page.close();
  }
});

// A card's title says what did not happen; the back end's text begins with the same words, which
// the card's text leaves out (only its own title, once). The caller gets the text as it came.
test('a notice leaves out the title its text begins with', async () => {
  const cases = [
    [
      'logout',
      'logout',
      'reject',
      'Выход не выполнен: Настройки не сохранены: не удалось записать /h/settings.json ' +
          '(Permission denied)',
      [
        'Выход не выполнен',
        'Настройки не сохранены: не удалось записать /h/settings.json ' +
            '(Permission denied)'
      ],
    ],
    [
      'logout',
      'logout',
      'reject',
      'сеть: error sending request for url (https://veldoran.net/)',
      ['Выход не выполнен', 'сеть: error sending request for url (https://veldoran.net/)'],
    ],
    [
      'saveSettings',
      'save_settings',
      'reject',
      'Настройки не сохранены: не удалось прочитать /h/settings.json (Input/output error)',
      ['Настройки не сохранены', 'не удалось прочитать /h/settings.json (Input/output error)'],
    ],
    [
      'pickMcRoot',
      'pick_mc_root',
      'answer',
      'Настройки не сохранены: не удалось записать /h/settings.json (Read-only file system)',
      ['Настройки не сохранены', 'не удалось записать /h/settings.json (Read-only file system)'],
    ],
    [
      'saveSettings',
      'save_settings',
      'notice',
      'Старые настройки нельзя прочитать: …',
      ['Настройки начаты заново', 'Старые настройки нельзя прочитать: …'],
    ],
  ];
  for (const [method, command, how, text, card] of cases) {
    const page = await bridgePage();
    const told = [];
    page.window.addEventListener(
        'launcher-settings-notice', (event) => told.push([event.detail.title, event.detail.text]));
    if (how === 'reject') {
      page.shell.handlers[command] = () => Promise.reject(text);
      await assert.rejects(page.window.launcher[method]({}), (e) => e === text);
    } else {
      const answer = how === 'answer' ? {ok: false, error: text} : {ok: true, settingsNotice: text};
      page.shell.handlers[command] = () => answer;
      assert.deepEqual(await page.window.launcher[method]({}), answer);
    }
    assert.deepEqual(told, [card], text);
    page.close();
  }
});

test('subscriptions pass the payload; open-friends-tab passes nothing', async () => {
  const page = await bridgePage();
  const got = [];
  page.window.launcher.onDeepLink((p) => got.push(['deep', p]));
  page.window.launcher.onOpenFriendsTab((...a) => got.push(['tab', a.length]));
  await page.flush();
  page.shell.emit('deep-link', {serverId: 'rpg', play: true});
  page.shell.emit('open-friends-tab', {ignored: true});
  assert.deepEqual(got, [['deep', {serverId: 'rpg', play: true}], ['tab', 0]]);
  page.close();
});

test(
    'an unsubscribe before the shell confirmed leaves the subscription; after, it ends it',
    async () => {
      const page = await bridgePage();
      page.shell.delayListenConfirmation(50);
      const got = [];
      const early = page.window.launcher.onTrayAction((p) => got.push(p.action));
      early();
      await page.clock.tick(100);
      page.shell.emit('tray-action', {action: 'a'});
      assert.deepEqual(got, ['a']);
      early();
      page.shell.emit('tray-action', {action: 'b'});
      assert.deepEqual(got, ['a']);
      page.close();
    });

test(
    'the title bar becomes the drag area; one that has the attribute keeps its value', async () => {
      const page = await bridgePage();
      assert.equal(
          page.document.querySelector('.titlebar').getAttribute('data-veldoran-drag-region'), '');
      assert.equal(
          page.document.querySelector('.titlebar span').hasAttribute('data-veldoran-drag-region'),
          false);
      page.close();

      const marked = BRIDGE_ONLY.replace(
          'class="titlebar"', 'class="titlebar" data-veldoran-drag-region="keep"');
      const page2 = await loadPage({html: marked});
      assert.equal(
          page2.document.querySelector('.titlebar').getAttribute('data-veldoran-drag-region'),
          'keep');
      page2.close();
    });

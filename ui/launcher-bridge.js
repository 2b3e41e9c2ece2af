// The page's only road to the back end: `window.launcher`, one method per command and one
// subscription per event. Screen scripts never touch the shell's script object themselves.
(function() {
'use strict';

// The attribute by which the shell recognises the window's drag area.
const DRAG_REGION_ATTR = 'data-veldoran-drag-region';

function shellApi() { return window.__VELDORAN__; }

function invoke(command, args) {
  const api = shellApi();
  if (!api || !api.core || typeof api.core.invoke !== 'function') {
    console.error('[bridge] shell API unavailable for command ' + command);
    throw new Error('Shell API is unavailable (command ' + command + ')');
  }
  return api.core.invoke(command, args || {});
}

// A throw inside `invoke` must reach the caller as a rejected promise, like any failure.
function call(command, args) {
  try {
    return Promise.resolve(invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function listen(event, callback) {
  const api = shellApi();
  if (!api || !api.event || typeof api.event.listen !== 'function') {
    return function() {};
  }
  let unlisten = null;
  let confirmation;
  try {
    confirmation = api.event.listen(event, function(e) { callback(e ? e.payload : undefined); });
  } catch (err) {
    console.error('[bridge] listen failed for ' + event, err);
    return function() {};
  }
  Promise.resolve(confirmation)
      .then(
          function(fn) {
            if (typeof fn === 'function') unlisten = fn;
          },
          function(err) { console.error('[bridge] listen failed for ' + event, err); });
  // Before the shell confirms the subscription there is nothing to end: it stays.
  return function() {
    if (typeof unlisten !== 'function') return;
    const fn = unlisten;
    unlisten = null;
    fn();
  };
}

// The back end's texts begin with what did not happen («Выход не выполнен: …»), which the card
// says in its title already: its text keeps what comes after.
function announceSettings(title, text) {
  const lead = title + ': ';
  const rest = text.startsWith(lead) ? text.slice(lead.length) : '';
  window.dispatchEvent(
      new CustomEvent('launcher-settings-notice', {detail: {title, text: rest || text}}));
}

// What the back end's refusal of a save of the settings begins with.
const SETTINGS_NOT_SAVED = 'Настройки не сохранены';
// What its refusal of a sign-out begins with: not written, the player is still signed in.
const SIGN_OUT_NOT_DONE = 'Выход не выполнен';

// A save of the settings whose file could never be read, set aside, answers where it went
// ("settingsNotice"); a refused save rejects with why, or, for the folder pick, answers
// {ok: false, error} with it. All are announced to the page's notices
// ("launcher-settings-notice" on the window, detail {title, text}), and the answer or rejection
// goes on as it came: no save's caller has to show them itself. The settings screen's saves
// and the sign-out announce every rejection (`refusalTitle` names what did not happen); a
// sign-in only the refusal of its save, as the form shows the rest.
function settingsSave(command, args, everyRefusal, refusalTitle = SETTINGS_NOT_SAVED) {
  return call(command, args)
      .then(
          (answer) => {
            if (answer && typeof answer.settingsNotice === 'string' && answer.settingsNotice) {
              announceSettings('Настройки начаты заново', answer.settingsNotice);
            }
            if (answer && answer.ok === false && typeof answer.error === 'string' &&
                answer.error.startsWith(SETTINGS_NOT_SAVED)) {
              announceSettings(SETTINGS_NOT_SAVED, answer.error);
            }
            return answer;
          },
          (err) => {
            const text = typeof err === 'string' ? err : (err && err.message) || '';
            if (everyRefusal || text.startsWith(SETTINGS_NOT_SAVED)) {
              announceSettings(refusalTitle, text || refusalTitle);
            }
            throw err;
          });
}

function orEmptyObject(v) { return v ? v : {}; }
function orEmptyText(v) { return v ? v : ''; }
function orNull(v) { return v ? v : null; }
function postIdOf(v) {
  const n = Number(v);
  return Number.isFinite(n) && n ? n : 0;
}

const noArgs = {
  getSettings: 'get_settings',
  getMaxRamGb: 'get_max_ram_gb',
  getAppVersion: 'get_app_version',
  startLauncherUpdate: 'start_launcher_update',
  startUninstall: 'start_uninstall',
  fetchServers: 'fetch_servers',
  fetchLauncherData: 'fetch_launcher_data',
  cachedLauncherData: 'cached_launcher_data',
  fetchMcVersions: 'fetch_mc_versions',
  fetchServersStatus: 'fetch_servers_status',
  checkAuth: 'check_auth',
  notifyUiReady: 'notify_ui_ready',
  getTrayVisible: 'get_tray_visible',
  getLocalExtras: 'get_local_extras',
  getProfile: 'get_profile',
  fetchRetention: 'fetch_retention',
  claimDailyReward: 'claim_daily_reward',
  retentionTelegramCode: 'retention_telegram_code',
  retentionCheckDiscord: 'retention_check_discord',
  checkMmorpgBeta: 'check_mmorpg_beta',
  getMcRoot: 'get_mc_root',
  openMcFolder: 'open_mc_folder',
  fetchFriends: 'fetch_friends',
  fetchFriendMessages: 'fetch_friend_messages',
  markFriendMessagesDelivered: 'mark_friend_messages_delivered',
  testDesktopNotification: 'test_desktop_notification',
  enableNotifications: 'enable_notifications',
  disableNotifications: 'disable_notifications',
  isGameRunning: 'is_game_running',
  minimize: 'minimize',
  close: 'close',
  triggerDiscordEasterEgg: 'trigger_discord_easter_egg',
  fetchMediaModeStatus: 'fetch_media_mode_status',
  fetchMediaModeGuides: 'fetch_media_mode_guides',
  fetchMediaModeTools: 'fetch_media_mode_tools',
  launchObs: 'launch_obs',
  pickObsExecutable: 'pick_obs_executable',
};

const launcher = {};
Object.keys(noArgs).forEach(function(method) {
  const command = noArgs[method];
  launcher[method] = function() { return call(command, {}); };
});

Object.assign(launcher, {
  checkLauncherUpdate: (opts) => call('check_launcher_update', {opts: orEmptyObject(opts)}),
  skipLauncherUpdate: (version) => call('skip_launcher_update', {data: {version}}),
  saveSettings: (data) => settingsSave('save_settings', {data}, true),
  login: (data) => settingsSave('login', {data}, false),
  register: (data) => settingsSave('register', {data}, false),
  loginViaSite: () => settingsSave('login_via_site', {}, false),
  resendVerification: (username) => call('resend_verification', {data: {username}}),
  retentionCheckServer: (payload) =>
      call('retention_check_server', {payload: orEmptyObject(payload)}),
  retentionClaimLink: (payload) => call('retention_claim_link', {payload: orEmptyObject(payload)}),
  fetchServerPrivilege: (serverId) => call('fetch_server_privilege', {serverId}),
  fetchServerSkin: (serverId) => call('fetch_server_skin', {serverId}),
  checkVersionStatus: (payload) => call('check_version_status', {payload}),
  prepareVersion: (v) => {
    if (v && typeof v === 'object') {
      return call(
          'prepare_version', {version: orNull(v.version), modpack: orNull(v.modpack), payload: v});
    }
    return call('prepare_version', {version: orNull(v), modpack: null, payload: null});
  },
  estimateInstall: (opts) => call('estimate_install', {opts: orEmptyObject(opts)}),
  completeMcRootSetup: (opts) =>
      settingsSave('complete_mc_root_setup', {opts: orEmptyObject(opts)}, false),
  pickMcRoot: () => settingsSave('pick_mc_root', {}, true),
  logout: () => settingsSave('logout', {}, true, SIGN_OUT_NOT_DONE),
  sendCrashReport: (opts) => call('send_crash_report', {opts: orEmptyObject(opts)}),
  launchGame: (opts) => call('launch_game', {opts}),
  reportLauncherActive: (focused) => call('report_launcher_active', {focused: focused !== false}),
  searchFriends: (query) => call('search_friends', {query}),
  friendsRequest: (username) => call('friends_request', {username}),
  friendsAccept: (requestId) => call('friends_accept', {requestId}),
  friendsDecline: (requestId) => call('friends_decline', {requestId}),
  friendsRemove: (username) => call('friends_remove', {username}),
  fetchFriendThread: (username) => call('fetch_friend_thread', {username}),
  markFriendThreadRead: (username) => call('mark_friend_thread_read', {username}),
  sendFriendTyping: (payload) => call('send_friend_typing', {payload}),
  sendFriendMessage: (payload) => call('send_friend_message', {payload}),
  showDmNotification: (opts) => call('show_dm_notification', {opts}),
  notifyDmDesktop: (opts) => call('notify_dm_desktop', {opts}),
  syncTrayBadge: (opts) => call('sync_tray_badge', {opts}),
  setFriendDmNotifyContext: (opts) => call('set_friend_dm_notify_context', {opts}),
  // An address that could not be handed to the browser is announced to the page's notices
  // ("launcher-open-failed" on the window, detail {url, error}); the answer goes on as it came.
  openExternal: (url) => call('open_external', {url}).then((answer) => {
    if (answer && answer.ok === false) {
      window.dispatchEvent(new CustomEvent(
          'launcher-open-failed',
          {detail: {url, error: typeof answer.error === 'string' ? answer.error : ''}}));
    }
    return answer;
  }),
  setMediaModeEnabled: (enabled) => call('set_media_mode_enabled', {enabled: !!enabled}),
  getMediaToolsState: (profileId) =>
      call('get_media_tools_state', {profileId: orEmptyText(profileId)}),
  syncMediaToolsNow: (profileId) =>
      call('sync_media_tools_now', {profileId: orEmptyText(profileId)}),
  removeMediaToolsNow: (profileId) =>
      call('remove_media_tools_now', {profileId: orEmptyText(profileId)}),
  openMediaFolder: (kind, profileId) =>
      call('open_media_folder', {kind, profileId: orNull(profileId)}),
  listMediaFiles: (kind, profileId) =>
      call('list_media_files', {kind, profileId: orNull(profileId)}),
  deleteMediaFile: (kind, profileId, filename) =>
      call('delete_media_file', {kind, profileId: orNull(profileId), filename}),
  getMediaThumbnail: (profileId, filename) =>
      call('get_media_thumbnail', {profileId: orNull(profileId), filename}),
  getMediaImage: (profileId, filename) =>
      call('get_media_image', {profileId: orNull(profileId), filename}),
  copyMediaImage: (profileId, filename) =>
      call('copy_media_image', {profileId: orNull(profileId), filename}),
  shareMediaScreenshot: (profileId, filename) =>
      call('share_media_screenshot', {profileId: orNull(profileId), filename}),
  publishCommunityScreenshot: (profileId, filename, caption) => call(
      'publish_community_screenshot',
      {profileId: orNull(profileId), filename, caption: orEmptyText(caption)}),
  publishCommunityPickedImage: (caption) =>
      call('publish_community_picked_image', {caption: orEmptyText(caption)}),
  fetchCommunityFeed: (cursor) => call('fetch_community_feed', {cursor: orNull(cursor)}),
  fetchCommunityPost: (postId) => call('fetch_community_post', {postId: postIdOf(postId)}),
  setCommunityLike: (postId, liked) =>
      call('set_community_like', {postId: postIdOf(postId), liked: !!liked}),
  addCommunityComment: (postId, body) =>
      call('add_community_comment', {postId: postIdOf(postId), body: orEmptyText(body)}),
  reportCommunityPost: (postId, reason, note) => call(
      'report_community_post',
      {postId: postIdOf(postId), reason: reason || 'other', note: orEmptyText(note)}),
});

const events = {
  onLauncherUpdateProgress: 'launcher-update-progress',
  onVersionProgress: 'version-progress',
  onProgress: 'launch-progress',
  onLog: 'launch-log',
  onStarted: 'launch-started',
  onClosed: 'launch-closed',
  onError: 'launch-error',
  onOpenFriendDm: 'open-friend-dm',
  onFriendsBgAlert: 'friends-bg-alert',
  onInAppToast: 'inapp-toast',
  onDeepLink: 'deep-link',
  onAcceptGameInvite: 'accept-game-invite',
  onTrayAction: 'tray-action',
  onTrayVisible: 'tray-visible',
};
Object.keys(events).forEach(function(method) {
  const event = events[method];
  launcher[method] = (callback) => listen(event, callback);
});
launcher.onOpenFriendsTab = (callback) => listen('open-friends-tab', () => callback());

window.launcher = launcher;

// The window's focus changes as the shell reports them (the callback gets a boolean); kept
// off `window.launcher`, whose members are the commands and the back-end events.
window.launcherWindow = {
  onFocusChanged(callback) {
    const api = shellApi();
    const win = api && api.window;
    if (!win || typeof win.onFocusChanged !== 'function') return function() {};
    let unlisten = null;
    try {
      Promise
          .resolve(win.onFocusChanged(function(e) {
            const p = e ? e.payload : undefined;
            callback(p && typeof p === 'object' ? !!p.focused : !!p);
          }))
          .then(
              function(fn) {
                if (typeof fn === 'function') unlisten = fn;
              },
              function() {});
    } catch (err) {
      return function() {};
    }
    return function() {
      if (typeof unlisten === 'function') unlisten();
      unlisten = null;
    };
  },
};

document.addEventListener('DOMContentLoaded', function() {
  const bar = document.querySelector('.titlebar');
  if (bar && !bar.hasAttribute(DRAG_REGION_ATTR)) bar.setAttribute(DRAG_REGION_ATTR, '');
});
})();

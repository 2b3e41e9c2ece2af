'use strict';
// The main document: its containers and ids, the script order in one shared scope, the
// policy in its meta element, the style sheets with their tokens, and the embedded fonts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {loadPage, UI_DIR} = require('./lib/page');
const {signedIn, never} = require('./lib/backends');

const SCRIPTS = [
  'launcher-bridge.js',
  'ui/startup-calls.js',
  'ui/perf.js',
  'ui/pulse-clock.js',
  'dm-marker.js',
  'game-invite.js',
  'card-covers.js',
  'server-shaders.js',
  'dm-ticks.js',
  'dm-links.js',
  'sticker-dm.js',
  'launcher-easter-egg.js',
  'ui/shared.js',
  'ui/update.js',
  'ui/settings.js',
  'ui/media-share.js',
  'ui/media-mode.js',
  'ui/media-library.js',
  'ui/media-viewer.js',
  'ui/media-guides.js',
  'ui/community-feed.js',
  'ui/community-viewer.js',
  'ui/community-compose.js',
  'ui/community.js',
  'ui/servers-head.js',
  'ui/auth-form.js',
  'ui/servers.js',
  'ui/auth.js',
  'ui/friends.js',
  'ui/friend-dm-draw.js',
  'ui/friends-alerts.js',
  'ui/dialogs.js',
  'ui/launch.js',
  'ui/inapp-toast.js',
  'renderer.js',
];

const IDS = [
  'updateScreen',
  'rewardsOverlay',
  'settingsOverlay',
  'notifyOverlay',
  'setupOverlay',
  'installOverlay',
  'crashOverlay',
  'authScreen',
  'mainApp',
  'dmNotifyStack',
  'mediaGuidesOverlay',
  'mediaViewer',
  'mediaConfirm',
  'communityViewer',
  'communityCompose',
  'friendGuideOverlay',
  'titlebarLogo',
  'launcherVersion',
  'btnHeaderUpdate',
  'btnHelp',
  'btnSettings',
  'btnMin',
  'btnClose',
  'avatar',
  'btnRewards',
  'rewardsFabDot',
  'userNick',
  'logoutBtn',
  'userRubies',
  'userPriv',
  'nickCustomField',
  'selectedVersion',
  'clientSelect',
  'versionStatus',
  'errorMsg',
  'installHint',
  'zbtPanel',
  'zbtApplyBtn',
  'playBtn',
  'siteLink',
  'helpLink',
  'mainContent',
  'contentTitle',
  'toolbarOnline',
  'lastUpdate',
  'refreshBtn',
  'tabServers',
  'tabFriends',
  'friendsTabDot',
  'friendsTabBadge',
  'tabCommunity',
  'tabMedia',
  'serversView',
  'friendsPanel',
  'communityView',
  'communityStats',
  'communityRefreshBtn',
  'communityOpenSiteBtn',
  'communityCreateBtn',
  'communityError',
  'communityFeed',
  'communityViewerImg',
  'communityViewerClose',
  'communityViewerMeta',
  'communityComposeClose',
  'communityComposeCancel',
  'communityComposePublish',
  'communityComposeStatus',
  'communityCaption',
  'communitySourceTabs',
  'communityShotProfile',
  'communityShotProfileRow',
  'communityShotsPane',
  'communityFilePane',
  'communityShotGrid',
  'communityPickFileBtn',
  'communityComposePreview',
  'mediaView',
  'progressPanel',
  'authChecking',
  'authForm',
  'authSubtitle',
  'tabLogin',
  'tabRegister',
  'authVerifyBanner',
  'authPendingBanner',
  'authUser',
  'authEmail',
  'authPass',
  'authRemember',
  'rememberRow',
  'authSubmit',
  'authSiteDivider',
  'authSiteBtn',
  'authSiteHint',
  'authResendBtn',
  'authError',
  'authHelpLink',
  'authVersion',
  'updateLauncherVersion',
];

// At load: shown (true) or hidden (false).
const AT_LOAD = {
  updateScreen: false,
  rewardsOverlay: false,
  settingsOverlay: false,
  notifyOverlay: false,
  setupOverlay: false,
  installOverlay: false,
  crashOverlay: false,
  authScreen: true,
  mainApp: false,
  mediaGuidesOverlay: false,
  mediaViewer: false,
  mediaConfirm: false,
  communityViewer: false,
  communityCompose: false,
  friendGuideOverlay: false,
  btnHeaderUpdate: false,
  tabMedia: false,
  nickCustomField: false,
};

const POLICY = 'default-src \'self\'; script-src \'self\' \'unsafe-inline\' \'unsafe-eval\' ' +
    '\'wasm-unsafe-eval\'; style-src \'self\' \'unsafe-inline\'; img-src \'self\' data: asset: ' +
    'https://mc-heads.net https://veldoran.net https://www.veldoran.net https://*.veldoran.net; ' +
    'font-src \'self\'; connect-src \'self\' ipc: http://ipc.localhost https://veldoran.net ' +
    'https://www.veldoran.net https://*.veldoran.net; object-src \'none\'; base-uri \'self\'';

function readUi(rel) { return fs.readFileSync(path.join(UI_DIR, rel), 'utf8'); }

test('every screen container and element id is present exactly once', async () => {
  const html = readUi('index.html');
  for (const id of IDS) {
    const count = (html.match(new RegExp(`id="${id}"`, 'g')) || []).length;
    assert.equal(count, 1, id);
  }
  const page = await loadPage({handlers: {check_auth: () => new Promise(() => {})}});
  for (const [id, shown] of Object.entries(AT_LOAD)) assert.equal(page.shown(id), shown, id);
  assert.equal(page.$('playBtn').disabled, true);
  assert.equal(page.$('authRemember').checked, true);
  assert.equal(page.$('authUser').maxLength, 16);
  assert.equal(page.$('serversView').classList.contains('on'), true);
  assert.equal(page.document.documentElement.lang, 'ru');
  assert.equal(page.document.title, 'Veldoran');
  const brand = page.document.querySelector('.titlebar .brand');
  assert.equal(brand.querySelector('.brand-vel').textContent, 'Veld');
  assert.equal(brand.querySelector('.brand-oran').textContent, 'Oran');
  assert.equal(page.$('btnClose').title, 'Свернуть в трей');
  assert.equal(page.$('btnMin').title, 'Свернуть');
  page.close();
});

test(
    'the scripts load in the stated order, none inline, and all run without an error', async () => {
      const page = await loadPage();
      const srcs = [...page.document.querySelectorAll('script')].map((s) => s.getAttribute('src'));
      assert.deepEqual(srcs, SCRIPTS);
      assert.equal(page.document.querySelectorAll('style').length, 0);
      // A second declaration of a shared name would stop a whole script with a SyntaxError.
      assert.deepEqual(page.errors.map((e) => e.message), []);
      // One global of each script proves that it ran to its end.
      for (const name
               of ['launcher', 'LauncherPerf', 'VnDmMarker', 'VnGameInvite', 'LauncherCovers',
                   'VnServerShaders', 'VnDmStatus', 'VnDmStickers', 'VnDmLinks', 'VnMediaShare',
                   'VnMediaMode', 'VnCommunity', 'VnInAppToast']) {
        assert.ok(page.window[name], name);
      }
      for (const fn
               of ['el', 'probeLauncherUpdateSilent', 'openSettings', 'selectionIdsMatch',
                   'setMainView', 'renderServers', 'enterMain', 'loadFriendsPanel',
                   'markAuthBootstrapDone']) {
        assert.equal(page.evaluate(`typeof ${fn}`), 'function', fn);
      }
      page.close();
    });

test('no shared name is declared twice across the classic scripts', () => {
  const declared = new Map();
  const topLevel = /^(?:const|let|var|function\*?|async function|class)\s+([A-Za-z_$][\w$]*)/gm;
  for (const rel of SCRIPTS) {
    const source = readUi(rel);
    // A script wrapped in one function keeps its names to itself.
    const code = source.replace(/^(\s*\/\/.*\n)*/, '');
    if (/^\((function|\(\)\s*=>)/.test(code)) continue;
    for (const m of source.matchAll(topLevel)) {
      assert.ok(!declared.has(m[1]), `${m[1]} in ${rel} and ${declared.get(m[1])}`);
      declared.set(m[1], rel);
    }
  }
});

test(
    'the meta policy is the window policy without media-src, and the style sheets come in order',
    async () => {
      const page = await loadPage();
      const meta = page.document.querySelector('meta[http-equiv="Content-Security-Policy"]');
      assert.equal(meta.getAttribute('content'), POLICY);
      const sheets = [...page.document.querySelectorAll('link[rel="stylesheet"]')].map(
          (l) => l.getAttribute('href'));
      assert.deepEqual(sheets, [
        'mc-theme.css', 'launcher-ui.css', 'servers-screen.css', 'friends.css', 'media.css',
        'community.css'
      ]);
      page.close();
    });

test('the theme defines its tokens, layers, reduced motion and idle mode', () => {
  const theme = readUi('mc-theme.css');
  assert.match(theme, /^@import url\('assets\/fonts\/fonts\.css'\);/);
  for (const [token, value] of [
           ['--bg', '#0a0c10'],
           ['--accent', '#c9a254'],
           ['--accent2', '#e8c878'],
           ['--play', '#34d399'],
           ['--play-dark', '#059669'],
           ['--muted', '#aeb6c8'],
           ['--danger', '#f87171'],
           ['--ok', '#6ee7a8'],
           ['--radius', '14px'],
           ['--radius-sm', '10px'],
           ['--titlebar', '36px'],
  ]) {
    assert.ok(theme.includes(`${token}: ${value};`), token);
  }
  const ui = readUi('launcher-ui.css');
  const layers = {
    '.auth-screen': 50,
    '.titlebar': 100,
    '.settings-overlay': 200,
    '.install-overlay': 240,
    '.notify-overlay': 250,
    '.crash-overlay': 260,
    '.update-screen': 2000,
    '.dm-notify-stack': 9999,
  };
  for (const [selector, z] of Object.entries(layers)) {
    const block = ui.match(new RegExp(selector.replace('.', '\\.') + '[^{]*\\{([^}]*)\\}'));
    assert.ok(block && block[1].includes(`z-index: ${z};`), selector);
  }
  assert.match(
      ui,
      /@media \(prefers-reduced-motion: reduce\)[\s\S]*animation-duration: \.01ms !important;[\s\S]*animation-iteration-count: 1 !important;/);
  for (const selector
           of ['.live-dot', '.status-dot', '.unread-dot', '.zbt-dot', '.tb-update-icon',
               '.dm-typing', '.progress-fill.indeterminate', '.refresh-icon']) {
    assert.ok(ui.includes(`body.perf-idle ${selector}`), selector);
  }
  for (const name
           of ['live-pulse', 'status-blink', 'spin', 'card-in', 'cm-feed-in', 'unread-pulse',
               'dm-typing-pulse', 'zbt-pulse', 'pulse', 'indet', 'tbUpdatePulse', 'logoRunePulse',
               'easterRingSpin', 'easterLogoReveal']) {
    assert.ok(ui.includes(`@keyframes ${name} `), name);
  }
  // The window never scrolls as a whole.
  assert.match(theme, /body \{[^}]*overflow: hidden;/);
});

test('the frame\'s measures as the sheets resolve them on the page', async () => {
  const page = await loadPage();
  const style = (node) => page.window.getComputedStyle(node);
  const one = (selector) => page.document.querySelector(selector);
  // Element, property, value.
  const cases = [
    ['#titlebarLogoImg', 'width', '32px'],
    ['#titlebarLogoImg', 'height', '32px'],
    ['#titlebarLogoImg', 'border-radius', '9px'],
    ['.update-brand .logo-mark', 'width', '32px'],
    ['#btnClose', 'width', '48px'],
    ['#btnClose', 'height', 'var(--titlebar)'],
    ['.titlebar', 'height', 'var(--titlebar)'],
    ['.titlebar-left', 'padding-left', '14px'],
    ['.titlebar-left', 'gap', '10px'],
    ['.titlebar .brand', 'font-size', '.95rem'],
    ['.sidebar', 'width', '280px'],
    ['#mainContent', 'padding', '14px 16px 12px'],
    ['.toolbar', 'min-height', '44px'],
    ['.login-card', 'max-width', '400px'],
    ['.login-card', 'padding', '28px'],
    ['.update-card', 'max-width', '420px'],
    ['.settings-panel', 'max-width', '760px'],
    ['.settings-panel', 'border-radius', '18px'],
    ['#dmNotifyStack', 'width', '340px'],
    ['#dmNotifyStack', 'right', '18px'],
    ['#dmNotifyStack', 'bottom', '18px'],
    ['#dmNotifyStack', 'gap', '10px'],
  ];
  for (const [selector, property, value] of cases) {
    const node = one(selector);
    assert.ok(node, selector);
    assert.equal(
        style(node).getPropertyValue(property).replace(/0(\.\d)/g, '$1'), value,
        `${selector} ${property}`);
  }

  // Idle mode stops the listed endless animations; a loading spinner keeps turning.
  page.document.body.classList.add('perf-idle');
  const spinner = one('#authChecking .spinner');
  assert.match(style(spinner).getPropertyValue('animation'), /spin/);
  for (const selector of ['.live-dot', '.tb-update-icon', '#friendsTabDot', '.refresh-icon']) {
    assert.equal(style(one(selector)).getPropertyValue('animation'), 'none', selector);
  }
  page.close();
});

test('every font face points at a file shipped beside it, with its licence', () => {
  const dir = path.join(UI_DIR, 'assets', 'fonts');
  const css = fs.readFileSync(path.join(dir, 'fonts.css'), 'utf8');
  const files = [...css.matchAll(/url\('([^']+)'\)/g)].map((m) => m[1]);
  assert.ok(files.length >= 5);
  for (const f of files) assert.ok(fs.statSync(path.join(dir, f)).size > 1000, f);
  assert.match(css, /font-family: 'Cormorant Garamond';[\s\S]*U\+0400-045F/);
  assert.ok(fs.existsSync(path.join(dir, 'LICENSE-Inter.txt')));
  assert.ok(fs.existsSync(path.join(dir, 'LICENSE-Cormorant-Garamond.txt')));
});

test('every preloaded font is a face of the font sheet, fetched as the sheet fetches it', () => {
  // A preload that names no face of the sheet is downloaded for nothing, and one without
  // crossorigin is not reused by the face: the font would be fetched twice.
  const css = readUi('assets/fonts/fonts.css');
  const faces = [...css.matchAll(/url\('([^']+)'\)/g)].map((m) => 'assets/fonts/' + m[1]);
  const html = readUi('index.html');
  const preloads = [...html.matchAll(/<link rel="preload"[^>]*>/g)].map((m) => m[0]);
  assert.ok(preloads.length > 0);
  for (const link of preloads) {
    const href = link.match(/href="([^"]+)"/)[1];
    assert.ok(faces.includes(href), href);
    assert.match(link, /as="font"/, href);
    assert.match(link, / crossorigin>/, href);
  }
  // Preloads come before the sheets, or they start no earlier than the faces themselves.
  assert.ok(html.indexOf('rel="preload"') < html.indexOf('rel="stylesheet"'));
});

test('every file the document and sheets refer to exists in ui/', () => {
  const html = readUi('index.html');
  const refs = [...html.matchAll(/(?:src|href)="((?!https?:|#)[^"]+)"/g)].map((m) => m[1]);
  const css = readUi('mc-theme.css') + readUi('launcher-ui.css');
  refs.push(...[...css.matchAll(/url\('((?!data:)[^']+)'\)/g)].map((m) => m[1]));
  for (const ref of refs) {
    assert.ok(fs.existsSync(path.join(UI_DIR, ref.replace(/^\.\//, ''))), ref);
  }
});

test('the tooltip of ✕ says what a close does, as the back end reports it', async () => {
  const TRAY = 'Свернуть в трей';
  const TASKBAR = 'Свернуть';
  const closeTexts =
      (page) => [page.$('btnClose').title, page.$('btnClose').getAttribute('aria-label')];
  for (const trayVisible of [false, true]) {
    const page = await loadPage({handlers: {notify_ui_ready: () => ({ok: true, trayVisible})}});
    await page.clock.tick(10);
    assert.equal(page.shell.callsOf('notify_ui_ready').length, 1);
    const first = trayVisible ? TRAY : TASKBAR;
    assert.deepEqual(closeTexts(page), [first, first], `ready with ${trayVisible}`);
    // A panel for the tray comes or goes while the launcher runs.
    page.shell.emit('tray-visible', {visible: !trayVisible});
    const then = trayVisible ? TASKBAR : TRAY;
    assert.deepEqual(closeTexts(page), [then, then], `then ${!trayVisible}`);
    for (const odd of [undefined, null, {}, {visible: 'yes'}]) {
      page.shell.emit('tray-visible', odd);
      assert.deepEqual(closeTexts(page), [then, then], JSON.stringify(odd));
    }
    page.shell.emit('tray-visible', {visible: trayVisible});
    assert.deepEqual(closeTexts(page), [first, first]);
    assert.equal(page.errors.length, 0);
    page.close();
  }
});

test(
    '✕ says what a close does as soon as the page starts, not only at the ready answer',
    async () => {
      const TRAY = 'Свернуть в трей';
      const TASKBAR = 'Свернуть';
      const closeTexts =
          (page) => [page.$('btnClose').title, page.$('btnClose').getAttribute('aria-label')];
      for (const trayVisible of [false, true]) {
        // A stored session whose check does not answer: the ready notice waits for the
        // watchdog, seconds later.
        const page = await loadPage({
          handlers: {
            check_auth: never(),
            get_tray_visible: () => ({ok: true, trayVisible}),
            notify_ui_ready: () => ({ok: true, trayVisible}),
          },
          settings: {username: 'Alex'},
        });
        await page.clock.tick(10);
        assert.equal(page.shell.callsOf('notify_ui_ready').length, 0);
        assert.equal(page.shell.callsOf('get_tray_visible').length, 1);
        const want = trayVisible ? TRAY : TASKBAR;
        assert.deepEqual(closeTexts(page), [want, want], `tray ${trayVisible}`);
        assert.equal(page.errors.length, 0);
        page.close();
      }

      // A panel that comes while the question is on its way: the older answer does not undo
      // what the event said.
      let answer = null;
      const page = await loadPage({
        handlers: {
          check_auth: never(),
          get_tray_visible: () => new Promise((resolve) => {
            answer = resolve;
          }),
        },
      });
      page.shell.emit('tray-visible', {visible: true});
      answer({ok: true, trayVisible: false});
      await page.flush();
      assert.deepEqual(closeTexts(page), [TRAY, TRAY]);
      page.shell.emit('tray-visible', {visible: false});
      assert.deepEqual(closeTexts(page), [TASKBAR, TASKBAR]);
      page.close();
    });

test('the title-bar buttons reach the window commands, settings and help', async () => {
  const page = await loadPage({
    handlers: {
      minimize: () => null,
      close: () => null,
      open_external: () => null,
      get_mc_root: () => '/games/mc'
    },
  });
  await page.clock.tick(10);
  await page.click('btnMin');
  await page.click('btnClose');
  assert.deepEqual(
      page.shell.calls.filter((c) => c.cmd === 'minimize' || c.cmd === 'close').map((c) => c.cmd),
      ['minimize', 'close']);
  await page.click('btnHelp');
  assert.deepEqual(
      page.shell.callsOf('open_external').map((c) => c.args.url), ['https://veldoran.net/help']);
  await page.click('btnSettings');
  assert.equal(page.shown('settingsOverlay'), true);
  assert.equal(page.$('mcRootPath').textContent, '/games/mc');
  // The page keeps its state: closing only hides the window.
  assert.equal(page.shown('authScreen'), true);
  page.close();
});

test('drop-down lists and check boxes are drawn as the theme\'s own controls', async () => {
  const page = await loadPage();
  const style = (selector) => page.window.getComputedStyle(page.document.querySelector(selector));
  // WebKitGTK's native look is a light box under the theme's light text: every select and
  // check box must leave it, with a dark field and a drawn arrow or tick of ours.
  const cases = [
    ['#clientSelect', 'appearance', 'none'],
    ['#clientSelect', '-webkit-appearance', 'none'],
    ['#clientSelect', 'background-color', 'rgb(13, 17, 24)'],
    ['#clientSelect', 'background-image', 'url("assets/icons/chevron-down.svg")'],
    ['#clientSelect', 'padding-right', '34px'],
    ['#nickSelect', 'appearance', 'none'],
    ['#nickSelect', 'background-image', 'url("assets/icons/chevron-down.svg")'],
    ['#authRemember', 'appearance', 'none'],
    ['#authRemember', '-webkit-appearance', 'none'],
    ['#authRemember', 'width', '16px'],
    ['#authRemember', 'background-image', 'url("assets/icons/check.svg")'],
    ['#notifySwitch', 'appearance', 'none'],
  ];
  for (const [selector, property, value] of cases) {
    assert.equal(style(selector).getPropertyValue(property), value, `${selector} ${property}`);
  }
  // Every select, also one added later, and an unticked box without the tick.
  const extra = page.document.createElement('select');
  page.document.body.appendChild(extra);
  assert.equal(page.window.getComputedStyle(extra).getPropertyValue('appearance'), 'none');
  page.$('authRemember').checked = false;
  assert.notEqual(
      style('#authRemember').getPropertyValue('background-image'), 'url("assets/icons/check.svg")');

  // The focus ring is the text fields' own: a gold border and a soft gold glow.
  const rules = [...page.document.styleSheets].flatMap((s) => [...s.cssRules]);
  const focus = rules.find((r) => r.selectorText && /(^|,\s*)select:focus\b/.test(r.selectorText));
  assert.ok(focus, 'a select:focus rule');
  assert.equal(focus.style.getPropertyValue('border-color'), 'var(--accent)');
  assert.match(focus.style.getPropertyValue('box-shadow'), /rgba\(201, 162, 84/);
  const boxFocus = rules.find(
      (r) => r.selectorText === 'input[type=\'checkbox\']:focus-visible' ||
          r.selectorText === 'input[type="checkbox"]:focus-visible');
  assert.ok(boxFocus, 'a check box focus rule');
  assert.equal(boxFocus.style.getPropertyValue('outline'), '2px solid var(--accent)');
  page.close();
});

test(
    'the login screen scrolls when the box is taller than the space under the title bar',
    async () => {
      const page = await loadPage();
      const style = (selector) =>
          page.window.getComputedStyle(page.document.querySelector(selector));
      assert.equal(style('.auth-screen').getPropertyValue('overflow-y'), 'auto');
      // Auto margins centre the box while it fits and keep its top in view when it does not.
      assert.equal(style('.login-card').getPropertyValue('margin'), 'auto');
      assert.equal(style('.login-card').getPropertyValue('flex-shrink'), '0');
      page.close();
    });

test('title-bar and panel buttons show our own drawings, not font symbols', async () => {
  const page = await loadPage();
  // Button, icon class, drawing.
  const cases = [
    ['btnSettings', 'icon-settings', 'settings.svg'],
    ['btnMin', 'icon-minimize', 'minimize.svg'],
    ['btnClose', 'icon-close', 'close.svg'],
    ['settingsCloseBtn', 'icon-close', 'close.svg'],
    ['rewardsCloseBtn', 'icon-close', 'close.svg'],
  ];
  for (const [id, cls, file] of cases) {
    const button = page.$(id);
    assert.equal(button.textContent.trim(), '', `${id} has no text glyph`);
    const icon = button.querySelector('.icon.' + cls);
    assert.ok(icon, `${id} holds .${cls}`);
    assert.equal(icon.getAttribute('aria-hidden'), 'true');
    const mask = page.window.getComputedStyle(icon);
    assert.equal(mask.getPropertyValue('mask-image'), `url("assets/icons/${file}")`, id);
    assert.equal(mask.getPropertyValue('-webkit-mask-image'), `url("assets/icons/${file}")`, id);
    assert.ok(fs.statSync(path.join(UI_DIR, 'assets', 'icons', file)).size > 0, file);
  }
  // No symbol outside our fonts is left in the document's buttons (Inter draws the simple
  // arrows U+2190–U+2199, as in "Проверить → Update").
  for (const button of page.document.querySelectorAll('button')) {
    assert.doesNotMatch(button.textContent, /[\u219A-\u2BFF\u{1F000}-\u{1FAFF}]/u, button.id);
  }
  page.close();
});

test('a server card without an icon of its own shows the game-pad drawing', async () => {
  const servers = [
    {id: 'a', name: 'A', statusKnown: true, online: true, players: 1},
    {id: 'b', name: 'B', statusKnown: true, online: true, players: 1, icon: 'https://x/y.png'},
    {id: 'c', name: 'C', statusKnown: true, online: true, players: 1, icon: 'RPG'},
  ];
  const page = await loadPage({
    handlers: signedIn({
      cached_launcher_data: () => ({servers}),
      fetch_launcher_data: () => ({servers}),
    }),
  });
  await page.clock.tick(50);
  const icons = [...page.document.querySelectorAll('#serversGrid .server-card .server-icon')];
  assert.equal(icons.length, 3);
  // Card, drawing shown, text shown.
  const cases = [[0, true, ''], [1, true, ''], [2, false, 'RPG']];
  for (const [i, drawn, text] of cases) {
    assert.equal(!!icons[i].querySelector('.icon.icon-gamepad'), drawn, `card ${i}`);
    assert.equal(icons[i].textContent, text, `card ${i}`);
  }
  const drawing = icons[0].querySelector('.icon-gamepad');
  assert.equal(
      page.window.getComputedStyle(drawing).getPropertyValue('mask-image'),
      'url("assets/icons/gamepad.svg")');
  page.close();
});

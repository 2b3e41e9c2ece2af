'use strict';
// Loads the real main document with all its scripts in one shared scope, the way the launcher
// window does, against the fake shell and the fake clock. Nothing outside ui/ is fetched.

const path = require('node:path');
const fs = require('node:fs');
const {JSDOM, VirtualConsole, requestInterceptor} = require('jsdom');
const {FakeClock, flush} = require('./fake-clock');
const {createFakeShell} = require('./fake-shell');

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');
// The page's own origin in the tests; the program serves it from its custom scheme.
const UI_URL = 'http://launcher.test/';
const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Files of ui/ under the page's origin; every other address answers 404 without a request
// leaving the process.
const uiOnly = requestInterceptor((request) => {
  const url = new URL(request.url);
  if (url.origin + '/' !== UI_URL) return new Response('', {status: 404});
  const file = path.resolve(UI_DIR, '.' + decodeURIComponent(url.pathname));
  if (!file.startsWith(UI_DIR + path.sep) || !fs.existsSync(file)) {
    return new Response('', {status: 404});
  }
  const type = MIME[path.extname(file)] || 'application/octet-stream';
  return new Response(fs.readFileSync(file), {headers: {'Content-Type': type}});
});

const DEFAULT_SETTINGS = {
  username: '',
  ram: 4,
  selectionId: '',
  serverId: null,
  apiUrl: 'https://veldoran.net',
  mcRoot: '',
  mcRootSetupDone: true,
  notificationsEnabled: false,
  notificationsPromptDone: true,
};

// Answers of a back end where nobody is signed in; tests replace what they need.
function baseHandlers(settingsOverride) {
  const settings = {...DEFAULT_SETTINGS, ...(settingsOverride || {})};
  return {
    settings,
    handlers: {
      get_settings: () => ({...settings}),
      save_settings: (args) => {
        Object.assign(settings, args.data);
        return {ok: true};
      },
      get_app_version: () => '1.5.84',
      notify_ui_ready: () => null,
      get_tray_visible: () => ({ok: true, trayVisible: true}),
      check_auth: () => ({authenticated: false}),
      check_launcher_update: () => ({status: 'none'}),
      get_local_extras: () => (
          {customGame: {id: '__custom__'}, friendGame: {id: '__play_with_friend__'}, modpacks: {}}),
      logout: () => {
        return {success: true};
      },
      set_friend_dm_notify_context: () => ({ok: true}),
      report_launcher_active: () => ({ok: true}),
    },
  };
}

async function loadPage({handlers = {}, settings, html, beforeScripts, url, file} = {}) {
  const clock = new FakeClock();
  const base = baseHandlers(settings);
  const allHandlers = {...base.handlers, ...handlers};
  const shell = createFakeShell({handlers: allHandlers, clock});
  const errors = [];
  const consoleLines = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => errors.push(e));
  ['log', 'info', 'warn', 'error'].forEach(
      (level) => virtualConsole.on(
          level, (...args) => consoleLines.push({level, text: args.map(String).join(' ')})));

  const options = {
    url: UI_URL + (url || 'index.html'),
    runScripts: 'dangerously',
    resources: {interceptors: [uiOnly]},
    virtualConsole,
    beforeParse(window) {
      clock.install(window);
      window.__VELDORAN__ = shell.api;
      if (beforeScripts) beforeScripts(window, clock);
    },
  };
  const source =
      html === undefined ? fs.readFileSync(path.join(UI_DIR, file || 'index.html'), 'utf8') : html;
  const dom = new JSDOM(source, options);
  const {window} = dom;
  await new Promise((resolve) => {
    if (window.document.readyState === 'complete')
      resolve();
    else
      window.addEventListener('load', () => resolve());
  });
  await flush();

  const page = {
    dom,
    window,
    document: window.document,
    shell,
    clock,
    settings: base.settings,
    errors,
    consoleLines,
    flush,
    $: (id) => window.document.getElementById(id),
    // The page's shared global scope (let/const of the classic scripts included).
    evaluate: (source) => window.eval(source),
    // The cards of the page's own notices, as [title, text] each.
    notices() {
      return [...window.document.querySelectorAll('#dmNotifyStack .dm-notify-notice')].map(
          (card) =>
              [card.querySelector('strong').textContent, card.querySelector('.msg').textContent]);
    },
    shown(id) {
      const node = window.document.getElementById(id);
      return !!node && node.style.display !== 'none';
    },
    async click(id) {
      window.document.getElementById(id).click();
      await flush();
    },
    async type(id, value) {
      const node = window.document.getElementById(id);
      node.value = value;
      node.dispatchEvent(new window.Event('input', {bubbles: true}));
      await flush();
    },
    close() { window.close(); },
  };
  return page;
}

module.exports = {
  loadPage,
  UI_DIR,
  DEFAULT_SETTINGS
};

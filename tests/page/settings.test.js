'use strict';
// The settings screen: each control saves its setting or calls its command, with the texts
// the screen shows on failure.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {loadPage} = require('./lib/page');

const REPO = path.join(__dirname, '..', '..');

async function settingsPage(handlers = {}, settings) {
  const p = await loadPage({
    handlers: {
      get_app_version: () => '1.5.84',
      get_mc_root: () => '/games/mc',
      get_max_ram_gb: () => 12,
      save_settings: () => ({ok: true}),
      fetch_media_mode_status: () => ({ok: true, approved: false}),
      ...handlers,
    },
    settings,
  });
  await p.clock.tick(10);
  await p.click('btnSettings');
  return p;
}

function slide(p, value, event = 'input') {
  p.$('ramSlider').value = String(value);
  p.$('ramSlider').dispatchEvent(new p.window.Event(event, {bubbles: true}));
}

test('opening fills the screen from the back end', async () => {
  const p = await settingsPage({}, {ram: 6, notificationsEnabled: true});
  assert.equal(p.shown('settingsOverlay'), true);
  assert.equal(p.$('ramSlider').max, '12');
  assert.equal(p.$('ramSlider').min, '2');
  assert.equal(p.$('ramSlider').value, '6');
  assert.equal(p.$('ramValue').textContent, '6G');
  assert.equal(p.$('mcRootPath').textContent, '/games/mc');
  assert.equal(p.$('notifySwitch').checked, true);
  assert.equal(p.$('settingsVersion').textContent, 'v1.5.84');
  assert.equal(p.$('launcherUpdateCheckStatus').textContent, '');
  p.close();
});

test('memory: clamped, shown, kept and saved on every movement and on closing', async () => {
  const p = await settingsPage({get_max_ram_gb: () => 1}, {ram: 1});
  assert.equal(p.$('ramSlider').max, '2', 'a maximum below 2 still allows 2');
  assert.equal(p.$('ramValue').textContent, '2G');
  p.shell.handlers.get_max_ram_gb = () => 12;
  await p.evaluate('configureRamSlider()');
  p.shell.calls.length = 0;

  const cases = [['8', 'input', 8], ['9', 'change', 9], ['4', 'input', 4], ['12', 'input', 12]];
  for (const [value, event, expected] of cases) {
    slide(p, value, event);
    await p.flush();
    assert.equal(p.$('ramValue').textContent, expected + 'G', value);
    assert.equal(p.evaluate('settings.ram'), expected);
    assert.equal(p.evaluate('getLaunchRamGb()'), expected);
  }
  assert.deepEqual(
      p.shell.callsOf('save_settings').map((c) => c.args.data),
      [{ram: 8}, {ram: 9}, {ram: 4}, {ram: 12}]);
  for (const [max, value, expected] of [
           ['', '40', 32], ['abc', '1', 2], ['12', '40', 12], ['12', 'abc', 4], ['12', '0', 4],
           ['12', '6.7', 6]]) {
    p.$('ramSlider').max = max;
    p.$('ramSlider').value = value;
    assert.equal(
        p.evaluate('clampRamGb(' + JSON.stringify(value) + ')'), expected, `${max} ${value}`);
  }
  p.$('ramSlider').max = '12';
  slide(p, 7, 'none');
  await p.click('settingsCloseBtn');
  assert.equal(p.shown('settingsOverlay'), false);
  assert.deepEqual(p.shell.callsOf('save_settings').at(-1).args.data, {ram: 7});
  p.close();
});

test(
    'a refused save says why, once while it lasts; a failing settings read keeps the old copy',
    async () => {
      const refusal = 'Настройки не сохранены: не удалось прочитать /home/p/settings.json ' +
          '(Permission denied)';
      const card = ['Настройки не сохранены', refusal.slice('Настройки не сохранены: '.length)];
      const p = await settingsPage({save_settings: () => Promise.reject(refusal)}, {ram: 5});
      for (const value of [6, 7, 8]) {
        slide(p, value);
        await p.flush();
      }
      assert.equal(p.$('ramValue').textContent, '8G');
      assert.deepEqual(p.notices(), [card]);
      await p.click('settingsCloseBtn');
      p.shell.handlers.get_settings = () => Promise.reject('json: broken');
      await p.click('btnSettings');
      assert.equal(p.shown('settingsOverlay'), true);
      assert.equal(p.evaluate('settings.ram'), 8);
      // Gone from the screen, the refusal is told again at the next refused save.
      await p.clock.tick(13000);
      assert.deepEqual(p.notices(), []);
      slide(p, 9);
      await p.flush();
      assert.deepEqual(p.notices(), [card]);
      p.close();
    });

test(
    'a save that set an unreadable file aside tells where it went, and only that save',
    async () => {
      const notice =
          'Старые настройки нельзя прочитать: … /home/p/settings.json.unreadable-20260101-101010';
      let answers = [{ram: 6, settingsNotice: notice}, {ram: 7}];
      const p = await settingsPage({save_settings: () => answers.shift()}, {ram: 5});
      slide(p, 6);
      await p.flush();
      slide(p, 7);
      await p.flush();
      assert.deepEqual(p.notices(), [['Настройки начаты заново', notice]]);
      await p.clock.tick(13000);
      assert.deepEqual(p.notices(), []);
      p.close();
    });

test('game folder: open, pick through the picker command, help', async () => {
  let roots = ['/games/mc', '/games/new'];
  const p = await settingsPage({
    get_mc_root: () => roots[0],
    open_mc_folder: () => ({ok: false, error: 'Папка недоступна'}),
    pick_mc_root: () => ({ok: true, path: '/games/new'}),
    open_external: () => null,
  });
  await p.click('mcRootOpenBtn');
  assert.equal(p.shell.callsOf('open_mc_folder').length, 1);
  roots = ['/games/new'];
  await p.click('mcRootPickBtn');
  assert.equal(p.shell.callsOf('pick_mc_root').length, 1);
  assert.equal(p.evaluate('settings.mcRoot'), '/games/new');
  assert.equal(p.$('mcRootPath').textContent, '/games/new');

  p.shell.handlers.pick_mc_root = () => ({ok: false});
  roots = ['/elsewhere'];
  await p.click('mcRootPickBtn');
  assert.equal(p.$('mcRootPath').textContent, '/games/new', 'a cancelled pick changes nothing');
  await p.click('mcRootHelpBtn');
  assert.match(p.shell.callsOf('open_external').at(-1).args.url, /^https:\/\/veldoran\.net\/help/);
  p.close();
});

// The folder pick is the player's save: a refused one and a file set aside are told as the
// screen's other saves are; a closed dialog says nothing.
test('game folder: a refused pick says why, a file set aside says where it went', async () => {
  const refusal = 'Настройки не сохранены: не удалось записать /home/p/.config/veldoran/' +
      'settings.json (Read-only file system)';
  const card = ['Настройки не сохранены', refusal.slice('Настройки не сохранены: '.length)];
  const notice =
      'Старые настройки нельзя прочитать: … /home/p/settings.json.unreadable-20260101-101010';
  let pick = () => ({ok: false, error: refusal});
  let root = '/games/mc';
  const p = await settingsPage({get_mc_root: () => root, pick_mc_root: () => pick()});
  await p.click('mcRootPickBtn');
  assert.deepEqual(p.notices(), [card]);
  assert.equal(p.$('mcRootPath').textContent, '/games/mc');
  assert.equal(p.evaluate('settings.mcRoot'), '');
  await p.clock.tick(13000);

  pick = () => ({ok: false, cancelled: true});
  await p.click('mcRootPickBtn');
  assert.deepEqual(p.notices(), []);

  pick = () => ({ok: true, path: '/games/new', settingsNotice: notice});
  root = '/games/new';
  await p.click('mcRootPickBtn');
  assert.deepEqual(p.notices(), [['Настройки начаты заново', notice]]);
  assert.equal(p.$('mcRootPath').textContent, '/games/new');
  assert.equal(p.errors.length, 0);
  p.close();
});

test('notifications switch: on, refused, off, thrown', async () => {
  let enable = () => ({ok: true});
  const p = await settingsPage({
    enable_notifications: () => enable(),
    disable_notifications: () => ({ok: true}),
  });
  const flip = async (on) => {
    p.$('notifySwitch').checked = on;
    p.$('notifySwitch').dispatchEvent(new p.window.Event('change', {bubbles: true}));
    await p.flush();
  };
  const cases = [
    [true, () => ({ok: true}), true, ''],
    [false, null, false, ''],
    [true, () => ({ok: false, error: 'Нет демона уведомлений'}), false, 'Нет демона уведомлений'],
    [true, () => ({ok: false}), false, 'Не удалось включить уведомления'],
    [true, () => Promise.reject('сбой шины'), false, 'сбой шины'],
    [true, () => Promise.reject(''), false, 'Ошибка уведомлений'],
  ];
  for (const [on, answer, checked, error] of cases) {
    if (answer) enable = answer;
    await flip(on);
    assert.equal(p.$('notifySwitch').checked, checked, `${on} ${error}`);
    assert.equal(p.$('notifyError').textContent, error);
  }
  assert.equal(p.shell.callsOf('disable_notifications').length, 1);
  p.close();
});

test('removal: the status line follows the uninstaller start', async () => {
  let answer = () => ({ok: true});
  const p = await settingsPage({start_uninstall: () => answer()});
  const cases = [
    [() => ({ok: true}), 'Следуйте инструкциям в окне удаления…'],
    [() => ({ok: false, error: 'Uninstall не найден'}), 'Uninstall не найден'],
    [() => ({ok: false}), 'Не удалось запустить удаление'],
    [() => Promise.reject('Permission denied'), 'Permission denied'],
    [() => Promise.reject(''), 'Ошибка удаления'],
  ];
  for (const [given, line] of cases) {
    answer = given;
    await p.click('uninstallBtn');
    assert.equal(p.$('uninstallStatus').textContent, line);
  }
  assert.equal(p.shell.callsOf('start_uninstall').length, cases.length);
  p.close();
});

test(
    'removal: the hint names the uninstaller the button starts, or that there is none',
    async () => {
      // The program the install puts in its install root, and a build beside the launcher.
      const names = fs.readFileSync(path.join(REPO, 'core/update/package_names.h'), 'utf8');
      const program = /kUninstallerExeName = "([^"]+)"/.exec(names)[1];
      const start = 'Убрать лаунчер с компьютера';
      const cases = [
        [
          'installed', {uninstaller: '~/.local/share/Veldoran/' + program},
          start + ' — кнопкой ниже или программой ~/.local/share/Veldoran/' + program
        ],
        [
          'run from a build', {uninstaller: '~/src/veldoran/build/launcher/' + program},
          start + ' — кнопкой ниже или программой ~/src/veldoran/build/launcher/' + program
        ],
        [
          'outside the home', {uninstaller: '/opt/<b>veldoran</b>/' + program},
          start + ' — кнопкой ниже или программой /opt/<b>veldoran</b>/' + program
        ],
        [
          'none found', {uninstaller: null},
          start + ': программа ' + program +
              ' не найдена ни в папке установки, ни рядом с лаунчером'
        ],
        // An answer that does not say: nothing untrue either.
        ['not said', {}, start + ' — кнопкой ниже'],
      ];
      for (const [name, extra, expected] of cases) {
        const p =
            await settingsPage({notify_ui_ready: () => ({ok: true, trayVisible: false, ...extra})});
        assert.equal(p.shell.callsOf('notify_ui_ready').length, 1, name);
        const hint = p.$('uninstallBtn').closest('.settings-block').querySelector('.settings-hint');
        assert.equal(hint.textContent, expected, name);
        // The path is text, set apart so that a long one wraps inside the panel.
        const shown = hint.querySelector('.settings-path');
        assert.equal(shown ? shown.textContent : null, extra.uninstaller || null, name);
        // Windows's own settings, which this system does not have.
        for (const foreign of ['Параметры', 'Apps', 'Приложения', 'Windows']) {
          assert.equal(hint.textContent.includes(foreign), false, name + ': ' + foreign);
        }
        p.close();
      }
    });

test('media mode: hidden without approval, switch saved through its command', async () => {
  let status = {ok: true, approved: false, mediaModeEnabled: true};
  const p = await settingsPage(
      {
        fetch_media_mode_status: () => status,
        set_media_mode_enabled: (args) => ({ok: true, mediaModeEnabled: args.enabled}),
      },
      {mediaModeEnabled: true});
  await p.evaluate('refreshMediaModeSettingsUi()');
  assert.equal(p.shown('mediaModeBlock'), false);

  status = {ok: true, approved: false, forcedOff: true};
  await p.evaluate('refreshMediaModeSettingsUi()');
  assert.equal(p.evaluate('settings.mediaModeEnabled'), false);

  status = {ok: true, approved: true, mediaModeEnabled: false};
  await p.evaluate('refreshMediaModeSettingsUi()');
  assert.equal(p.shown('mediaModeBlock'), true);
  assert.equal(p.$('mediaModeSwitch').checked, false);

  p.$('mediaModeSwitch').checked = true;
  p.$('mediaModeSwitch').dispatchEvent(new p.window.Event('change', {bubbles: true}));
  await p.flush();
  assert.deepEqual(p.shell.callsOf('set_media_mode_enabled').at(-1).args, {enabled: true});
  assert.equal(p.evaluate('settings.mediaModeEnabled'), true);
  assert.equal(p.$('mediaModeSwitch').disabled, false);

  p.shell.handlers.set_media_mode_enabled = () => ({ok: false, mediaModeEnabled: false});
  p.$('mediaModeSwitch').checked = true;
  p.$('mediaModeSwitch').dispatchEvent(new p.window.Event('change', {bubbles: true}));
  await p.flush();
  assert.equal(p.$('mediaModeStatus').textContent, 'Медиа-режим недоступен без одобрения');
  assert.equal(p.shown('mediaModeBlock'), false);
  p.close();
});

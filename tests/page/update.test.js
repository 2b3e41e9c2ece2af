'use strict';
// The update screen: the silent probe behind the title-bar button, the manual check of the
// settings screen, the prompt, the hand-off screen and its failures, and skipping a version.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');

const OFFER = {
  status: 'available',
  updateAvailable: true,
  version: '1.5.90',
  current: '1.5.84',
  changelog: 'Быстрее',
  downloadUrl: 'https://veldoran.net/b.zip',
  sha256: 'ab',
  remote: {
    version: '1.5.90',
    changelog: 'Быстрее',
    downloadUrl: 'https://veldoran.net/b.zip',
    sha256: 'ab'
  },
};
const SKIPPED = {
  status: 'skipped',
  updateAvailable: false,
  skipped: true,
  current: '1.5.84'
};

async function page(handlers = {}) {
  const p = await loadPage({
    handlers: {
      get_app_version: () => '1.5.84',
      get_mc_root: () => '/games/mc',
      get_max_ram_gb: () => 16,
      fetch_media_mode_status: () => ({ok: true, approved: false}),
      ...handlers,
    },
  });
  await p.clock.tick(10);
  return p;
}

const text = (p, id) => p.$(id).textContent;

test(
    'the silent probe shows or hides the title-bar button and a failure changes nothing',
    async () => {
      let answer = OFFER;
      const p = await page({check_launcher_update: () => answer});
      const cases = [
        [OFFER, true],
        [SKIPPED, false],
        [{status: 'upToDate', updateAvailable: false}, false],
        [{status: 'error', updateAvailable: false, error: 'HTTP 500'}, false],
        [{updateAvailable: true, remote: {version: '1.6.0'}}, true],
      ];
      for (const [given, shown] of cases) {
        answer = given;
        await p.evaluate('probeLauncherUpdateSilent()');
        assert.equal(p.shown('btnHeaderUpdate'), shown, JSON.stringify(given));
      }
      p.shell.handlers.check_launcher_update = () => Promise.reject('сеть: timed out');
      await p.evaluate('probeLauncherUpdateSilent()');
      assert.equal(p.shown('btnHeaderUpdate'), true, 'the offline probe leaves it');
      assert.equal(p.shown('updateScreen'), false);
      assert.deepEqual(p.shell.callsOf('check_launcher_update')[0].args, {opts: {}});
      p.close();
    });

test(
    'the title-bar button opens the prompt; confirming hands off and the screen says so',
    async () => {
      const p = await page({
        check_launcher_update: () => OFFER,
        start_launcher_update: () =>
            ({ok: true, status: 'handoff', mode: 'in-launcher', version: '1.5.90'}),
      });
      await p.evaluate('probeLauncherUpdateSilent()');
      await p.click('btnHeaderUpdate');
      assert.equal(p.shown('updateScreen'), true);
      assert.equal(text(p, 'updateStatus'), 'Вам доступно обновление');
      assert.equal(text(p, 'updateDetail'), 'v1.5.84 → v1.5.90');
      assert.equal(
          text(p, 'updateVersion'), 'Что нового: Быстрее\n\nЗагрузить и установить сейчас?');
      assert.equal(p.shown('updatePromptActions'), true);
      assert.equal(p.shown('updateActions'), false);

      await p.click('updateConfirmBtn');
      assert.equal(p.shell.callsOf('start_launcher_update').length, 1);
      assert.equal(text(p, 'updateStatus'), 'Update запущен…');
      assert.equal(text(p, 'updateDetail'), 'Лаунчер закрывается');
      assert.equal(p.shown('updatePromptActions'), false);
      assert.equal(p.shown('updateActions'), false);
      p.close();
    });

test('start answers: up to date closes; busy, rejections and a give-up answer fail', async () => {
  let start = () => ({ok: true, status: 'upToDate', current: '1.5.84'});
  const p = await page(
      {check_launcher_update: () => OFFER, start_launcher_update: (...a) => start(...a)});
  await p.evaluate('probeLauncherUpdateSilent()');

  await p.click('btnHeaderUpdate');
  await p.click('updateConfirmBtn');
  assert.equal(p.shown('updateScreen'), false);
  assert.equal(p.shown('btnHeaderUpdate'), false);
  assert.equal(p.evaluate('pendingLauncherUpdate'), null);

  const failures = [
    [() => ({status: 'busy'}), 'Обновление уже выполняется'],
    [() => ({status: 'busy', error: 'Идёт обновление'}), 'Идёт обновление'],
    [() => Promise.reject('io: нет места'), 'io: нет места'],
    [
      () =>
          ({ok: false, error: 'Не удалось обновить. Скачайте Setup с сайта: https://veldoran.net'}),
      'Не удалось обновить. Скачайте Setup с сайта: https://veldoran.net'
    ],
    [() => ({ok: false}), 'Ошибка'],
  ];
  for (const [answer, detail] of failures) {
    start = answer;
    p.evaluate('showUpdatePrompt(' + JSON.stringify(OFFER) + ')');
    await p.click('updateConfirmBtn');
    assert.equal(text(p, 'updateStatus'), 'Не удалось запустить Update');
    assert.equal(text(p, 'updateDetail'), detail);
    assert.equal(p.shown('updateActions'), true);
    assert.equal(p.shown('btnHeaderUpdate'), true);
    assert.equal(p.$('updateFill').classList.contains('indeterminate'), false);
    assert.equal(p.evaluate('launcherUpdateRunning'), false);
  }

  // "Повторить" after a give-up answer tries again and can succeed.
  start = () => ({ok: true, status: 'handoff'});
  await p.click('updateRetryBtn');
  assert.equal(text(p, 'updateStatus'), 'Update запущен…');
  assert.equal(p.shown('updateActions'), false);
  p.close();
});

test(
    'continuing without the update skips the pending version; later keeps the button', async () => {
      const p = await page(
          {check_launcher_update: () => OFFER, skip_launcher_update: () => ({ok: true})});
      await p.evaluate('probeLauncherUpdateSilent()');
      await p.click('btnHeaderUpdate');
      await p.click('updateLaterBtn');
      assert.equal(p.shown('updateScreen'), false);
      assert.equal(p.shown('btnHeaderUpdate'), true);

      p.evaluate('failUpdateStart("x")');
      await p.click('updateSkipBtn');
      assert.deepEqual(
          p.shell.callsOf('skip_launcher_update').map((c) => c.args),
          [{data: {version: '1.5.90'}}]);
      assert.equal(p.shown('updateScreen'), false);
      assert.equal(p.shown('btnHeaderUpdate'), false);
      assert.equal(p.evaluate('pendingLauncherUpdate'), null);
      p.close();
    });

test('the manual check writes its status line and shows a skipped version anyway', async () => {
  let answer = SKIPPED;
  const p = await page({
    check_launcher_update: () => answer,
    start_launcher_update: () => ({ok: true, status: 'handoff'}),
  });
  await p.click('btnSettings');
  const status =
      () => [text(p, 'launcherUpdateCheckStatus'), p.$('launcherUpdateCheckStatus').dataset.tone];

  await p.evaluate('probeLauncherUpdateSilent()');
  assert.equal(p.shown('btnHeaderUpdate'), false);
  answer = {...SKIPPED, remote: {version: '1.5.90'}};
  await p.click('btnCheckLauncherUpdate');
  assert.deepEqual(p.shell.callsOf('check_launcher_update').at(-1).args, {opts: {manual: true}});
  assert.deepEqual(status(), ['Доступна v1.5.90 — подтвердите загрузку', 'gold']);
  assert.equal(p.shown('settingsOverlay'), false);
  assert.equal(p.shown('updateScreen'), true);
  await p.click('updateConfirmBtn');
  assert.equal(p.shell.callsOf('start_launcher_update').length, 1);

  const cases = [
    [{status: 'upToDate', current: '1.5.84'}, 'Актуальная версия v1.5.84', 'ok'],
    [
      {status: 'error', error: 'HTTP 503 Service Unavailable'}, 'HTTP 503 Service Unavailable',
      'danger'
    ],
    [{status: 'error'}, 'Не удалось проверить обновление', 'danger'],
    [{status: 'none'}, 'Не удалось определить статус обновления', 'danger'],
  ];
  for (const [given, line, tone] of cases) {
    answer = given;
    await p.click('btnCheckLauncherUpdate');
    assert.deepEqual(status(), [line, tone], JSON.stringify(given));
    assert.equal(p.$('btnCheckLauncherUpdate').disabled, false);
  }
  p.shell.handlers.check_launcher_update = () => Promise.reject('');
  await p.click('btnCheckLauncherUpdate');
  assert.deepEqual(status(), ['Нет связи с сервером', 'danger']);
  p.close();
});

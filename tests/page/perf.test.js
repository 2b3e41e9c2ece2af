'use strict';
// Idle mode: the body class that stops endless animations, the activity ping every 45 s
// while the window is in front, and the servers screen's timers that follow it.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn} = require('./lib/backends');

function pings(page) {
  return page.shell.callsOf('report_launcher_active').map((c) => c.args.focused);
}

function setHidden(page, hidden) {
  Object.defineProperty(page.document, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  page.document.dispatchEvent(new page.window.Event('visibilitychange'));
}

test(
    'in front the page pings at once and every 45 s; idle stops pings and animations', async () => {
      const page = await loadPage();
      const body = page.document.body;
      assert.deepEqual(pings(page), [true]);
      await page.clock.tick(90000);
      assert.deepEqual(pings(page), [true, true, true]);
      assert.equal(body.classList.contains('perf-idle'), false);

      page.window.dispatchEvent(new page.window.Event('blur'));
      await page.flush();
      assert.equal(body.classList.contains('perf-idle'), true);
      assert.equal(page.evaluate('LauncherPerf.isIdle()'), true);
      assert.equal(page.window.VnServerShaders.paused, true);
      await page.clock.tick(200000);
      assert.equal(pings(page).length, 3);

      page.window.dispatchEvent(new page.window.Event('focus'));
      await page.flush();
      assert.equal(pings(page).length, 4, 'showing the window again pings at once');
      page.window.dispatchEvent(new page.window.Event('focus'));
      await page.flush();
      assert.equal(pings(page).length, 4, 'a second focus neither pings nor restarts the timer');
      await page.clock.tick(45000);
      assert.equal(pings(page).length, 5);
      assert.equal(body.classList.contains('perf-idle'), false);
      page.close();
    });

test('a hidden document stays idle whatever focus the shell reports', async () => {
  const page = await loadPage();
  setHidden(page, true);
  await page.flush();
  assert.equal(page.document.body.classList.contains('perf-idle'), true);
  page.shell.emit('shell://focus-changed', true);
  page.window.dispatchEvent(new page.window.Event('focus'));
  await page.flush();
  assert.equal(page.document.body.classList.contains('perf-idle'), true);
  setHidden(page, false);
  await page.flush();
  assert.equal(page.document.body.classList.contains('perf-idle'), false);
  page.shell.emit('shell://focus-changed', false);
  await page.flush();
  assert.equal(page.document.body.classList.contains('perf-idle'), true);
  page.close();
});

test('the servers screen stops polling while idle and starts again when shown', async () => {
  const page = await loadPage({handlers: signedIn()});
  await page.clock.tick(10);
  const statusCalls = () => page.shell.callsOf('fetch_servers_status').length;
  await page.clock.tick(15000);
  assert.equal(statusCalls(), 1);
  page.window.dispatchEvent(new page.window.Event('blur'));
  await page.flush();
  await page.clock.tick(120000);
  assert.equal(statusCalls(), 1);
  page.window.dispatchEvent(new page.window.Event('focus'));
  await page.flush();
  await page.clock.tick(15000);
  assert.equal(statusCalls(), 2);
  page.close();
});

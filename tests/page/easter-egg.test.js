'use strict';
// The title bar's secret: seven quick logo clicks or the arrow-key code.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');

async function titlebar() {
  const page = await loadPage({
    handlers: {trigger_discord_easter_egg: () => null, open_external: () => null},
  });
  page.window.Date.now = () => page.clock.now;
  page.window.Math.random = () => 0.5;
  return page;
}

async function clickLogo(page, times, gapMs) {
  for (let i = 0; i < times; i += 1) {
    page.$('titlebarLogoImg').click();
    await page.clock.tick(gapMs);
  }
}

const shown = (page) => !!page.document.querySelector('.easter-egg-overlay');
const triggers = (page) => page.shell.callsOf('trigger_discord_easter_egg').length;

test('seven quick clicks trigger; slow ones do not; each trigger calls the back end', async () => {
  const page = await titlebar();
  await clickLogo(page, 7, 450);  // 2.7 s from the first to the last
  assert.equal(shown(page), false);
  assert.equal(page.$('titlebarLogoImg').dataset.clickStep, '6');
  await page.clock.tick(3000);
  await clickLogo(page, 7, 100);
  assert.equal(shown(page), true);
  assert.equal(
      page.document.querySelector('.easter-line').textContent, 'Семь нажатий — семь шагов.');
  assert.equal(triggers(page), 1);
  assert.equal(page.document.querySelector('.titlebar .tag').textContent, '✦ След');
  assert.ok(page.$('titlebarLogoImg').classList.contains('logo-unlocked'));
  // The eighth click starts a new count from one.
  await clickLogo(page, 1, 100);
  assert.equal(page.$('titlebarLogoImg').dataset.clickStep, '1');
  page.document.querySelector('.easter-continue').click();
  await page.clock.tick(500);
  assert.equal(shown(page), false);
  assert.equal(page.document.body.classList.contains('easter-active'), false);
  await clickLogo(page, 6, 100);
  assert.equal(triggers(page), 2);
  page.close();
});

test('the brand opens the site after 280 ms unless the logo is clicked', async () => {
  const page = await titlebar();
  page.document.querySelector('.titlebar .brand').click();
  await page.clock.tick(279);
  assert.equal(page.shell.callsOf('open_external').length, 0);
  await page.clock.tick(1);
  assert.deepEqual(
      page.shell.callsOf('open_external').map((c) => c.args.url), ['https://veldoran.net/']);
  page.document.querySelector('.titlebar .brand').click();
  await page.clock.tick(100);
  page.$('titlebarLogoImg').click();
  await page.clock.tick(1000);
  assert.equal(page.shell.callsOf('open_external').length, 1);
  page.close();
});

test('the key code, with a repeated first key', async () => {
  const CODE = [
    'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowLeft',
    'ArrowRight', 'KeyB', 'KeyA'
  ];
  const cases = [
    [CODE, true],
    [['ArrowUp', ...CODE], true],
    [CODE.slice(0, 9).concat(['KeyX', 'KeyA']), false],
    [['ArrowUp', 'ArrowUp', 'KeyQ', ...CODE.slice(2)], false],
    [['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowUp', ...CODE], true],
    [CODE.slice(0, 8).concat(CODE), true],
  ];
  for (const [keys, fires] of cases) {
    const page = await titlebar();
    for (const code of keys) {
      page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', {code, bubbles: true}));
    }
    await page.clock.tick(50);
    assert.equal(shown(page), fires, keys.join(' '));
    page.close();
  }
});

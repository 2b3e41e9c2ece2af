'use strict';
// The steam-style toast page: fed by its event or its query parameter, reporting clicks.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');

function noSound(window) {
  window.Audio = class {
    play() { return Promise.resolve(); }
  };
}

async function toastPage(query = '') {
  const clicks = [];
  const page = await loadPage({
    file: 'steam-toast/index.html',
    url: 'steam-toast/index.html' + query,
    beforeScripts: noSound,
    handlers: {
      steam_toast_clicked: () => {
        clicks.push('card');
        return {ok: true};
      },
      steam_toast_action: (args) => {
        clicks.push('action ' + args.actionId);
        return {ok: true};
      },
    },
  });
  page.clicks = clicks;
  return page;
}

test('the data event fills the card as text; actions report their ids', async () => {
  const page = await toastPage();
  page.shell.emit('steam-toast-data', {
    username: '<b>Alex</b>',
    line2: 'привет',
    line3: 'написал вам',
    line3Muted: true,
    accent: 'red;x',
    actions: [{id: 'reply', label: 'Ответить'}, {}],
  });
  await page.flush();
  assert.equal(page.$('name').textContent, '<b>Alex</b>');
  assert.equal(page.$('name').children.length, 0);
  assert.equal(page.$('sub').textContent, 'привет');
  assert.ok(page.$('game').classList.contains('muted'));
  assert.equal(page.$('toast').style.getPropertyValue('--accent'), '#c9a254');
  assert.equal(
      page.$('avatar').getAttribute('src'), 'https://mc-heads.net/avatar/%3Cb%3EAlex%3C%2Fb%3E/64');
  const buttons = [...page.$('actions').querySelectorAll('button')];
  assert.deepEqual(buttons.map((b) => b.textContent), ['Ответить', 'OK']);
  assert.equal(page.$('actions').hidden, false);
  buttons[1].click();
  await page.flush();
  assert.deepEqual(page.clicks, ['action ']);
  page.$('toast').click();
  await page.flush();
  assert.deepEqual(page.clicks, ['action ', 'card']);
  page.close();
});

test('the query parameter carries base64url JSON; a bad one is ignored', async () => {
  const payload = Buffer.from(JSON.stringify({username: 'Ёжик', line2: '?>'}), 'utf8')
                      .toString('base64')
                      .replace(/\+/g, '-')
                      .replace(/\//g, '_')
                      .replace(/=+$/, '');
  const page = await toastPage('?d=' + payload);
  assert.equal(page.$('name').textContent, 'Ёжик');
  assert.equal(page.$('sub').textContent, '?>');
  assert.equal(page.$('actions').hidden, true);
  page.close();

  const bad = await toastPage('?d=%%%');
  assert.equal(bad.$('name').textContent, '');
  assert.deepEqual(bad.errors, []);
  bad.close();
});

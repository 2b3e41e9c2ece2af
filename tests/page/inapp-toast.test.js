'use strict';
// The in-page toasts: the card stack in the corner, its limits, clicks and sound.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');

// Records the sound's plays; `refuse` makes play() reject as an autoplay policy would.
function soundStub(record, refuse) {
  return (window) => {
    window.Audio = class {
      constructor(src) {
        record.push({src});
        this.volume = 1;
        this.currentTime = 5;
      }
      play() {
        record.push({play: true, volume: this.volume, at: this.currentTime});
        return refuse ? Promise.reject(new Error('NotAllowedError')) : Promise.resolve();
      }
    };
  };
}

async function pageWithToasts(opts = {}) {
  const sound = [];
  const page = await loadPage({beforeScripts: soundStub(sound, opts.refuse)});
  page.sound = sound;
  const opened = [];
  page.evaluate(
      'setMainView = (v) => window.__opened.push("view " + v);' +
      'openFriendDmLauncher = (n) => window.__opened.push("dm " + n);' +
      'loadFriendsPanel = () => window.__opened.push("friends");' +
      'playNotifySound = () => window.__opened.push("beep");');
  page.window.__opened = opened;
  page.opened = opened;
  page.cards = () => [...page.document.querySelectorAll('#dmNotifyStack .dm-notify-card')];
  return page;
}

const DM = {
  username: 'Alex',
  kind: 'dm',
  line2: 'привет',
  line3: 'написал вам',
  line3Muted: true,
  accent: '#c9a254',
  avatarUrl: 'https://mc-heads.net/avatar/Alex/64',
};

test('a card shows the name, the lines and the avatar, then leaves after six seconds', async () => {
  const page = await pageWithToasts();
  page.shell.emit('inapp-toast', DM);
  await page.flush();
  const [card] = page.cards();
  assert.equal(card.querySelector('strong').textContent, 'Alex');
  assert.equal(card.querySelector('.sub').textContent, 'привет');
  assert.equal(card.querySelector('.msg').className, 'msg muted');
  assert.equal(card.querySelector('img.dm-notify-ava').getAttribute('src'), DM.avatarUrl);
  assert.equal(card.querySelector('.dm-notify-x').getAttribute('aria-label'), 'Закрыть');
  assert.equal(card.style.getPropertyValue('--toast-accent'), '#c9a254');
  await page.clock.tick(20);
  assert.ok(card.classList.contains('in'));
  await page.clock.tick(6000);
  assert.ok(card.classList.contains('out'));
  assert.equal(page.cards().length, 1);
  await page.clock.tick(260);
  assert.equal(page.cards().length, 0);
  page.close();
});

test('defaults: no third line, "Игрок" and the avatar service for a missing name', async () => {
  const page = await pageWithToasts();
  page.shell.emit('inapp-toast', {line2: 'x'});
  page.shell.emit('inapp-toast', {});
  await page.flush();
  const cards = page.cards();
  assert.equal(cards.length, 1);
  assert.equal(cards[0].querySelector('strong').textContent, 'Игрок');
  assert.equal(cards[0].querySelector('.msg'), null);
  assert.equal(
      cards[0].querySelector('img').getAttribute('src'),
      'https://mc-heads.net/avatar/%D0%98%D0%B3%D1%80%D0%BE%D0%BA/64');
  // A broken avatar is replaced once by a grey square.
  const img = cards[0].querySelector('img');
  img.dispatchEvent(new page.window.Event('error'));
  assert.ok(img.getAttribute('src').startsWith('data:image/svg+xml,'));
  img.setAttribute('src', 'kept');
  img.dispatchEvent(new page.window.Event('error'));
  assert.equal(img.getAttribute('src'), 'kept');
  page.close();
});

test('a fifth toast removes the oldest card first', async () => {
  const page = await pageWithToasts();
  for (const name of ['a', 'b', 'c', 'd', 'e']) {
    page.shell.emit('inapp-toast', {...DM, username: name});
    await page.flush();
  }
  assert.deepEqual(
      page.cards().map((c) => c.querySelector('strong').textContent), ['b', 'c', 'd', 'e']);
  page.close();
});

test(
    'clicks: the card opens the conversation or the friends panel, the cross only closes',
    async () => {
      const page = await pageWithToasts();
      page.shell.emit('inapp-toast', DM);
      page.shell.emit('inapp-toast', {...DM, username: 'Req', kind: 'friend-request'});
      page.shell.emit('inapp-toast', {...DM, username: 'Closer'});
      await page.flush();
      const [dm, request, closer] = page.cards();
      closer.querySelector('.dm-notify-x').click();
      assert.deepEqual(page.opened, []);
      assert.ok(closer.classList.contains('out'));
      dm.click();
      request.click();
      assert.deepEqual(page.opened, ['view friends', 'dm Alex', 'view friends', 'friends']);
      // Dismissing happens once.
      dm.click();
      await page.clock.tick(260);
      assert.equal(page.cards().length, 0);
      page.close();
    });

test('each toast restarts one shared sound; a refused one falls back to the beep', async () => {
  const page = await pageWithToasts();
  page.shell.emit('inapp-toast', DM);
  page.shell.emit('inapp-toast', DM);
  await page.flush();
  assert.deepEqual(page.sound, [
    {src: './steam-toast/received-mail-notification.mp3'},
    {play: true, volume: 0.55, at: 0},
    {play: true, volume: 0.55, at: 0},
  ]);
  assert.deepEqual(page.opened, []);
  page.close();

  const refused = await pageWithToasts({refuse: true});
  refused.shell.emit('inapp-toast', DM);
  await refused.flush();
  assert.deepEqual(refused.opened, ['beep']);
  refused.close();
});

test('"?" whose link no browser opens says why; an opened link says nothing', async () => {
  const missing = 'не найдена программа xdg-open (пакет xdg-utils), которая открывает ссылки и папки';
  const cases = [
    [{ok: false, error: missing}, ['Не удалось открыть ссылку', missing]],
    [{ok: false}, ['Не удалось открыть ссылку', 'Браузер не открылся']],
    [{ok: true}, null],
  ];
  for (const [answer, notice] of cases) {
    const page = await loadPage({handlers: {open_external: () => answer}});
    page.$('btnHelp').click();
    await page.flush();
    const cards = [...page.document.querySelectorAll('#dmNotifyStack .dm-notify-card')];
    assert.equal(page.shell.callsOf('open_external').length, 1);
    if (!notice) {
      assert.equal(cards.length, 0);
    } else {
      assert.equal(cards.length, 1, JSON.stringify(answer));
      assert.deepEqual(
          [cards[0].querySelector('strong').textContent, cards[0].querySelector('.msg').textContent],
          notice);
      // No head picture and no way to the friends tab: a click only closes it.
      assert.equal(cards[0].querySelector('img'), null);
      cards[0].click();
      await page.clock.tick(300);
      assert.equal(page.document.querySelectorAll('#dmNotifyStack .dm-notify-card').length, 0);
    }
    page.close();
  }
});

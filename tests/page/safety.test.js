'use strict';
// Text from the site or from other players goes into the page as text; colours only as hex;
// addresses opened or shown only when they are http(s) or the page's own.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn} = require('./lib/backends');

const HOSTILE = '<img src=x onerror="window.__pwned=1">"\'&<script>window.__pwned=2</script>';

function hostileServers() {
  return {
    servers: [
      {
        id: 'rpg',
        name: HOSTILE,
        mode: HOSTILE,
        statusKnown: true,
        online: false,
        statusMessage: HOSTILE,
        color: 'red;background:url(javascript:alert(1))',
        icon: HOSTILE
      },
      {
        id: 'x" onclick="alert(1)',
        name: 'ok',
        color: '#12ab34',
        statusKnown: true,
        online: true,
        players: 2
      },
    ],
  };
}

test('profile, errors and server cards from the site stay text', async () => {
  const page = await loadPage({
    handlers: signedIn({
      get_profile: () => ({
        username: HOSTILE,
        coins: HOSTILE,
        privilege: HOSTILE,
        avatarUrl: 'javascript:window.__pwned=3'
      }),
      cached_launcher_data: () => hostileServers(),
      fetch_launcher_data: () => hostileServers(),
    }),
  });
  await page.clock.tick(50);
  assert.equal(page.shown('mainApp'), true);
  assert.equal(page.$('userNick').textContent, HOSTILE);
  assert.equal(page.$('userNick').children.length, 0);
  assert.equal(page.$('userRubies').textContent, '0');
  assert.ok(!page.$('avatar').getAttribute('src').toLowerCase().startsWith('javascript:'));

  const cards = page.document.querySelectorAll('#serversGrid .server-card');
  assert.equal(cards.length, 2);
  assert.equal(cards[0].querySelector('.server-title').textContent, HOSTILE);
  assert.equal(cards[0].querySelector('.server-title').children.length, 0);
  assert.equal(cards[0].querySelector('.status-badge').getAttribute('title'), HOSTILE);
  assert.equal(cards[0].style.getPropertyValue('--card-color'), '#c9a254');
  assert.equal(cards[1].style.getPropertyValue('--card-color'), '#12ab34');
  assert.equal(cards[1].dataset.id, 'x" onclick="alert(1)');
  assert.equal(cards[1].hasAttribute('onclick'), false);

  page.window.__hostile = HOSTILE;
  page.evaluate('showError(window.__hostile); showAuthError(window.__hostile)');
  assert.equal(page.$('errorMsg').textContent, HOSTILE);
  assert.equal(page.$('authError').textContent, HOSTILE);
  assert.equal(page.document.querySelectorAll('img[src="x"], script:not([src])').length, 0);

  page.shell.emit('inapp-toast', {
    username: HOSTILE,
    line2: HOSTILE,
    line3: HOSTILE,
    accent: 'url(javascript:1)',
    avatarUrl: 'javascript:window.__pwned=3',
  });
  await page.flush();
  const toast = page.document.querySelector('#dmNotifyStack .dm-notify-card');
  assert.equal(toast.querySelector('strong').textContent, HOSTILE);
  assert.equal(toast.querySelector('.sub').textContent, HOSTILE);
  assert.equal(toast.querySelector('.msg').textContent, HOSTILE);
  assert.equal(toast.style.getPropertyValue('--toast-accent'), '#c9a254');
  assert.ok(toast.querySelector('img').getAttribute('src').startsWith('https://mc-heads.net/'));

  assert.equal(page.window.__pwned, undefined);
  page.close();
});

test('a refused login text from the site is shown as text', async () => {
  const page = await loadPage({handlers: {login: () => ({ok: false, error: HOSTILE})}});
  await page.clock.tick(10);
  page.$('authUser').value = 'Steve';
  page.$('authPass').value = 'secret1';
  page.$('authSubmit').click();
  await page.flush();
  assert.equal(page.$('authError').textContent, HOSTILE);
  assert.equal(page.$('authError').children.length, 0);
  assert.equal(page.window.__pwned, undefined);
  page.close();
});

test('the DOM helper and the address and colour filters', async () => {
  const page = await loadPage();
  const w = page.window;
  w.__h = HOSTILE;
  const node = page.evaluate(
      'el("a", {class: "x", text: window.__h, href: "javascript:alert(1)", title: window.__h}, el("b", null, window.__h))');
  assert.equal(node.getAttribute('href'), null);
  assert.equal(node.getAttribute('title'), HOSTILE);
  assert.equal(node.querySelectorAll('img,script').length, 0);
  assert.equal(
      page.evaluate('el("img", {src: "https://veldoran.net/a.png"})').getAttribute('src'),
      'https://veldoran.net/a.png');
  assert.equal(
      page.evaluate('el("img", {src: "assets/covers/background.png"})').getAttribute('src'),
      'assets/covers/background.png');
  assert.equal(page.evaluate('el("img", {src: "//evil.example/x.png"})').getAttribute('src'), null);

  const external = [
    ['https://veldoran.net/help#x', 'https://veldoran.net/help#x'],
    ['  http://veldoran.net  ', 'http://veldoran.net/'],
    ['javascript:alert(1)', ''],
    ['JAVASCRIPT:alert(1)', ''],
    ['file:///etc/passwd', ''],
    ['data:text/html,<b>x</b>', ''],
    ['veldoran://play', ''],
    ['//evil.example', ''],
    ['', ''],
  ];
  for (const [input, expected] of external) {
    w.__in = input;
    assert.equal(page.evaluate('safeExternalUrl(window.__in)'), expected, input);
  }
  assert.equal(page.evaluate('safeExternalUrl(42)'), '');

  const colours = [
    ['#abc', '#abc'],
    ['#A1B2C3', '#A1B2C3'],
    ['#a1b2c3d4', '#a1b2c3d4'],
    [' #abc ', '#abc'],
    ['red', 'F'],
    ['#abcd1', 'F'],
    ['#abc;background:url(x)', 'F'],
    ['rgb(1,2,3)', 'F'],
  ];
  for (const [input, expected] of colours) {
    w.__in = input;
    assert.equal(page.evaluate('safeHexColor(window.__in, "F")'), expected, input);
  }
  page.close();
});

test('links from the site open only when they are http or https', async () => {
  const page = await loadPage({
    handlers: signedIn({
      open_external: () => null,
      fetch_launcher_data: () => ({servers: [{id: 'rpg'}], apiUrl: 'javascript:alert(1)'}),
    })
  });
  await page.clock.tick(50);
  page.$('siteLink').click();
  await page.flush();
  const opened = page.shell.callsOf('open_external').map((c) => c.args.url);
  assert.ok(opened.every((u) => /^https?:\/\//.test(u)), JSON.stringify(opened));
  page.close();
});

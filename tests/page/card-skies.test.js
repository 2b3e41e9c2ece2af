'use strict';
// The server cards' skies: each card shows a still frame of its own look, drawn once; only the
// card under a moving pointer animates, and not while it is covered, out of view, the window
// hidden or the page idle. The grid is painted again only when what it shows changed, and a
// card painted again keeps its canvas. The WebGL context is a stand-in
// (jsdom has none): what is checked is which canvas gets frames, not what the shader draws.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');
const {signedIn} = require('./lib/backends');

const NETWORK = [
  {id: 'Ванилла', name: 'Tessark', color: '#c9a254', version: '1.21.1', statusKnown: true},
  {id: 'RPG', name: 'MMORPG', color: '#8b5cf6', version: '1.20.1', statusKnown: true},
  {id: 'Adventure', name: 'Adventure', version: '1.21.1', statusKnown: true},
];
const CANVAS_W = 200;
const CANVAS_H = 100;

// A WebGL stand-in whose readPixels fills row r (counted from the bottom, as GL does) with r + 1,
// 2D contexts that count the frames put into each canvas, canvases laid out side by side (the
// n-th at x = 300 n), elementFromPoint answering the card under a point unless `cover` is set,
// an IntersectionObserver the test drives, performance.now on the page's fake clock, and a
// visible document.
function graphics() {
  const g = {frames: new Map(), images: new Map(), lastImage: new Map(), cover: null, sights: []};
  g.install = (window, clock) => {
    Object.defineProperty(window.performance, 'now', {configurable: true, value: () => clock.now});
    // jsdom's document counts as hidden unless told otherwise; the window here is in front.
    Object.defineProperty(window.document, 'hidden', {configurable: true, get: () => false});
    Object.defineProperty(
        window.document, 'visibilityState', {configurable: true, get: () => 'visible'});
    window.WebGLRenderingContext = function() {};
    const noop = () => {};
    const gl = {
      createShader: () => ({}),
      createProgram: () => ({}),
      createBuffer: () => ({}),
      getProgramParameter: () => true,
      getUniformLocation: () => ({}),
      readPixels(x, y, w, h, format, type, pixels) {
        for (let r = 0; r < h; r += 1) pixels.fill(r + 1, r * w * 4, (r + 1) * w * 4);
      },
    };
    for (const name
             of ['shaderSource', 'compileShader', 'attachShader', 'bindAttribLocation',
                 'linkProgram', 'bindBuffer', 'bufferData', 'viewport', 'useProgram', 'uniform2f',
                 'uniform1f', 'uniform3fv', 'enableVertexAttribArray', 'vertexAttribPointer',
                 'drawArrays']) {
      gl[name] = noop;
    }
    const proto = window.HTMLCanvasElement.prototype;
    proto.getContext = function(kind) {
      if (kind === 'webgl') return gl;
      if (kind !== '2d') return null;
      const canvas = this;
      return {
        createImageData(w, h) {
          g.images.set(canvas, (g.images.get(canvas) || 0) + 1);
          return {width: w, height: h, data: new Uint8ClampedArray(w * h * 4)};
        },
        putImageData(image) {
          g.frames.set(canvas, (g.frames.get(canvas) || 0) + 1);
          g.lastImage.set(canvas, image);
        },
      };
    };
    Object.defineProperty(proto, 'clientWidth', {configurable: true, get: () => CANVAS_W});
    Object.defineProperty(proto, 'clientHeight', {configurable: true, get: () => CANVAS_H});
    const skies = () => [...window.document.querySelectorAll('canvas.server-shader')];
    proto.getBoundingClientRect = function() {
      const left = skies().indexOf(this) * 300;
      return {left, top: 0, width: CANVAS_W, height: CANVAS_H, right: left + CANVAS_W, bottom: 100};
    };
    window.document.elementFromPoint = (x) => {
      if (g.cover) return g.cover;
      const sky = skies()[Math.floor(x / 300)];
      // The canvas lets the pointer through: the hit is the shade laid over it in its card.
      return sky ? sky.parentElement.querySelector('.server-cover-shade') : null;
    };
    window.IntersectionObserver = class {
      constructor(callback) {
        this.callback = callback;
        this.targets = [];
        g.sights.push(this);
      }
      // Like the engine's, it reports each new target once, here as in view.
      observe(target) {
        this.targets.push(target);
        Promise.resolve().then(() => this.callback([{target, isIntersecting: true}]));
      }
      disconnect() { this.targets = []; }
    };
  };
  g.setVisible = (canvas, visible) => {
    for (const sight of g.sights) {
      if (sight.targets.includes(canvas))
        sight.callback([{target: canvas, isIntersecting: visible}]);
    }
  };
  return g;
}

async function skyPage(overrides = {}) {
  const g = graphics();
  const handlers = signedIn({
    cached_launcher_data: () => null,
    fetch_launcher_data: () =>
        ({servers: NETWORK.map((s) => ({...s})), status: [], apiUrl: 'https://veldoran.net'}),
    ...overrides,
  });
  const page = await loadPage({handlers, settings: {username: 'Steve'}, beforeScripts: g.install});
  await page.clock.tick(100);
  const card = (id) => page.document.querySelector(`#serversGrid .server-card[data-id="${id}"]`);
  const sky = (id) => card(id).querySelector('canvas.server-shader');
  const frames = (id) => g.frames.get(sky(id)) || 0;
  const all = () => NETWORK.map((s) => frames(s.id));
  const point = (id, type = 'pointermove') => {
    card(id).dispatchEvent(new page.window.Event(type));
  };
  return {page, g, card, sky, frames, all, point};
}

test('each card gets one still frame of its own look, upside up, through one buffer', async () => {
  const {page, g, sky, all} = await skyPage();
  assert.deepEqual(all(), [1, 1, 1], 'one still frame per card');
  await page.clock.tick(5000);
  assert.deepEqual(all(), [1, 1, 1], 'nobody points at a card: nothing moves');
  // GL's bottom row is the picture's last one.
  const image = g.lastImage.get(sky('RPG'));
  const rowOf = (r) => image.data[r * image.width * 4];
  assert.equal(rowOf(0), image.height);
  assert.equal(rowOf(image.height - 1), 1);
  assert.equal(image.width, Math.floor(CANVAS_W * 0.85));
  assert.equal(page.errors.length, 0, String(page.errors));
  page.close();
});

test(
    'the card under a moving pointer animates, only while the pointer moved within 15 s',
    async () => {
      const {page, g, sky, frames, all, point} = await skyPage();
      point('RPG', 'pointerenter');
      await page.clock.tick(1000);
      const second = frames('RPG');
      assert.ok(second >= 20, `frames in the hovered card's first second: ${second}`);
      assert.equal(g.images.get(sky('RPG')), 1, 'every frame goes through the same buffer');
      assert.deepEqual([all()[0], all()[2]], [1, 1], 'the other cards hold their still frames');

      await page.clock.tick(13000);
      point('RPG');
      await page.clock.tick(14000);
      const moving = frames('RPG');
      await page.clock.tick(2000);
      const rested = frames('RPG');
      assert.ok(rested > moving, 'within 15 s of the last move the sky still moves');
      await page.clock.tick(5000);
      assert.equal(frames('RPG'), rested, 'a pointer at rest for 15 s stops it');

      point('RPG');
      await page.clock.tick(500);
      assert.ok(frames('RPG') > rested, 'moving again brings it back');
      point('RPG', 'pointerleave');
      await page.clock.tick(100);
      const left = frames('RPG');
      await page.clock.tick(2000);
      assert.equal(frames('RPG'), left, 'the pointer gone, it holds its frame');
      page.close();
    });

// Each case stops the hovered card's sky and then lifts what stopped it.
const STOPS = [
  {
    name: 'covered by an overlay',
    stop: (s) => {
      s.g.cover = s.page.document.createElement('div');
    },
    lift: (s) => {
      s.g.cover = null;
    },
  },
  {
    name: 'out of view',
    stop: (s) => s.g.setVisible(s.sky('RPG'), false),
    lift: (s) => s.g.setVisible(s.sky('RPG'), true),
  },
  {
    name: 'window hidden',
    stop: (s) => {
      Object.defineProperty(s.page.document, 'hidden', {configurable: true, get: () => true});
      s.page.document.dispatchEvent(new s.page.window.Event('visibilitychange'));
    },
    lift: (s) => {
      Object.defineProperty(s.page.document, 'hidden', {configurable: true, get: () => false});
      s.page.document.dispatchEvent(new s.page.window.Event('visibilitychange'));
    },
  },
  {
    name: 'page idle',
    stop: (s) => s.page.window.LauncherPerf.setIdle(true),
    lift: (s) => s.page.window.LauncherPerf.setIdle(false),
  },
];

for (const c of STOPS) {
  test(`the hovered card stops while ${c.name}`, async () => {
    const s = await skyPage();
    s.point('RPG', 'pointerenter');
    await s.page.clock.tick(500);
    assert.ok(s.frames('RPG') > 5);
    c.stop(s);
    await s.page.clock.tick(100);
    const held = s.frames('RPG');
    s.point('RPG');
    await s.page.clock.tick(3000);
    assert.equal(s.frames('RPG'), held, 'no frame while stopped, even with the pointer moving');
    c.lift(s);
    s.point('RPG');
    await s.page.clock.tick(500);
    assert.ok(s.frames('RPG') > held, 'lifted, the moving pointer brings it back');
    assert.deepEqual([s.all()[0], s.all()[2]], [1, 1]);
    s.page.close();
  });
}

test(
    'a card first shown in an idle window, or scrolled into view, gets its still frame',
    async () => {
      const {page, g, sky, frames} = await skyPage();
      const fresh = page.document.createElement('canvas');
      fresh.className = 'server-shader';
      fresh.dataset.shader = 'rpg';
      fresh.dataset.tint = '#8b5cf6';
      page.window.LauncherPerf.setIdle(true);
      page.document.body.appendChild(fresh);
      page.window.ServerShaders.sync(page.document);
      await page.clock.tick(100);
      assert.equal(g.frames.get(fresh), 1, 'idle: a still frame, no animation');

      // Out of view before its first frame: it gets one when it comes into view.
      const late = page.document.createElement('canvas');
      late.className = 'server-shader';
      late.dataset.shader = 'vanilla';
      page.document.body.appendChild(late);
      page.window.ServerShaders.sync(page.document);
      await page.flush();
      g.setVisible(late, false);
      await page.clock.tick(100);
      assert.equal(g.frames.get(late) || 0, 0);
      g.setVisible(late, true);
      await page.clock.tick(100);
      assert.equal(g.frames.get(late), 1);
      assert.equal(frames('RPG'), 1);
      assert.ok(sky('RPG'));
      page.close();
    });

test('the grid is painted again only when what it shows changed; each card keeps its sky', async () => {
  const {page, card, sky, frames, all, point} = await skyPage();
  const before = NETWORK.map((s) => sky(s.id));
  const oldCard = card('RPG');
  page.evaluate('renderServers()');
  assert.equal(card('RPG'), oldCard, 'the same status: the grid is left as it is');

  point('RPG', 'pointerenter');
  page.evaluate(
      `Object.assign(servers.find((s) => s.id === 'RPG'), {online: true, players: 8}); renderServers()`);
  assert.notEqual(card('RPG'), oldCard, 'a new status: the card itself is new');
  assert.equal(card('RPG').querySelector('.status-badge').textContent, '8');
  assert.deepEqual(NETWORK.map((s) => sky(s.id)), before, 'its canvas is the same');
  assert.equal(card('RPG').style.animationDelay, '-1s', 'and it does not come in again');
  await page.clock.tick(1000);
  assert.ok(frames('RPG') > 10, 'the hover carries over to the new card');
  assert.deepEqual([all()[0], all()[2]], [1, 1], 'still frames are not drawn again');

  page.evaluate(`servers.find((s) => s.id === 'Adventure').color = '#ff0000'; renderServers()`);
  assert.notEqual(sky('Adventure'), before[2], 'a new tint is a new canvas');
  assert.equal(sky('Adventure').dataset.tint, '#ff0000');
  await page.clock.tick(100);
  assert.equal(frames('Adventure'), 1);
  point('RPG', 'pointerleave');
  await page.clock.tick(100);
  page.close();
});

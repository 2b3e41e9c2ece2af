'use strict';
// The pulse clock: the endless pulses of small dots are paused as they start and moved
// together a few times a second, each to where it would be by now; a pulse out of sight holds
// its frame; the clock stops when no pulse runs or the window is hidden and comes back with the
// next pulse. jsdom runs no CSS animations: the page's animations are stand-ins with the Web
// Animations API's shape.

const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./lib/page');

// A CSS animation as the engine gives it: its name, endless timing, its element, a clock of its
// own while it plays; `sets` records each time the page places it.
function pulse(window, name, target, startedAt) {
  const a = {
    animationName: name,
    effect: {target, getTiming: () => ({iterations: Infinity, duration: 2000})},
    playState: 'running',
    sets: [],
    pause() { this.playState = 'paused'; },
  };
  let held = null;
  Object.defineProperty(a, 'currentTime', {
    get: () => (a.playState === 'paused' ? held : window.performance.now() - startedAt),
    set: (value) => {
      held = value;
      a.sets.push(value);
    },
  });
  return a;
}

async function pulsePage() {
  const env = {animations: [], hidden: false, cover: null};
  const page = await loadPage({
    beforeScripts(window, clock) {
      Object.defineProperty(
          window.performance, 'now', {configurable: true, value: () => clock.now});
      Object.defineProperty(window.document, 'hidden', {configurable: true, get: () => env.hidden});
      window.document.getAnimations = () => env.animations.slice();
      // What lies at a point: the cover when there is one, else the dot there.
      window.document.elementFromPoint = (x) => env.cover || env.dots[Math.floor(x / 20)] || null;
    },
  });
  env.dots = [];
  const dot = (cls) => {
    const node = page.document.createElement('span');
    node.className = cls;
    const left = env.dots.length * 20;
    node.getBoundingClientRect = () => ({left, top: 10, width: 7, height: 7});
    env.dots.push(node);
    page.document.body.appendChild(node);
    return node;
  };
  const started = (a) => {
    env.animations.push(a);
    const e = new page.window.Event('animationstart', {bubbles: true});
    e.animationName = a.animationName;
    a.effect.target.dispatchEvent(e);
  };
  return {page, env, dot, started};
}

test(
    'pulses are paused and stepped together a few times a second, each in its own phase',
    async () => {
      const {page, env, dot, started} = await pulsePage();
      await page.clock.tick(1000);
      const live = dot('live-dot');
      const blink = dot('status-dot loading');
      const a = pulse(page.window, 'live-pulse', live, 1000);
      const b = pulse(page.window, 'status-blink', blink, 600);
      const other = pulse(page.window, 'card-in', live, 1000);
      started(a);
      assert.equal(a.playState, 'paused', 'taken over as it starts');
      env.animations.push(other);
      started(b);
      assert.equal(b.playState, 'paused');
      assert.equal(other.playState, 'running', 'entrances and other animations are left alone');

      const aBefore = a.sets.length;
      await page.clock.tick(1000);
      const steps = a.sets.length - aBefore;
      assert.ok(steps >= 4 && steps <= 8, `steps in a second: ${steps}`);
      // Each goes on in its own time (started at 1000 and at 600 ms), at most a step behind.
      const behind = page.clock.now - 1000 - a.currentTime;
      assert.ok(behind >= 0 && behind < 250, `a step behind at most: ${behind} ms`);
      assert.deepEqual(
          b.sets.slice(-steps).map((t) => t - 400), a.sets.slice(-steps),
          'both moved in the same steps');
      assert.equal(other.sets.length, 0);
      page.close();
    });

test(
    'a pulse out of sight holds its frame; the clock stops with no pulse and when hidden',
    async () => {
      const {page, env, dot, started} = await pulsePage();
      const live = dot('live-dot');
      const a = pulse(page.window, 'live-pulse', live, 0);
      started(a);
      await page.clock.tick(1000);
      const seen = a.sets.length;
      assert.ok(seen >= 4);

      env.cover = page.document.createElement('div');
      await page.clock.tick(1000);
      assert.equal(a.sets.length, seen, 'under an overlay: not moved');
      env.cover = null;
      await page.clock.tick(1000);
      assert.ok(a.sets.length > seen, 'uncovered: moving again');

      // The idle style removes the pulses: the clock stops and no timer is left for it.
      const timersBefore = page.clock.timers.size;
      env.animations = [];
      await page.clock.tick(1000);
      assert.equal(page.clock.timers.size, timersBefore - 1, 'its timer is gone');
      const stopped = a.sets.length;
      env.animations = [a];
      await page.clock.tick(2000);
      assert.equal(a.sets.length, stopped, 'stopped until a pulse starts');
      const b = pulse(page.window, 'live-pulse', live, page.clock.now);
      started(b);
      await page.clock.tick(1000);
      assert.ok(a.sets.length > stopped && b.sets.length >= 4, 'a new pulse starts it again');

      env.hidden = true;
      page.document.dispatchEvent(new page.window.Event('visibilitychange'));
      await page.clock.tick(1000);
      const hidden = a.sets.length;
      await page.clock.tick(3000);
      assert.equal(a.sets.length, hidden, 'hidden: nothing moves');
      env.hidden = false;
      page.document.dispatchEvent(new page.window.Event('visibilitychange'));
      await page.clock.tick(1000);
      assert.ok(a.sets.length > hidden, 'shown again: moving');
      page.close();
    });

test(
    'the dots rest at their frame once the player has left the window alone, and come back',
    async () => {
      const {page, dot, started} = await pulsePage();
      const a = pulse(page.window, 'live-pulse', dot('live-dot'), 0);
      started(a);
      await page.clock.tick(16000);
      const rested = a.sets.length;
      const frame = a.currentTime;
      const timersAtRest = page.clock.timers.size;
      await page.clock.tick(5000);
      assert.equal(a.sets.length, rested, 'untouched: not moved');
      assert.equal(a.currentTime, frame, 'the frame it had is held');

      // A pulse that starts at rest is taken over and holds as well.
      const b = pulse(page.window, 'status-blink', dot('status-dot'), page.clock.now);
      started(b);
      assert.equal(b.playState, 'paused');
      await page.clock.tick(1000);
      assert.equal(b.sets.length, 0);
      assert.equal(page.clock.timers.size, timersAtRest, 'no clock left running at rest');

      for (const type of ['pointermove', 'keydown']) {
        await page.clock.tick(16000);
        const before = a.sets.length;
        page.document.dispatchEvent(new page.window.Event(type, {bubbles: true}));
        await page.clock.tick(1000);
        assert.ok(a.sets.length >= before + 4, `${type}: moving again`);
        assert.ok(b.sets.length > 0, `${type}: the late pulse moves too`);
        const behind = page.clock.now - a.currentTime;
        assert.ok(behind >= 0 && behind < 250, `${type}: back in its own phase (${behind} ms)`);
      }
      page.close();
    });

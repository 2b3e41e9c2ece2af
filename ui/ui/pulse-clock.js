// The endless pulses of small things (the live and status dots, unread dots, the closed-beta
// dot, the typing hint, the update icon) are sampled by this clock instead of running at the
// display's rate. The window paints without GPU compositing: every frame in which anything
// changes goes through the whole paint of the page in software, however small the dot, so
// six dots pulsing at 60 frames a second cost a processor core a good part of the time. The
// clock pauses each pulse as it starts and moves all of them together, PULSE_FPS times a
// second, to where each would be by now: one frame for all of them, each pulse keeping its own
// keyframes, timing and phase from the style sheet.
//
// A pulse whose element is covered (a dialog over it) or out of view keeps its frame; with no
// pulse left (the idle mode's style removes them, another screen shows none) the clock stops,
// and the next pulse that starts brings it back.
//
// Like the cards' skies, the dots live while the player is there: once neither the pointer nor
// a key has moved in the window for REST_MS, each holds the frame it has (a step costs the same
// few milliseconds however long nobody looks, some two CPU-seconds a minute at four a second),
// and the next movement brings them all back, each in its own phase.
(function() {
'use strict';

// Each step is one paint of the page in software and one update sent to the window, some
// milliseconds of both processes whatever the size of the dots: four a second still show a
// 2 s pulse as a pulse (eight steps a cycle) at a fifteenth of the display's rate.
const PULSE_FPS = 4;
const PULSES = new Set([
  'live-pulse',
  'status-blink',
  'unread-pulse',
  'dm-typing-pulse',
  'zbt-pulse',
  'pulse',
  'tbUpdatePulse',
]);
// The cards' skies rest after as long.
const REST_MS = 15000;
// Each pulse's place in its own time against the clock, fixed when the clock takes it over.
const offsets = new WeakMap();
let timer = null;

const now = () => performance.now();
let lastActive = now();

const resting = (at) => at - lastActive >= REST_MS;

function endless(animation) {
  const effect = animation.effect;
  const timing = effect && typeof effect.getTiming === 'function' ? effect.getTiming() : null;
  return !!timing && timing.iterations === Infinity;
}

function pulses() {
  if (typeof document.getAnimations !== 'function') return [];
  return document.getAnimations().filter((a) => PULSES.has(a.animationName) && endless(a));
}

// Out of view, or under something else at its middle; an ancestor there (a dot that lets the
// pointer through) still counts as seen.
function unseen(target) {
  if (!target || typeof target.getBoundingClientRect !== 'function') return true;
  const box = target.getBoundingClientRect();
  if (!box.width || !box.height || typeof document.elementFromPoint !== 'function') return false;
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return !hit || !(hit === target || target.contains(hit) || hit.contains(target));
}

function tick() {
  const list = document.hidden ? [] : pulses();
  if (!list.length) {
    stop();
    return;
  }
  const at = now();
  const rest = resting(at);
  // What is seen is asked for all of them first, while the layout is the one already painted:
  // asking between two moves would resolve the page's style again for each pulse.
  const seen = rest ? [] : list.filter((animation) => !unseen(animation.effect.target));
  // A pulse that starts while the dots rest is taken over all the same, so that it holds too.
  for (const animation of list) {
    if (!offsets.has(animation)) {
      offsets.set(animation, (Number(animation.currentTime) || 0) - at);
      animation.pause();
    }
  }
  for (const animation of seen) animation.currentTime = at + offsets.get(animation);
  if (rest) stop();
}

function start() {
  if (timer === null) timer = setInterval(tick, 1000 / PULSE_FPS);
  tick();
}

function stop() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

document.addEventListener('animationstart', (e) => {
  if (PULSES.has(e.animationName)) start();
}, true);
const active = () => {
  lastActive = now();
  if (timer === null) start();
};
['pointermove', 'pointerdown', 'wheel', 'keydown'].forEach((type) => {
  document.addEventListener(type, active, {capture: true, passive: true});
});
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) start();
});
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
})();

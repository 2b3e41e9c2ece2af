// Idle mode: while the window is hidden, in the tray or without focus the page pauses its
// endless animations (class "perf-idle" on the body), the card shaders and its polling; while
// it is in front it tells the site every 45 s that the player is active in the launcher.
(function() {
'use strict';
const PING_PERIOD_MS = 45000;
let idle = false;
let pingTimer = null;

function ping() {
  if (idle || !window.launcher || typeof window.launcher.reportLauncherActive !== 'function') {
    return;
  }
  window.launcher.reportLauncherActive(true).catch(() => {});
}

function stopPings() {
  if (pingTimer !== null) clearInterval(pingTimer);
  pingTimer = null;
}

function startPings() {
  stopPings();
  ping();
  pingTimer = setInterval(ping, PING_PERIOD_MS);
}

function setIdle(value) {
  const next = !!value;
  if (next === idle) return;
  idle = next;
  if (document.body) document.body.classList.toggle('perf-idle', idle);
  const shaders = window.VnServerShaders;
  if (shaders && typeof shaders.setPaused === 'function') shaders.setPaused(idle);
  if (idle) {
    stopPings();
  } else {
    startPings();
  }
  if (typeof window.onLauncherPerfIdle === 'function') {
    try {
      window.onLauncherPerfIdle(idle);
    } catch (err) {
      console.warn('[perf] idle hook failed', err);
    }
  }
}

const hidden = () => document.visibilityState === 'hidden';

document.addEventListener('visibilitychange', () => setIdle(hidden()));
window.addEventListener('blur', () => setIdle(true));
window.addEventListener('focus', () => setIdle(hidden()));

function start() {
  idle = hidden();
  if (document.body) document.body.classList.toggle('perf-idle', idle);
  if (window.launcherWindow) {
    window.launcherWindow.onFocusChanged((focused) => setIdle(hidden() || !focused));
  }
  if (!idle) startPings();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}

window.LauncherPerf = {
  isIdle: () => idle,
  setIdle,
};
})();

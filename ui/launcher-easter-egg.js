// A hidden reward in the title bar: seven quick clicks on the logo, or the classic arrow-key
// code, show one of the "secret" sayings and light up the logo for the rest of the session.
(function() {
'use strict';

const REQUIRED_CLICKS = 7;
const CLICK_WINDOW_MS = 2600;
const SITE_OPEN_DELAY_MS = 280;
const REMOVE_DELAY_MS = 420;
const KEY_SEQUENCE = [
  'ArrowUp',
  'ArrowUp',
  'ArrowDown',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'ArrowLeft',
  'ArrowRight',
  'KeyB',
  'KeyA',
];
const SAYINGS = [
  ['«V» — не просто буква.', 'Это метка тех, кто помнит путь домой.'],
  ['След найден.', 'Где-то в Тессарке одобрительно кивает старый хранитель троп.'],
  ['Veld + Oran = дом.', 'Ты уже здесь. Остальное — в Adventure.'],
  ['Семь нажатий — семь шагов.', 'Следы Veldoran не для спешащих.'],
  ['Золотая «V» светится только для своих.', 'Добро пожаловать в круг посвящённых.'],
  ['Лаунчер помнит.', 'А ты — помнишь, зачем зашёл?'],
  ['Секретный уровень: терпение.', 'Ты его только что прошёл.'],
];
const DEFAULT_SITE = 'https://veldoran.net';

let clicks = [];
let keyPos = 0;
let unlocked = false;
let overlay = null;
let logo = null;
let tag = null;
let siteTimer = null;
let openSite = null;
let initialised = false;

function cancelSiteOpen() {
  if (siteTimer !== null) clearTimeout(siteTimer);
  siteTimer = null;
}

async function defaultOpenSite() {
  let base = DEFAULT_SITE;
  try {
    const s = await window.launcher.getSettings();
    if (s && typeof s.apiUrl === 'string' && s.apiUrl.trim()) base = s.apiUrl.trim();
  } catch (e) {
    // The maker's site.
  }
  window.launcher.openExternal(base.replace(/\/+$/, '') + '/').catch(() => {});
}

function dismiss() {
  const shown = overlay;
  if (!shown) return;
  shown.classList.remove('on');
  document.body.classList.remove('easter-active');
  setTimeout(() => {
    if (overlay === shown) {
      shown.remove();
      overlay = null;
    }
  }, REMOVE_DELAY_MS);
}

function node(tagName, className, text) {
  const n = document.createElement(tagName);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

function showOverlay() {
  if (overlay) overlay.remove();
  const [line, sub] = SAYINGS[Math.floor(Math.random() * SAYINGS.length)];
  const box = node('div', 'overlay easter-egg-overlay');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-label', 'Секрет Veldoran');
  const card = node('div', 'easter-card');
  const ring = node('div', 'easter-ring');
  ring.setAttribute('aria-hidden', 'true');
  const img = node('img', 'easter-logo');
  img.src = './logo.png';
  img.width = 96;
  img.height = 96;
  img.alt = '';
  const button = node('button', 'btn btn-primary easter-continue', 'Продолжить');
  button.type = 'button';
  button.addEventListener('click', dismiss);
  card.append(ring, img, node('div', 'easter-line', line), node('div', 'easter-sub', sub), button);
  box.appendChild(card);
  box.addEventListener('click', (e) => {
    if (e.target === box) dismiss();
  });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') dismiss();
  });
  overlay = box;
  document.body.appendChild(box);
  document.body.classList.add('easter-active');
  window.requestAnimationFrame(() => {
    if (overlay === box) box.classList.add('on');
  });
  button.focus();
  const bridge = window.launcher;
  if (bridge && typeof bridge.triggerDiscordEasterEgg === 'function') {
    Promise.resolve().then(() => bridge.triggerDiscordEasterEgg()).catch(() => {});
  }
}

function trigger() {
  clicks = [];
  if (!unlocked) {
    unlocked = true;
    if (tag) {
      tag.textContent = '✦ След';
      tag.classList.add('tag-easter');
    }
    logo.classList.add('logo-unlocked');
  }
  showOverlay();
}

function onLogoClick(e) {
  e.stopPropagation();
  cancelSiteOpen();
  const now = Date.now();
  clicks = clicks.filter((t) => now - t <= CLICK_WINDOW_MS);
  clicks.push(now);
  logo.classList.remove('logo-click-pulse');
  void logo.offsetWidth;
  logo.dataset.clickStep = String(clicks.length);
  logo.classList.add('logo-click-pulse');
  if (clicks.length >= REQUIRED_CLICKS) trigger();
}

function onTitlebarClick() {
  cancelSiteOpen();
  siteTimer = setTimeout(() => {
    siteTimer = null;
    (openSite || defaultOpenSite)();
  }, SITE_OPEN_DELAY_MS);
}

// The position is the longest run of the last keys that begins the code, so a repeated first
// key ("Up, Up, Up, Down, …") does not throw away the two Ups that still count.
function onKey(e) {
  const typed = KEY_SEQUENCE.slice(0, keyPos).concat([e.code]);
  keyPos = 0;
  for (let len = Math.min(typed.length, KEY_SEQUENCE.length); len > 0; len -= 1) {
    const tail = typed.slice(typed.length - len);
    if (tail.every((code, i) => code === KEY_SEQUENCE[i])) {
      keyPos = len;
      break;
    }
  }
  if (keyPos === KEY_SEQUENCE.length) {
    keyPos = 0;
    trigger();
  }
}

function init(options) {
  if (initialised) return;
  const bar = document.getElementById('titlebarLogo');
  const mark = bar ? bar.querySelector('.logo-mark') : null;
  if (!bar || !mark) return;
  initialised = true;
  logo = mark;
  tag = bar.querySelector('.tag');
  openSite = options && typeof options.openSite === 'function' ? options.openSite : null;
  logo.addEventListener('click', onLogoClick);
  bar.addEventListener('click', onTitlebarClick);
  document.addEventListener('keydown', onKey);
}

window.VnEasterEgg = {init};
})();

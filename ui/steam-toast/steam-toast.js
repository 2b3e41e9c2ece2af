// The steam-style toast page: one card fed with a toast payload (the event
// "steam-toast-data", or base64url JSON in the query parameter "d"). Names and texts go in as
// text; the avatar only as an http(s) address; colours only as hex.
(function() {
'use strict';
const AVATAR_SERVICE = 'https://mc-heads.net';
const AVATAR_FALLBACK = 'data:image/svg+xml,' +
    encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="54" height="54">' +
                       '<rect width="54" height="54" fill="#3a3f45"/></svg>');

const api = window.__VELDORAN__;
const invoke = api && api.core && typeof api.core.invoke === 'function' ?
    (cmd, args) => Promise.resolve(api.core.invoke(cmd, args || {})).catch(() => {}) :
    () => Promise.resolve();
const listen = api && api.event && typeof api.event.listen === 'function' ?
    (event, fn) => api.event.listen(event, fn) :
    () => {};

const $ = (id) => document.getElementById(id);
const text = (value) => (typeof value === 'string' ? value : '');
const hex = (value, fallback) =>
    (typeof value === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(value.trim()) ? value.trim() :
                                                                             fallback);
function webUrl(value) {
  try {
    const url = new URL(text(value));
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : '';
  } catch (err) {
    return '';
  }
}

function buildActions(actions) {
  const row = $('actions');
  row.textContent = '';
  const list = Array.isArray(actions) ? actions : [];
  list.forEach((action) => {
    const entry = action && typeof action === 'object' ? action : {};
    const id = text(entry.id);
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = text(entry.label) || id || 'OK';
    button.dataset.actionId = id;
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      invoke('steam_toast_action', {actionId: id});
    });
    row.appendChild(button);
  });
  row.hidden = list.length === 0;
  $('toast').classList.toggle('has-actions', list.length > 0);
}

function playSound() {
  try {
    if (!window.__vnNotifySound) {
      window.__vnNotifySound = new Audio('received-mail-notification.mp3');
    }
    const sound = window.__vnNotifySound;
    sound.volume = 0.5;
    sound.currentTime = 0;
    const playing = sound.play();
    if (playing && typeof playing.catch === 'function') playing.catch(() => {});
  } catch (err) {
    // Silence is fine.
  }
}

function apply(payload) {
  const data = payload && typeof payload === 'object' ? payload : {};
  const name = text(data.username) || 'Игрок';
  const card = $('toast');
  card.style.setProperty('--accent', hex(data.accent, '#c9a254'));
  card.style.setProperty('--accent2', hex(data.accent2, '#e8c878'));
  $('name').textContent = name;
  $('sub').textContent = text(data.line2);
  $('game').textContent = text(data.line3);
  $('game').classList.toggle('muted', data.line3Muted === true);
  buildActions(data.actions);
  const avatar = $('avatar');
  avatar.onerror = () => {
    avatar.onerror = null;
    avatar.src = AVATAR_FALLBACK;
  };
  avatar.src =
      webUrl(data.avatarUrl) || AVATAR_SERVICE + '/avatar/' + encodeURIComponent(name) + '/64';
  card.classList.remove('out', 'on');
  void card.offsetWidth;
  requestAnimationFrame(() => card.classList.add('on'));
  playSound();
}

function fromQuery() {
  const raw = new URLSearchParams(window.location.search).get('d');
  if (!raw) return;
  try {
    let b64 = raw.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    apply(JSON.parse(new TextDecoder().decode(bytes)));
  } catch (err) {
    // A bad value is ignored.
  }
}

window.__steamToastApply = apply;
$('toast').addEventListener('click', () => invoke('steam_toast_clicked'));
listen('steam-toast-data', (event) => apply(event ? event.payload : undefined));
fromQuery();
})();

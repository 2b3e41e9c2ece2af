// In-page notification cards, bottom right: drawn when the launcher's own toast window cannot
// be used (the event "inapp-toast" with a toast payload). Names and texts from the site go in
// as text, the accent only as a hex colour, the avatar only as an http(s) address.
(function() {
'use strict';
const STACK_ID = 'dmNotifyStack';
const SHOW_MS = 6000;
// Long enough to read a sentence about what is missing.
const NOTICE_SHOW_MS = 12000;
const MAX_CARDS = 4;
const REMOVE_AFTER_MS = 260;
const SOUND_VOLUME = 0.55;
const AVATAR_SERVICE = 'https://mc-heads.net';
const AVATAR_FALLBACK = 'data:image/svg+xml,' +
    encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48">' +
                       '<rect width="48" height="48" fill="#3a3f45"/></svg>');

let toastSound = null;

function stackElement() {
  let stack = document.getElementById(STACK_ID);
  if (!stack) {
    stack = el('div', {id: STACK_ID, class: 'dm-notify-stack', 'aria-live': 'polite'});
    document.body.appendChild(stack);
  }
  return stack;
}

function textOf(value) { return typeof value === 'string' ? value : ''; }

function dismiss(card) {
  if (card.dataset.dismissed) return;
  card.dataset.dismissed = '1';
  card.classList.add('out');
  setTimeout(() => card.remove(), REMOVE_AFTER_MS);
}

function openFrom(kind, name) {
  if (typeof setMainView === 'function') setMainView('friends');
  if (kind === 'dm' && name && typeof openFriendDmLauncher === 'function') {
    openFriendDmLauncher(name);
  } else if (typeof loadFriendsPanel === 'function') {
    loadFriendsPanel();
  }
}

function beep() {
  if (typeof playNotifySound === 'function') playNotifySound();
}

function playToastSound() {
  try {
    if (!toastSound) {
      toastSound = new Audio('./steam-toast/received-mail-notification.mp3');
      toastSound.volume = SOUND_VOLUME;
    }
    toastSound.currentTime = 0;
    const playing = toastSound.play();
    if (playing && typeof playing.catch === 'function') playing.catch(beep);
  } catch (err) {
    beep();
  }
}

function showInAppToast(payload) {
  if (!payload || typeof payload !== 'object' || !Object.keys(payload).length) return;
  const stack = stackElement();
  let cards = stack.querySelectorAll('.dm-notify-card');
  for (let i = 0; cards.length - i >= MAX_CARDS; i++) cards[i].remove();

  const name = textOf(payload.username) || 'Игрок';
  const kind = textOf(payload.kind) || 'dm';
  const line3 = textOf(payload.line3);
  const avatar = safeExternalUrl(textOf(payload.avatarUrl)) ||
      AVATAR_SERVICE + '/avatar/' + encodeURIComponent(name) + '/64';

  const img = el('img', {class: 'dm-notify-ava', alt: '', src: avatar});
  img.addEventListener('error', function replaceOnce() {
    img.removeEventListener('error', replaceOnce);
    img.src = AVATAR_FALLBACK;
  });
  const close = el('button', {class: 'dm-notify-x', type: 'button', 'aria-label': 'Закрыть'}, '×');
  const card = el(
      'div', {class: 'dm-notify-card'}, img,
      el('div', {class: 'dm-notify-body'}, el('strong', {text: name}),
         el('span', {class: 'sub', text: textOf(payload.line2)}),
         line3 ?
             el('span', {class: payload.line3Muted === true ? 'msg muted' : 'msg', text: line3}) :
             null),
      close);
  card.style.setProperty('--toast-accent', safeHexColor(payload.accent, '#c9a254'));
  close.addEventListener('click', (event) => {
    event.stopPropagation();
    dismiss(card);
  });
  card.addEventListener('click', () => {
    dismiss(card);
    openFrom(kind, textOf(payload.username) ? name : '');
  });

  stack.appendChild(card);
  requestAnimationFrame(() => card.classList.add('in'));
  setTimeout(() => dismiss(card), SHOW_MS);
  playToastSound();
}

// A notice card of the launcher's own: a title and a text, no picture, closed by a click.
function showInAppNotice(title, text) {
  const stack = stackElement();
  const close = el('button', {class: 'dm-notify-x', type: 'button', 'aria-label': 'Закрыть'}, '×');
  const card = el(
      'div', {class: 'dm-notify-card dm-notify-notice', role: 'alert'},
      el('div', {class: 'dm-notify-body'}, el('strong', {text: title}),
         el('span', {class: 'msg muted', text: text})),
      close);
  card.style.setProperty('--toast-accent', '#f87171');
  card.addEventListener('click', () => dismiss(card));
  stack.appendChild(card);
  requestAnimationFrame(() => card.classList.add('in'));
  setTimeout(() => dismiss(card), NOTICE_SHOW_MS);
}

// Links that no browser could open: otherwise a click on "?" or a link would do nothing at all.
window.addEventListener('launcher-open-failed', (event) => {
  const detail = event.detail || {};
  showInAppNotice('Не удалось открыть ссылку', textOf(detail.error) || 'Браузер не открылся');
});

// What became of a save of the settings (the bridge's "launcher-settings-notice"). A save
// refused again and again while a fault lasts shows one card, not one per save.
window.addEventListener('launcher-settings-notice', (event) => {
  const detail = event.detail || {};
  const title = textOf(detail.title);
  const text = textOf(detail.text);
  if (!text) return;
  const shown = [...stackElement().querySelectorAll('.dm-notify-notice .msg')].some(
      (line) => line.textContent === text);
  if (!shown) showInAppNotice(title, text);
});

window.showInAppToast = showInAppToast;
window.showInAppNotice = showInAppNotice;
window.VnInAppToast = {show: showInAppToast};
window.launcher.onInAppToast((payload) => {
  try {
    showInAppToast(payload);
  } catch (err) {
    console.warn('[toast] not shown', err);
  }
});
})();

// In-page notification cards, bottom right. Texts from the back end go in as text.
(function() {
'use strict';
const MAX_CARDS = 4;
const SHOW_MS = 6000;
const LEAVE_MS = 240;
const stack = document.getElementById('dmNotifyStack');

function show(payload) {
  if (!stack || !payload || typeof payload !== 'object') return;
  const card =
      el('div', {class: 'inapp-toast'},
         el('div', {class: 'inapp-toast-title', text: payload.title || 'Veldoran'}),
         payload.body ? el('div', {class: 'inapp-toast-body', text: payload.body}) : null);
  card.style.setProperty('--toast-accent', safeHexColor(payload.accent, '#c9a254'));
  stack.appendChild(card);
  while (stack.children.length > MAX_CARDS) stack.removeChild(stack.firstChild);
  setTimeout(() => {
    // Leaves the way it came; removed once the slide is over.
    card.classList.add('leaving');
    setTimeout(() => card.remove(), LEAVE_MS);
  }, SHOW_MS);
}

window.launcher.onInAppToast(show);
window.VnInAppToast = {show};
})();

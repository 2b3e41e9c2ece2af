// Stickers in direct messages: a message whose whole text is a sticker code is drawn as the
// sticker's picture. The set comes from the site, else from the files shipped with the page.
(function() {
'use strict';

const CODE_RE = /^:vn_[A-Za-z0-9_]+:$/i;
const BUILTIN_BASE = './assets/stickers/';
const FALLBACK_SITE = 'https://veldoran.net';

let stickers = [];
let approvedByCode = new Map();
let loading = null;
let ui = null;
let pickerOpen = false;

function isStickerCode(text) { return typeof text === 'string' && CODE_RE.test(text.trim()); }

function getByCode(code) {
  if (!isStickerCode(code)) return null;
  return approvedByCode.get(code.trim().toLowerCase()) || null;
}

function approvedStickers() { return [...approvedByCode.values()]; }

function hasApprovedStickers() { return approvedByCode.size > 0; }

function withSlash(base) { return String(base).replace(/\/+$/, '') + '/'; }

// Builds the set from a sticker list, its approved ids and the base of relative files.
function index(list, approvedIds, base) {
  const approved = new Set((Array.isArray(approvedIds) ? approvedIds : []).map(String));
  stickers = (Array.isArray(list) ? list : [])
                 .filter((s) => s && typeof s === 'object' && typeof s.code === 'string')
                 .map((s) => ({
                        id: String(s.id || ''),
                        code: s.code,
                        name: typeof s.name === 'string' ? s.name : s.code,
                        file: typeof s.file === 'string' ? s.file : '',
                        group: typeof s.group === 'string' ? s.group : 'current',
                        src: typeof s.url === 'string' && s.url ? s.url : base + (s.file || ''),
                      }));
  approvedByCode = new Map();
  stickers.forEach((s) => {
    if (approved.has(s.id) && isStickerCode(s.code)) {
      approvedByCode.set(s.code.trim().toLowerCase(), s);
    }
  });
}

// XMLHttpRequest rather than fetch: it reads the page's own files from the launcher's scheme.
function getJson(url) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'text';
    xhr.onload = () => {
      // A file of the page's own scheme may answer with status 0.
      if (xhr.status !== 0 && (xhr.status < 200 || xhr.status > 299)) {
        reject(new Error('status ' + xhr.status));
        return;
      }
      try {
        resolve(JSON.parse(xhr.responseText));
      } catch (e) {
        reject(e);
      }
    };
    xhr.onerror = () => reject(new Error('network'));
    xhr.send();
  });
}

async function apiBase() {
  try {
    const s = await window.launcher.getSettings();
    const raw = s && typeof s.apiUrl === 'string' ? s.apiUrl.trim() : '';
    if (raw) return raw.replace(/\/+$/, '');
  } catch (e) {
    // The built-in address below.
  }
  return FALLBACK_SITE;
}

async function loadBuiltIn() {
  let manifest = null;
  try {
    manifest = await getJson(BUILTIN_BASE + 'manifest.json');
  } catch (e) {
    manifest = null;
  }
  let approved = [];
  try {
    const a = await getJson(BUILTIN_BASE + 'approved.json');
    if (a && Array.isArray(a.approved)) approved = a.approved;
  } catch (e) {
    approved = [];
  }
  index(manifest && manifest.stickers, approved, BUILTIN_BASE);
}

async function loadAll() {
  const base = await apiBase();
  try {
    const data = await getJson(base + '/api/launcher/stickers');
    const remote = data && typeof data.remoteBase === 'string' && data.remoteBase ?
        data.remoteBase :
        base + '/launcher-assets/stickers/';
    index(data && data.stickers, data && data.approved, withSlash(remote));
  } catch (e) {
    await loadBuiltIn();
  }
  refreshUi();
}

function load() {
  if (!loading) loading = loadAll().catch(() => index([], [], BUILTIN_BASE));
  return loading;
}

function reload() {
  loading = null;
  return load();
}

function stickerImage(s) {
  return el('img', {class: 'dm-sticker-img', src: s.src, alt: s.name, title: s.name});
}

// The body of a message: the sticker picture for a known approved code, else the text.
function formatMessageBody(body) {
  const s = getByCode(body);
  if (s) return stickerImage(s);
  return document.createTextNode(typeof body === 'string' ? body.trim() : '');
}

// Runs a change of the panel's height through the page's hook, which keeps the conversation
// beside the panel in place.
function resizePanel(change) {
  if (ui && typeof ui.keepPlace === 'function') {
    ui.keepPlace(change);
  } else {
    change();
  }
}

function setPicker(open) {
  pickerOpen = !!open && !!ui;
  resizePanel(() => {
    if (ui && ui.panel) ui.panel.style.display = pickerOpen ? '' : 'none';
  });
  if (ui && ui.button) ui.button.classList.toggle('on', pickerOpen);
}

function closePicker() { setPicker(false); }

function isPickerOpen() { return pickerOpen; }

function refreshUi() {
  if (!ui || !ui.panel) return;
  // The set can arrive while the panel is open: its new height must not hide the newest message.
  resizePanel(() => fillPanel(ui.panel));
}

function fillPanel(panel) {
  panel.textContent = '';
  panel.appendChild(el('div', {class: 'sticker-head', text: 'Стикеры Veldoran'}));
  const list = approvedStickers();
  if (!list.length) {
    panel.appendChild(el('div', {class: 'sticker-empty', text: 'Нет одобренных стикеров.'}));
    panel.appendChild(
        el('div', {class: 'sticker-empty', text: 'Админ: /sticker-review/review.html'}));
    return;
  }
  const grid = el('div', {class: 'sticker-grid'});
  list.forEach((s) => {
    grid.appendChild(
        el('button', {
          class: 'sticker-pick',
          type: 'button',
          title: s.name,
          dataset: {code: s.code},
          onclick: () => {
            closePicker();
            if (ui && typeof ui.onPick === 'function') ui.onPick(s.code);
          },
        },
           stickerImage(s), el('span', {class: 'sticker-name', text: s.name})));
  });
  panel.appendChild(grid);
}

// options: {button, panel, onPick, keepPlace}; `keepPlace(change)` runs each change of the
// panel's height.
function bindUi(options) {
  ui = options || null;
  if (!ui) return;
  if (ui.button) {
    ui.button.addEventListener('click', (e) => {
      e.stopPropagation();
      setPicker(!pickerOpen);
    });
  }
  document.addEventListener('click', (e) => {
    if (!pickerOpen || !ui) return;
    if (ui.panel && ui.panel.contains(e.target)) return;
    if (ui.button && ui.button.contains(e.target)) return;
    closePicker();
  });
  setPicker(false);
  refreshUi();
}

window.VnDmStickers = {
  load,
  reload,
  bindUi,
  formatMessageBody,
  isStickerCode,
  getByCode,
  approvedStickers,
  hasApprovedStickers,
  closePicker,
  isPickerOpen,
  refreshUi,
  index,
};
})();

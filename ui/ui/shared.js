// The screens' shared state and helpers. Every script of the page is a classic script in one
// global scope: each shared `let`/`const` is declared here and nowhere else (a second
// declaration is a SyntaxError that would stop the whole script declaring it).

// Selection ids of the two local game cards.
const CUSTOM_ID = '__custom__';
const FRIEND_ID = '__play_with_friend__';
const SERVER_SELECTION_ALIASES = {
  Tessark: 'Ванилла',
  tessark: 'Ванилла',
  TESSARK: 'Ванилла',
  GRIEF: 'Ванилла',
  Grief: 'Ванилла',
  grief: 'Ванилла',
};
const DEFAULT_SITE_URL = 'https://veldoran.net';

// Account and settings.
let settings = null;
let currentUser = null;
let authMode = 'login';
let pendingVerifyUser = '';

// Servers and selection.
let servers = [];
let selectionId = CUSTOM_ID;
let customGame = null;
let friendGame = null;
let mmorpgBetaState = null;
let launching = false;
let mainView = 'servers';
let refreshTimers = [];

// Friends and conversations.
let friendDmPeer = null;
let lastFriendsData = null;
let lastDmUnread = 0;
let lastIncomingCount = 0;

// The rewards record last drawn (the rewards panel and the update screen read it).
let retentionState = null;

// Element handles the screens share.
const playBtn = document.getElementById('playBtn');
const authUser = document.getElementById('authUser');
const authPass = document.getElementById('authPass');
const authEmail = document.getElementById('authEmail');
const authVerifyBanner = document.getElementById('authVerifyBanner');
const authPendingBanner = document.getElementById('authPendingBanner');
const authScreen = document.getElementById('authScreen');
const mainApp = document.getElementById('mainApp');

function $(id) { return document.getElementById(id); }

function setShown(node, shown, display) {
  if (node) node.style.display = shown ? display || '' : 'none';
}

// Builds an element whose text and attributes are set one by one: text from the site or
// from other players never becomes markup. `attrs`: "class", "text", "dataset" (object),
// "on<event>" (handler), anything else an attribute; null/undefined/false values are skipped.
// Children: nodes, or anything else as text.
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  const a = attrs || {};
  Object.keys(a).forEach((key) => {
    const value = a[key];
    if (value === null || value === undefined || value === false) return;
    if (key === 'class') {
      node.className = String(value);
    } else if (key === 'text') {
      node.textContent = String(value);
    } else if (key === 'dataset') {
      Object.keys(value).forEach((k) => {
        node.dataset[k] = String(value[k]);
      });
    } else if (key.startsWith('on') && typeof value === 'function') {
      node.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key === 'href' || key === 'src') {
      const url = safeResourceUrl(value);
      if (url) node.setAttribute(key, url);
    } else {
      node.setAttribute(key, value === true ? '' : String(value));
    }
  });
  children.flat().forEach((child) => {
    if (child === null || child === undefined || child === false) return;
    node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
  });
  return node;
}

function setText(node, text) {
  if (node) node.textContent = text === null || text === undefined ? '' : String(text);
}

// An address the browser may be asked to open: http or https only, else the empty text.
function safeExternalUrl(raw) {
  if (typeof raw !== 'string') return '';
  const text = raw.trim();
  let url;
  try {
    url = new URL(text);
  } catch (e) {
    return '';
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
}

// An address for an image or a link inside the page: http(s), data:image, or a path of the
// page itself; anything else (javascript:, file:, …) gives the empty text.
function safeResourceUrl(raw) {
  if (typeof raw !== 'string') return '';
  const text = raw.trim();
  if (/^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$/.test(text)) return text;
  // A path of the page itself; "//host" would leave the page's origin.
  if (/^[A-Za-z0-9_.\-/#]+$/.test(text) && !text.startsWith('//')) return text;
  return safeExternalUrl(text);
}

// A colour from the site: "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa", else the fallback.
function safeHexColor(raw, fallback) {
  if (typeof raw === 'string' &&
      /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(raw.trim())) {
    return raw.trim();
  }
  return fallback === undefined ? '' : fallback;
}

function errorMessageOf(err, fallback) {
  return err && typeof err === 'object' && typeof err.message === 'string' && err.message ?
      err.message :
      fallback;
}

function normalizeSelectionId(id) {
  const trimmed = String(id === null || id === undefined ? '' : id).trim();
  return Object.prototype.hasOwnProperty.call(SERVER_SELECTION_ALIASES, trimmed) ?
      SERVER_SELECTION_ALIASES[trimmed] :
      trimmed;
}

function getApiUrl() {
  const raw = settings && typeof settings.apiUrl === 'string' ? settings.apiUrl.trim() : '';
  return (raw || DEFAULT_SITE_URL).replace(/\/+$/, '');
}

// The short notification beep: 0.15 s of 880 Hz, fading out. Silent where the page has no
// audio context.
function playNotifySound() {
  try {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    const ctx = new Context();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0.07, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + 0.15);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.15);
    osc.onended = () => ctx.close();
  } catch (err) {
    // No sound is better than a broken toast.
  }
}

// Links inside direct messages and shared screenshots of the maker's site.
(function() {
'use strict';

const LINK_RE = /https?:\/\/[^\s<>"'`]+/gi;
const TRAILING_RE = /[.,;:!?)\]]+$/;
const MAKER_DOMAIN = 'veldoran.net';

// Pieces of a message: {text} runs and {url} links, in order. Punctuation that ends a
// sentence stays outside the link.
function splitLinks(body) {
  const text = typeof body === 'string' ? body : '';
  const pieces = [];
  let at = 0;
  LINK_RE.lastIndex = 0;
  let m;
  while ((m = LINK_RE.exec(text)) !== null) {
    let url = m[0];
    const tail = TRAILING_RE.exec(url);
    if (tail) url = url.slice(0, url.length - tail[0].length);
    if (!/^https?:\/\/./i.test(url)) continue;
    if (m.index > at) pieces.push({text: text.slice(at, m.index)});
    pieces.push({url});
    at = m.index + url.length;
    LINK_RE.lastIndex = at;
  }
  if (at < text.length) pieces.push({text: text.slice(at)});
  return pieces;
}

// The maker's domain or one of its sub-domains (any port, https or http).
function isMakerHost(host) {
  const h = String(host || '').toLowerCase();
  return h === MAKER_DOMAIN || h.endsWith('.' + MAKER_DOMAIN);
}

function parseUrl(raw) {
  try {
    const url = new URL(String(raw || ''));
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  } catch (e) {
    return null;
  }
}

// A screenshot shared through the maker's site: opened in the page's own viewer.
function isMediaShareLink(raw) {
  const url = parseUrl(raw);
  if (!url) return false;
  const host = url.hostname.toLowerCase();
  if (host !== MAKER_DOMAIN && host !== 'www.' + MAKER_DOMAIN) return false;
  return url.pathname.startsWith('/media-share/') &&
      /\.(png|jpe?g|gif|webp|bmp)$/i.test(url.pathname);
}

// A picture the page may load for a screenshot card: only from the maker's domain.
function isMakerImageUrl(raw) {
  const url = parseUrl(raw);
  return !!url && isMakerHost(url.hostname);
}

window.VnDmLinks = {
  splitLinks,
  isMediaShareLink,
  isMakerImageUrl,
  isMakerHost
};
})();

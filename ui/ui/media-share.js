// The screenshot-link marker of direct messages: the media page writes it into the message it
// sends, the friends page reads it back to draw a screenshot card instead of the raw text.
(function() {
'use strict';

const MARKER_RE = /<!--vn-media:([\s\S]*?)-->/;
const MARKER_ALL_RE = /<!--vn-media:[\s\S]*?-->/g;
const SHARE_HEADING = '📷 Скриншот Veldoran';
const SHARE_LINK_RE = /Ссылка активна 24 часа:\s*\S*/g;
const ZERO_WIDTH_RE = /[\u200B\u2060\u2063\uFEFF]/g;

// {url, expiresAt} of the first marker, or null when there is none or its JSON is unusable.
function parse(text) {
  const data = window.VnDmMarker.data(MARKER_RE, text);
  if (!data || typeof data.url !== 'string') return null;
  const expiresAt =
      typeof data.expiresAt === 'number' && Number.isFinite(data.expiresAt) ? data.expiresAt : 0;
  return {url: data.url, expiresAt};
}

// The readable rest of a message that carried a screenshot link.
function strip(text) {
  return String(typeof text === 'string' ? text : '')
      .replace(MARKER_ALL_RE, '')
      .split(SHARE_HEADING)
      .join('')
      .replace(SHARE_LINK_RE, '')
      .replace(ZERO_WIDTH_RE, '')
      .replace(/\r\n?/g, '\n')
      .replace(/\n{2,}/g, '\n')
      .trim();
}

function expiryLabel(expiresAt, now) {
  const left = Number(expiresAt) - (now === undefined ? Date.now() : Number(now));
  if (!(left > 0)) return 'срок истёк';
  const hours = Math.floor(left / 3600000);
  if (hours >= 1) return 'удалится через ' + hours + ' ч';
  return 'удалится через ' + Math.max(1, Math.floor(left / 60000)) + ' мин';
}

// The message sent to a friend: readable lines for any client, then the marker after a
// zero-width space so that our own page can draw the card.
function messageBody(url, expiresAt) {
  const marker = '<!--vn-media:' + JSON.stringify({url, expiresAt}) + '-->';
  return SHARE_HEADING + '\nСсылка активна 24 часа: ' + url + '\n\u200B' + marker;
}

window.VnMediaShare = {
  parse,
  strip,
  preview: () => '📷 Скриншот',
  expiryLabel,
  messageBody,
};
})();

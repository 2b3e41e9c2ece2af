// Game invitations inside direct messages: a hidden marker that the launcher writes, or the
// fixed Russian sentence that players and the site send.
(function() {
'use strict';

const SERVER_ID_ALIASES = {
  Adventure: 'Adventure',
  adventure: 'Adventure',
  Tessark: 'Ванилла',
  tessark: 'Ванилла',
  TESSARK: 'Ванилла',
  'Ванилла': 'Ванилла',
  GRIEF: 'Ванилла',
  grief: 'Ванилла',
  Grief: 'Ванилла',
  RPG: 'RPG',
  MMORPG: 'RPG',
};

// The marker's JSON may not hold "}", so a marker never swallows the rest of a message.
const MARKER_RE = /<!--vn-invite:(\{[^}]*\})-->/;
const MARKER_RE_ALL = /<!--vn-invite:\{[^}]*\}-->/g;
const SENTENCE_RE =
    /🎮\s*(\S+)\s+приглашает\s+(?:тебя|вас)(?:\s+на\s+сервер\s+(\S+))?(?:\s+в)?\s*«([^»]*)»/i;
const ZERO_WIDTH_RE = /[\u200B\u2060\u2063\uFEFF]/g;

function mapServerId(id) {
  const trimmed = String(id === null || id === undefined ? '' : id).trim();
  return Object.prototype.hasOwnProperty.call(SERVER_ID_ALIASES, trimmed) ?
      SERVER_ID_ALIASES[trimmed] :
      trimmed;
}

function text(v) { return typeof v === 'string' ? v : ''; }

function fromMarker(body) {
  const data = window.VnDmMarker.data(MARKER_RE, body);
  if (!data) return null;
  const serverId = mapServerId(text(data.serverId) || text(data.serverName));
  if (!serverId) return null;
  return {
    inviter: '',
    serverId,
    serverTitle: text(data.serverTitle).trim(),
    coop: data.coop !== false,
  };
}

function fromSentence(body) {
  const flat = body.replace(/\s+/g, ' ');
  const m = SENTENCE_RE.exec(flat);
  if (!m) return null;
  const firstTitle = /«([^»]*)»/.exec(body);
  const serverId = mapServerId(m[2] || (firstTitle ? firstTitle[1] : ''));
  if (!serverId) return null;
  return {
    inviter: m[1],
    serverId,
    serverTitle: m[3].trim(),
    coop: /коопе|accept coop/i.test(body),
  };
}

function parseGameInvite(body) {
  const raw = text(body);
  if (!raw) return null;
  return fromMarker(raw) || fromSentence(raw);
}

function isGameInviteMessage(body) { return parseGameInvite(body) !== null; }

function stripInviteMetadata(body) { return text(body).replace(MARKER_RE_ALL, ''); }

function formatInvitePreview(body) {
  const invite = parseGameInvite(body);
  if (invite) return '🎮 Приглашение в ' + (invite.serverTitle || invite.serverId);
  return stripInviteMetadata(body)
      .replace(ZERO_WIDTH_RE, '')
      .replace(/(\r?\n){3,}/g, '\n\n')
      .trim();
}

// "GRIEF · Classic" → {main: "GRIEF", sub: "Classic"}; an empty title reads "Сервер".
function splitInviteTitle(title) {
  const t = text(title).trim();
  if (!t) return {main: 'Сервер', sub: ''};
  const m = /^(.+?)\s*[·•\-–—]\s*(.+)$/.exec(t);
  return m ? {main: m[1].trim(), sub: m[2].trim()} : {main: t, sub: ''};
}

window.VnGameInvite = {
  SERVER_ID_ALIASES,
  mapServerId,
  parseGameInvite,
  isGameInviteMessage,
  stripInviteMetadata,
  formatInvitePreview,
  splitInviteTitle,
};
})();

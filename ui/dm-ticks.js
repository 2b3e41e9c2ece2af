// Delivery and read marks of the player's own messages, and the presence dot and label of a
// friend. Labels come from the site, so every piece of markup here is escaped.
(function() {
'use strict';

function escapeHtml(v) {
  return String(v === null || v === undefined ? '' : v)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
}

// {mark, state, label} of an own message; null for someone else's.
function tickOf(message) {
  if (!message || !message.mine) return null;
  if (message.readAt) return {mark: '✓✓', state: 'read', label: 'Прочитано'};
  if (message.deliveredAt) return {mark: '✓', state: 'delivered', label: 'Доставлено'};
  return {mark: '✓', state: 'sent', label: 'Отправлено'};
}

function ticksHtml(message) {
  const t = tickOf(message);
  if (!t) return '';
  return '<span class="dm-tick dm-tick-' + t.state + '" title="' + t.label + '" aria-label="' +
      t.label + '">' + t.mark + '</span>';
}

// `timeHtml` is markup the caller built; an empty row gives the empty text.
function metaRowHtml(message, timeHtml) {
  const ticks = ticksHtml(message);
  const time = timeHtml || '';
  if (!ticks && !time) return '';
  return '<div class="dm-meta">' + time + ticks + '</div>';
}

function statusSignature(messages) {
  if (!Array.isArray(messages)) return '';
  return messages.filter((m) => m && m.mine)
      .map((m) => m.id + ':' + (m.deliveredAt || 0) + ':' + (m.readAt || 0))
      .join('|');
}

function presenceLabelClass(presence) {
  const p = presence || {};
  if (p.inGame) return 'in-game';
  if (p.online || p.inBackground) return 'online';
  return 'offline';
}

function onlineDotHtml(presence) {
  return '<span class="presence-dot presence-' + presenceLabelClass(presence) + '"></span>';
}

function presenceLabelHtml(presence) {
  const label = presence && typeof presence.label === 'string' ? presence.label : '';
  return onlineDotHtml(presence) + '<span class="presence-label presence-' +
      presenceLabelClass(presence) + '">' + escapeHtml(label) + '</span>';
}

window.VnDmStatus = {
  tickOf,
  ticksHtml,
  metaRowHtml,
  statusSignature,
  onlineDotHtml,
  presenceLabelClass,
  presenceLabelHtml,
  escapeHtml,
};
})();

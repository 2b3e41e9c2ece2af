// One message of a conversation as the page draws it: sticker, shared screenshot, game invite
// or text with links. Everything from the site or the peer is set as text; pictures load only
// from the maker's domain or the page itself.

const INVITE_ACCENT_DEFAULT = '#5a7a24';
const INVITE_HEAD_FALLBACK = 'assets/avatars/default.svg';

function dmTimeText(createdAt) {
  const at = toMillis(createdAt);
  if (!(at > 0)) return '';
  return hhmm(new Date(at));
}

function dmMetaRow(m) {
  const time = dmTimeText(m.createdAt);
  const tick = window.VnDmStatus.tickOf(m);
  if (!time && !tick) return null;
  return el(
      'div', {class: 'dm-meta'}, time ? el('span', {class: 'dm-time', text: time}) : null,
      tick ? el('span', {
        class: 'dm-tick dm-tick-' + tick.state,
        title: tick.label,
        'aria-label': tick.label,
        text: tick.mark,
      }) :
             null);
}

function findServerForInvite(id) {
  const raw = String(id || '').trim();
  if (!raw || !Array.isArray(servers)) return null;
  const normal = normalizeSelectionId(raw);
  return servers.find(
             (s) => s &&
                 (String(s.id).trim() === normal || String(s.id).trim() === raw ||
                  selectionIdsMatch(s.id, raw))) ||
      null;
}

// {title, icon, color} of an invite's server.
function inviteServerLook(invite) {
  const server = findServerForInvite(invite.serverId);
  const title = (typeof invite.serverTitle === 'string' && invite.serverTitle.trim()) ||
      (server && typeof server.name === 'string' && server.name) || String(invite.serverId || '');
  const icon =
      server && typeof server.icon === 'string' && server.icon && !/[/.:]/.test(server.icon) ?
      server.icon :
      '🎮';
  const color = safeHexColor(server && server.color, INVITE_ACCENT_DEFAULT);
  return {title, icon, color};
}

function inviteServerRow(look) {
  const title = window.VnGameInvite.splitInviteTitle(look.title);
  return el(
      'div', {class: 'invite-server', style: 'border-color:' + look.color},
      el('span', {class: 'invite-icon', style: 'background-color:' + look.color, text: look.icon}),
      el('span', {class: 'invite-title'}, el('b', {class: 'invite-main', text: title.main}),
         title.sub ? el('span', {class: 'invite-sub', text: title.sub}) : null));
}

function drawInviteCard(invite, m, peer) {
  const look = inviteServerLook(invite);
  if (m.mine) {
    return el(
        'div', {class: 'invite-card invite-mine', style: 'border-left-color:' + look.color},
        el('div', {class: 'invite-line'}, 'Вы пригласили ', el('b', {text: peer || 'друга'})),
        inviteServerRow(look));
  }
  let name = invite.inviter || peer || 'Друг';
  if (!String(name).trim()) name = 'Steve';
  const play = el('button', {class: 'btn btn-primary invite-play', type: 'button', text: 'Играть'});
  play.addEventListener('click', () => {
    play.disabled = true;
    play.textContent = 'Принято';
    if (typeof applyGameInvite === 'function') {
      applyGameInvite({serverId: invite.serverId, coop: invite.coop, play: true});
    }
  });
  // The head service may be unreachable: then the page's own head stands in.
  const head = el('img', {class: 'invite-avatar', src: mcHeadUrl(name, 64), alt: ''});
  head.addEventListener('error', () => {
    if (head.getAttribute('src') !== INVITE_HEAD_FALLBACK) head.src = INVITE_HEAD_FALLBACK;
  });
  return el(
      'div', {class: 'invite-card', style: 'border-left-color:' + look.color},
      el('div', {class: 'invite-from'}, head,
         el('div', {class: 'invite-line'}, el('b', {text: name}), ' пригласил вас в')),
      inviteServerRow(look), play);
}

function drawMediaCard(share, now) {
  const card = el('div', {class: 'media-card'});
  if (!(share.expiresAt > now)) {
    card.append(
        el('div', {class: 'media-card-gone', text: 'Снимок удалён'}),
        el('div', {class: 'media-card-title', text: '📷 Скриншот'}),
        el('div', {class: 'media-card-note', text: 'Срок хранения (24 ч) истёк'}));
    return card;
  }
  const open = () => openScreenshotViewer(share.url);
  const picture =
      el('button',
         {class: 'media-card-pic', type: 'button', title: 'Открыть в лаунчере', onclick: open});
  if (window.VnDmLinks.isMakerImageUrl(share.url)) {
    picture.appendChild(el('img', {src: share.url, alt: 'Скриншот'}));
  }
  card.append(
      picture, el('div', {class: 'media-card-title', text: '📷 Скриншот'}), el('div', {
        class: 'media-card-note',
        text: window.VnMediaShare.expiryLabel(share.expiresAt, now),
      }),
      el('button', {class: 'btn btn-small', type: 'button', text: 'Открыть', onclick: open}));
  return card;
}

function drawDmText(body) {
  const box = el('div', {class: 'dm-text'});
  const text = window.VnGameInvite.stripInviteMetadata(body);
  window.VnDmLinks.splitLinks(text).forEach((piece) => {
    if (piece.url) {
      box.appendChild(el('a', {
        class: 'dm-link',
        href: '#',
        text: piece.url,
        onclick: (e) => {
          e.preventDefault();
          openDmLink(piece.url);
        },
      }));
      return;
    }
    piece.text.split('\n').forEach((line, i) => {
      if (i) box.appendChild(document.createElement('br'));
      if (line) box.appendChild(document.createTextNode(line));
    });
  });
  return box;
}

function drawDmMessage(m, peer, now) {
  const body = typeof m.body === 'string' ? m.body : '';
  const row = el(
      'div', {class: 'dm-msg ' + (m.mine ? 'dm-mine' : 'dm-theirs'), dataset: {id: String(m.id)}});
  const stickers = window.VnDmStickers;
  const share = window.VnMediaShare ? window.VnMediaShare.parse(body) : null;
  const invite = window.VnGameInvite.parseGameInvite(body);
  let content;
  if (stickers.isStickerCode(body)) {
    row.classList.add('dm-sticker');
    content = el('div', {class: 'dm-bubble dm-bubble-sticker'}, stickers.formatMessageBody(body));
  } else if (share) {
    content = el('div', {class: 'dm-bubble dm-bubble-card'}, drawMediaCard(share, now));
  } else if (invite) {
    content = el('div', {class: 'dm-bubble dm-bubble-card'}, drawInviteCard(invite, m, peer));
  } else {
    content = el('div', {class: 'dm-bubble'}, drawDmText(body));
  }
  const meta = dmMetaRow(m);
  if (meta) content.appendChild(meta);
  row.appendChild(content);
  return row;
}

// Preview of a message for notifications and lists.
function dmPreviewText(body) {
  const raw = typeof body === 'string' ? body : '';
  if (window.VnMediaShare && window.VnMediaShare.parse(raw)) return window.VnMediaShare.preview();
  return window.VnGameInvite.formatInvitePreview(raw).replace(/\s+/g, ' ').trim().slice(0, 120);
}

function confirmExternalLink() {
  const title = 'Переход по ссылке';
  const text =
      'Вы подвергаете себя опасности, переходя по сторонней ссылке. Открыть её в браузере?';
  const media = window.VnMediaMode;
  if (media && typeof media.confirm === 'function') {
    return Promise.resolve(media.confirm(title, text, 'Открыть'));
  }
  return Promise.resolve(typeof window.confirm === 'function' ? window.confirm(text) : false);
}

async function openDmLink(url) {
  const safe = safeExternalUrl(url);
  if (!safe) return;
  if (window.VnDmLinks.isMediaShareLink(safe)) {
    openScreenshotViewer(safe);
    return;
  }
  let ok = false;
  try {
    ok = await confirmExternalLink();
  } catch (e) {
    ok = false;
  }
  if (ok) window.launcher.openExternal(safe).catch(() => {});
}

function closeScreenshotViewer() {
  const viewer = $('dmShotViewer');
  if (viewer) viewer.remove();
}

function openScreenshotViewer(url) {
  closeScreenshotViewer();
  const status = el('div', {class: 'shot-status', text: 'Загрузка…'});
  const img = el('img', {class: 'shot-img', alt: 'Скриншот'});
  img.addEventListener('load', () => setShown(status, false));
  img.addEventListener('error', () => setText(status, 'Не удалось загрузить изображение'));
  if (window.VnDmLinks.isMakerImageUrl(url))
    img.setAttribute('src', url);
  else
    setText(status, 'Не удалось загрузить изображение');
  const viewer =
      el('div', {
        id: 'dmShotViewer',
        class: 'overlay shot-viewer',
        role: 'dialog',
        'aria-modal': 'true',
        'aria-label': 'Просмотр скриншота',
      },
         el('div', {class: 'shot-box'}, el('button', {
              class: 'btn btn-icon shot-close',
              type: 'button',
              title: 'Закрыть (Esc)',
              text: '✕',
              onclick: closeScreenshotViewer,
            }),
            status, img,
            el('div', {class: 'shot-caption'}, el('b', {text: 'Скриншот'}), ' ',
               el('span', {text: 'внутри лаунчера'}))));
  viewer.addEventListener('click', (e) => {
    if (e.target === viewer) closeScreenshotViewer();
  });
  document.body.appendChild(viewer);
}

document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && $('dmShotViewer')) closeScreenshotViewer();
});

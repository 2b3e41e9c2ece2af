// The friends tab: the list with requests, adding by nickname, and one conversation at a time.
// Names, message bodies and labels come from other players and the site: they are set as text.

const FRIEND_DM_POLL_MS = 2000;
const FRIEND_TYPING_IDLE_MS = 3500;
const FRIEND_SEARCH_DELAY_MS = 280;
const FRIEND_NAME_RE = /^[A-Za-z0-9_]+$/;
const MC_HEAD_BASE = 'https://mc-heads.net';

function siteDomainName() {
  try {
    return new URL(getApiUrl()).hostname;
  } catch (e) {
    return 'veldoran.net';
  }
}

function mcHeadUrl(name, size) {
  return MC_HEAD_BASE + '/avatar/' + encodeURIComponent(name) + '/' + size;
}

function friendName(entry) {
  return entry && typeof entry.username === 'string' ? entry.username : '';
}

function toMillis(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN;
  if (typeof v === 'string' && v.trim()) {
    const n = Number(v);
    return Number.isFinite(n) ? n : Date.parse(v);
  }
  return NaN;
}

function two(n) { return String(n).padStart(2, '0'); }

function hhmm(d) { return two(d.getHours()) + ':' + two(d.getMinutes()); }

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() &&
      a.getDate() === b.getDate();
}

// "Заходил в лаунчер …" of a friend who is away; `now` in milliseconds.
function formatLastSeen(value, now) {
  const at = toMillis(value);
  if (!(at > 0)) return 'Не был в лаунчере';
  const current = now === undefined ? Date.now() : now;
  const ago = current - at;
  if (ago < 60000) return 'Заходил в лаунчер только что';
  if (ago < 3600000) return 'Заходил в лаунчер ' + Math.floor(ago / 60000) + ' мин назад';
  const d = new Date(at);
  const today = new Date(current);
  if (sameDay(d, today)) return 'Заходил в лаунчер сегодня в ' + hhmm(d);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, yesterday)) return 'Заходил в лаунчер вчера в ' + hhmm(d);
  const date = two(d.getDate()) + '.' + two(d.getMonth() + 1);
  if (d.getFullYear() === today.getFullYear()) {
    return 'Заходил в лаунчер ' + date + ' в ' + hhmm(d);
  }
  return 'Заходил в лаунчер ' + date + '.' + d.getFullYear() + ' в ' + hhmm(d);
}

// {dot: style or '', title, text} of a friend entry.
function friendPresence(f, now) {
  if (f.inGame) {
    const server = typeof f.serverName === 'string' && f.serverName ? f.serverName : '';
    return {
      dot: 'in-game',
      title: 'На сервере',
      text: server ? 'Играет на ' + server : 'Сейчас в игре'
    };
  }
  if (f.online) return {dot: 'online', title: 'В сети', text: 'Сейчас в сети'};
  if (f.inBackground) {
    const label = typeof f.label === 'string' && f.label ? f.label : 'Лаунчер запущен';
    return {dot: 'online', title: 'Лаунчер запущен', text: label};
  }
  const seen = toMillis(f.lastSeenAt) > 0 ? f.lastSeenAt : f.launcherLastSeen;
  return {dot: '', title: '', text: formatLastSeen(seen, now)};
}

function friendIsPresent(f) { return !!(f.inGame || f.online || f.inBackground); }

function unreadBadgeText(n) { return n > 99 ? '99+' : String(n); }

function getFriendUnread(name) {
  const conv = dmConvMap.get(String(name || '').toLowerCase());
  const n = conv ? Number(conv.unread) : 0;
  return n > 0 ? n : 0;
}

const russianCollator = new Intl.Collator('ru', {sensitivity: 'base'});

function sortFriends(friends) {
  const lastAt = (f) => {
    const conv = dmConvMap.get(friendName(f).toLowerCase());
    const t = conv ? toMillis(conv.lastAt) : NaN;
    return Number.isFinite(t) ? t : 0;
  };
  return [...friends].sort((a, b) => {
    const byTime = lastAt(b) - lastAt(a);
    if (byTime) return byTime;
    const byUnread = (getFriendUnread(friendName(b)) > 0) - (getFriendUnread(friendName(a)) > 0);
    if (byUnread) return byUnread;
    const byPresence = friendIsPresent(b) - friendIsPresent(a);
    if (byPresence) return byPresence;
    return russianCollator.compare(friendName(a), friendName(b));
  });
}

function requestIdOf(r) {
  const id = r && r.id !== undefined && r.id !== null && r.id !== '' ? r.id : r && r.requestId;
  return id === undefined || id === null ? '' : String(id);
}

// --- the panel's parts ---------------------------------------------------------------------

function friendsChatVisible() {
  const panel = $('friendDmPanel');
  return !!panel && panel.style.display !== 'none';
}

function showFriendsError(text) {
  const line = $('friendsError');
  setText(line, text || '');
  setShown(line, !!text);
}

function ensureFriendsHead() {
  if ($('friendsHead')) return;
  const panel = $('friendsPanel');
  if (!panel) return;
  const input = el('input', {
    id: 'friendAddInput',
    class: 'friend-add-input',
    type: 'text',
    maxlength: '16',
    placeholder: 'Ник друга',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const head =
      el('div', {id: 'friendsHead', class: 'friends-head'},
         el('div', {id: 'friendsHint', class: 'friends-hint', style: 'display:none'}),
         el('div', {class: 'friend-add'}, input,
            el('button',
               {id: 'friendAddBtn', class: 'btn btn-primary', type: 'button', text: 'Добавить'}),
            el('div', {id: 'friendSearchDropdown', class: 'friend-search', style: 'display:none'})),
         el('div',
            {id: 'friendsError', class: 'friends-error', role: 'alert', style: 'display:none'}));
  panel.insertBefore(head, panel.firstChild);
  bindFriendSearch();
}

function friendsListShown() { return mainView === 'friends' && !friendsChatVisible(); }

// --- list ---------------------------------------------------------------------------------

function requestButton(label, busyLabel, failText, action) {
  const button = el('button', {class: 'btn btn-small', type: 'button', text: label});
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = busyLabel;
    let failure = '';
    try {
      const answer = await action();
      if (answer && typeof answer === 'object' &&
          (answer.error || answer.success === false || answer.ok === false)) {
        failure = typeof answer.error === 'string' && answer.error ? answer.error : failText;
      }
    } catch (err) {
      failure = typeof err === 'string' && err ? err : errorMessageOf(err, failText);
    }
    if (failure) {
      button.disabled = false;
      button.textContent = label;
      showFriendsError(failure);
      return;
    }
    showFriendsError('');
    loadFriendsPanel();
  });
  return button;
}

// One section of requests: its heading and per request the name, a note and the buttons.
function renderRequests(list, heading, requests, note, buttons) {
  list.appendChild(
      el('div', {class: 'friends-section', text: heading + ' (' + requests.length + ')'}));
  requests.forEach((r) => {
    const id = requestIdOf(r);
    list.appendChild(
        el('div', {class: 'friend-row friend-request', dataset: {username: friendName(r)}},
           el('span', {class: 'friend-name', text: friendName(r)}), note(),
           el('span', {class: 'friend-actions'}, buttons(id))));
  });
}

function renderIncoming(list, incoming) {
  renderRequests(
      list, 'Входящие заявки', incoming,
      () => el('span', {class: 'request-marker', title: 'Заявка в друзья', text: '✉'}),
      (id) =>
          [requestButton(
               'Принять', 'Принимаем…', 'Не удалось принять заявку',
               () => window.launcher.friendsAccept(id)),
           requestButton(
               'Отклонить', 'Отклоняем…', 'Не удалось обработать заявку',
               () => window.launcher.friendsDecline(id))]);
}

function renderOutgoing(list, outgoing) {
  renderRequests(
      list, 'Отправленные заявки', outgoing,
      () => el('span', {class: 'friend-note', text: 'Ожидает ответа'}),
      (id) => [requestButton(
          'Отменить', 'Отменяем…', 'Не удалось обработать заявку',
          () => window.launcher.friendsDecline(id))]);
}

async function removeFriend(name) {
  try {
    await window.launcher.friendsRemove(name);
  } catch (err) {
    showFriendsError(typeof err === 'string' && err ? err : errorMessageOf(err, 'Ошибка'));
    return;
  }
  if (friendDmPeer && friendDmPeer.toLowerCase() === name.toLowerCase()) closeFriendDmLauncher();
  loadFriendsPanel();
}

function friendRow(f) {
  const name = friendName(f);
  const presence = friendPresence(f);
  const unread = getFriendUnread(name);
  return el(
      'div', {class: 'friend-row' + (unread ? ' has-unread' : ''), dataset: {username: name}},
      presence.dot ? el('span', {
        class: 'presence-dot presence-' + presence.dot,
        title: presence.title,
      }) :
                     el('span', {class: 'presence-dot presence-none'}),
      el('span', {class: 'friend-main'},
         el('span', {class: 'friend-name'}, name,
            unread ? el('span', {
              class: 'friend-unread',
              title: 'Непрочитанные сообщения',
              text: unreadBadgeText(unread),
            }) :
                     null),
         el('span', {
           class: 'friend-status' + (unread ? ' friend-status-unread' : ''),
           text: presence.text,
         })),
      el('span', {class: 'friend-actions'}, el('button', {
           class: 'btn btn-small btn-primary',
           type: 'button',
           text: 'Написать',
           onclick: () => openFriendDmLauncher(name),
         }),
         el('button', {
           class: 'btn btn-small',
           type: 'button',
           text: 'Удалить',
           onclick: () => removeFriend(name),
         })));
}

function renderFriendsList(data) {
  const list = $('friendsList');
  if (!list) return;
  list.textContent = '';
  const arr = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
  const friends = arr(data && data.friends).filter((f) => friendName(f));
  const incoming = arr(data && data.incoming);
  const outgoing = arr(data && data.outgoing);
  if (incoming.length) renderIncoming(list, incoming);
  if (outgoing.length) renderOutgoing(list, outgoing);
  list.appendChild(el('div', {class: 'friends-section', text: 'Друзья (' + friends.length + ')'}));
  if (!friends.length && !incoming.length && !outgoing.length) {
    list.appendChild(
        el('div', {class: 'empty-state friends-empty'},
           el('div', {class: 'empty-title', text: 'Список пока пуст'}), el('div', {
             class: 'empty-text',
             text: 'Введите ник сайта выше и нажмите «Добавить» — или найдите друзей в личном ' +
                 'кабинете ' + siteDomainName() + '.',
           })));
    return;
  }
  if (!friends.length) {
    list.appendChild(el('div', {
      class: 'empty-state friends-empty',
      text: 'Друзей пока нет — ответьте на заявки выше или добавьте ник.',
    }));
    return;
  }
  sortFriends(friends).forEach((f) => list.appendChild(friendRow(f)));
}

function conversationsOf(answer) {
  return answer && Array.isArray(answer.conversations) ?
      answer.conversations.filter((c) => c && typeof c === 'object' && friendName(c)) :
      [];
}

function rebuildDmConvMap(conversations) {
  dmConvMap = new Map();
  conversations.forEach((c) => dmConvMap.set(friendName(c).toLowerCase(), c));
}

async function loadFriendsPanel() {
  ensureFriendsHead();
  const list = $('friendsList');
  const hint = $('friendsHint');
  if (!currentUser) {
    setText(hint, 'Войдите в аккаунт ' + siteDomainName());
    setShown(hint, true);
    if (list) {
      list.textContent = '';
      list.appendChild(el('div', {
        class: 'empty-state',
        text: 'Войдите в аккаунт ' + siteDomainName() + ', чтобы добавлять друзей.',
      }));
    }
    return;
  }
  setShown(hint, false);
  if (list && !friendsChatVisible()) {
    list.textContent = '';
    list.appendChild(el('div', {class: 'empty-state', text: 'Загрузка...'}));
  }
  const messages =
      window.launcher.fetchFriendMessages().catch(() => ({conversations: [], unread: 0}));
  let data;
  try {
    data = await window.launcher.fetchFriends();
  } catch (err) {
    if (list) {
      list.textContent = '';
      list.appendChild(el('div', {
        class: 'empty-state friends-error-state',
        text: typeof err === 'string' && err ? err : errorMessageOf(err, 'Ошибка загрузки'),
      }));
    }
    return;
  }
  const dm = await messages;
  const conversations = conversationsOf(dm);
  rebuildDmConvMap(conversations);
  if (lastDmUnread < 0) seedDmNotifyKeys(conversations);
  lastDmUnread =
      typeof (dm && dm.unread) === 'number' && Number.isFinite(dm.unread) ? dm.unread : 0;
  const incoming = data && Array.isArray(data.incoming) ? data.incoming : [];
  if (lastIncomingCount < 0) seedFriendReqNotifyKeys(incoming);
  lastIncomingCount = incoming.length;
  lastFriendsData = data && typeof data === 'object' ? data : {};
  updateFriendsTabBadge();
  if (!friendsChatVisible()) renderFriendsList(lastFriendsData);
}

// --- adding and search ---------------------------------------------------------------------

function hideFriendSearchDropdown() {
  const dd = $('friendSearchDropdown');
  if (dd) {
    dd.textContent = '';
    setShown(dd, false);
  }
  friendSearchResults = [];
}

function closeFriendSearch() {
  if (friendSearchTimer !== null) clearTimeout(friendSearchTimer);
  friendSearchTimer = null;
  friendSearchToken += 1;
  hideFriendSearchDropdown();
}

function searchAvatarUrl(result) {
  const raw = typeof result.avatarUrl === 'string' ? result.avatarUrl.trim() : '';
  if (/^(https?:|data:)/i.test(raw)) return raw;
  if (raw) return getApiUrl() + (raw.startsWith('/') ? '' : '/') + raw;
  return mcHeadUrl(friendName(result), 32);
}

function searchActionLabel(status) {
  if (status === 'incoming') return 'Принять';
  if (status === 'pending') return 'Заявка отправлена';
  return 'Добавить';
}

function renderFriendSearchDropdown(query, results) {
  const dd = $('friendSearchDropdown');
  if (!dd) return;
  dd.textContent = '';
  friendSearchResults = results;
  if (!results.length) {
    dd.appendChild(el('div', {
      class: 'friend-search-empty',
      text: 'Ник «' + query + '» не найден на ' + siteDomainName(),
    }));
    setShown(dd, true);
    return;
  }
  results.forEach((r, i) => {
    const name = friendName(r);
    const img = el('img', {class: 'friend-search-avatar', src: searchAvatarUrl(r), alt: ''});
    img.addEventListener('error', () => {
      const fallback = mcHeadUrl(name, 32);
      if (img.getAttribute('src') !== fallback) img.setAttribute('src', fallback);
    }, {once: false});
    dd.appendChild(
        el('button', {
          class: 'friend-search-item' + (i === 0 ? ' active' : ''),
          type: 'button',
          disabled: r.status === 'pending',
          dataset: {username: name},
          onclick: () => pickFriendSearchResult(r),
        },
           img, el('span', {class: 'friend-name', text: name}),
           el('span', {class: 'friend-search-action', text: searchActionLabel(r.status)})));
  });
  setShown(dd, true);
}

async function refreshFriendSearch() {
  const input = $('friendAddInput');
  const query = input ? input.value.trim() : '';
  const token = ++friendSearchToken;
  if (query.length < 2) {
    hideFriendSearchDropdown();
    return;
  }
  const dd = $('friendSearchDropdown');
  if (!FRIEND_NAME_RE.test(query)) {
    if (dd) {
      dd.textContent = '';
      dd.appendChild(el('div', {class: 'friend-search-empty', text: 'Только латиница, цифры и _'}));
      setShown(dd, true);
    }
    friendSearchResults = [];
    return;
  }
  let answer;
  try {
    answer = await window.launcher.searchFriends(query);
  } catch (err) {
    if (token === friendSearchToken) hideFriendSearchDropdown();
    return;
  }
  if (token !== friendSearchToken) return;
  const results = answer && Array.isArray(answer.results) ?
      answer.results.filter((r) => r && typeof r === 'object' && friendName(r)) :
      [];
  renderFriendSearchDropdown(query, results);
}

function scheduleFriendSearch() {
  if (friendSearchTimer !== null) clearTimeout(friendSearchTimer);
  friendSearchTimer = setTimeout(() => {
    friendSearchTimer = null;
    refreshFriendSearch();
  }, FRIEND_SEARCH_DELAY_MS);
}

async function submitFriendRequest(name) {
  const username = String(name || '').trim();
  if (!username) return;
  try {
    const answer = await window.launcher.friendsRequest(username);
    if (answer && typeof answer === 'object' &&
        (answer.error || answer.ok === false || answer.success === false)) {
      showFriendsError(typeof answer.error === 'string' && answer.error ? answer.error : 'Ошибка');
      return;
    }
  } catch (err) {
    showFriendsError(typeof err === 'string' && err ? err : errorMessageOf(err, 'Ошибка'));
    return;
  }
  const input = $('friendAddInput');
  if (input) input.value = '';
  closeFriendSearch();
  showFriendsError('');
  loadFriendsPanel();
}

async function acceptFromSearch(requestId) {
  try {
    await window.launcher.friendsAccept(String(requestId));
  } catch (err) {
    showFriendsError(typeof err === 'string' && err ? err : 'Не удалось принять заявку');
    return;
  }
  const input = $('friendAddInput');
  if (input) input.value = '';
  closeFriendSearch();
  showFriendsError('');
  loadFriendsPanel();
}

function pickFriendSearchResult(result) {
  if (!result || result.status === 'pending') return;
  if (result.status === 'incoming' && result.requestId !== undefined && result.requestId !== null) {
    acceptFromSearch(result.requestId);
    return;
  }
  submitFriendRequest(friendName(result));
}

function submitFriendAddFromInput() {
  const input = $('friendAddInput');
  const typed = input ? input.value.trim() : '';
  if (!typed) return;
  const match =
      friendSearchResults.find((r) => friendName(r).toLowerCase() === typed.toLowerCase());
  if (match) {
    pickFriendSearchResult(match);
    return;
  }
  submitFriendRequest(typed);
}

function bindFriendSearch() {
  const input = $('friendAddInput');
  if (!input) return;
  input.addEventListener('input', scheduleFriendSearch);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submitFriendAddFromInput();
    } else if (e.key === 'Escape') {
      hideFriendSearchDropdown();
    }
  });
  $('friendAddBtn').addEventListener('click', submitFriendAddFromInput);
  document.addEventListener('click', (e) => {
    const dd = $('friendSearchDropdown');
    if (!dd || dd.style.display === 'none') return;
    if (dd.contains(e.target) || input.contains(e.target)) return;
    hideFriendSearchDropdown();
  });
}

// --- conversation -------------------------------------------------------------------------

function ensureDmPanel() {
  const panel = $('friendDmPanel');
  if (!panel || $('dmMessages')) return panel;
  const input = el('textarea', {
    id: 'dmInput',
    class: 'dm-input',
    rows: '1',
    maxlength: '2000',
    placeholder: 'Сообщение…',
  });
  panel.append(
      el('div', {class: 'dm-head'}, el('button', {
           id: 'dmBackBtn',
           class: 'btn btn-icon dm-back',
           type: 'button',
           title: 'Назад',
           text: '←',
           onclick: () => closeFriendDmLauncher(),
         }),
         el('div', {class: 'dm-head-main'}, el('div', {id: 'dmPeerName', class: 'dm-peer-name'}),
            el('div', {id: 'dmPeerLine', class: 'dm-peer-line'}))),
      el('div', {id: 'dmMessages', class: 'dm-messages'}),
      el('div', {id: 'dmStickerPanel', class: 'sticker-panel', style: 'display:none'}),
      el('div', {class: 'dm-compose'}, el('button', {
           id: 'dmStickerBtn',
           class: 'btn btn-icon dm-sticker-btn',
           type: 'button',
           title: 'Стикеры',
           text: '☺',
         }),
         input, el('button', {
           id: 'dmSendBtn',
           class: 'btn btn-primary dm-send',
           type: 'button',
           title: 'Отправить',
           text: '➤',
           onclick: () => sendFriendDm(),
         })));
  input.addEventListener('input', () => {
    keepDmThreadBottom(() => {
      input.style.height = 'auto';
      input.style.height = Math.min(120, Math.max(36, input.scrollHeight)) + 'px';
    });
    onDmTyping();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      sendFriendDm();
    }
  });
  if (window.VnDmStickers) {
    window.VnDmStickers.bindUi({
      button: $('dmStickerBtn'),
      panel: $('dmStickerPanel'),
      onPick: (code) => sendFriendDm(code),
      keepPlace: keepDmThreadBottom,
    });
  }
  return panel;
}

function sendTypingFalse() {
  if (friendTypingTimer !== null) clearTimeout(friendTypingTimer);
  friendTypingTimer = null;
  if (!friendTypingSent) return;
  friendTypingSent = false;
  if (friendDmPeer) {
    window.launcher.sendFriendTyping({username: friendDmPeer, typing: false}).catch(() => {});
  }
}

function onDmTyping() {
  if (!friendDmPeer) return;
  if (!friendTypingSent) {
    friendTypingSent = true;
    window.launcher.sendFriendTyping({username: friendDmPeer, typing: true}).catch(() => {});
  }
  if (friendTypingTimer !== null) clearTimeout(friendTypingTimer);
  friendTypingTimer = setTimeout(() => {
    friendTypingTimer = null;
    sendTypingFalse();
  }, FRIEND_TYPING_IDLE_MS);
}

function clearFriendUnreadLocal(name) {
  const conv = dmConvMap.get(String(name || '').toLowerCase());
  const n = conv ? Number(conv.unread) : 0;
  if (!(n > 0)) return;
  conv.unread = 0;
  lastDmUnread = Math.max(0, lastDmUnread - n);
  updateFriendsTabBadge();
  if (friendsListShown()) renderFriendsList(lastFriendsData);
}

function dmChatOpen() { return mainView === 'friends' && !!friendDmPeer && friendsChatVisible(); }

function dmChatFocused() { return dmChatOpen() && document.hasFocus(); }

function syncFriendDmNotifyContext() {
  const chatOpen = dmChatOpen();
  const chatFocused = chatOpen && document.hasFocus();
  window.launcher
      .setFriendDmNotifyContext({peer: chatFocused ? friendDmPeer : '', chatOpen, chatFocused})
      .catch(() => {});
}

function startFriendDmPoll() {
  stopFriendDmPoll();
  if (window.LauncherPerf && window.LauncherPerf.isIdle()) return;
  if (mainView !== 'friends' || !friendDmPeer) return;
  friendDmPollTimer = setInterval(() => refreshFriendThread(false), FRIEND_DM_POLL_MS);
}

function stopFriendDmPoll() {
  if (friendDmPollTimer !== null) clearInterval(friendDmPollTimer);
  friendDmPollTimer = null;
  sendTypingFalse();
}

function openFriendDmLauncher(username) {
  const name = typeof username === 'string' ? username.trim() : '';
  if (!name) return;
  clearFriendUnreadLocal(name);
  if (friendDmPeer && friendDmPeer.toLowerCase() !== name.toLowerCase()) sendTypingFalse();
  friendDmPeer = name;
  friendDmPeerOnline = null;
  friendThreadSignature = '';
  dmLastMessages = null;
  const panel = ensureDmPanel();
  if (!panel) return;
  closeFriendSearch();
  setShown($('friendsList'), false);
  setShown($('friendsHead'), false);
  setDmChatMode(true);
  setText($('contentTitle'), name);
  setText($('dmPeerName'), name);
  setText($('dmPeerLine'), '');
  const box = $('dmMessages');
  box.textContent = '';
  box.appendChild(el('div', {class: 'dm-placeholder', text: 'Загрузка…'}));
  setShown(panel, true);
  refreshFriendThread(true);
  startFriendDmPoll();
  setTimeout(() => {
    const input = $('dmInput');
    if (input && friendDmPeer === name) input.focus();
  }, 50);
  syncFriendDmNotifyContext();
  // Stickers drawn as text before the set arrived turn into pictures once it has.
  if (window.VnDmStickers) {
    window.VnDmStickers.reload().then(() => {
      if (friendDmPeer === name && dmLastMessages) drawFriendThread(dmLastMessages);
    });
  }
}

function closeFriendDmLauncher() {
  sendTypingFalse();
  friendDmPeer = null;
  friendDmPeerOnline = null;
  friendThreadSignature = '';
  stopFriendDmPoll();
  if (window.VnDmStickers) window.VnDmStickers.closePicker();
  setShown($('friendDmPanel'), false);
  setShown($('friendsList'), true);
  setShown($('friendsHead'), true);
  setDmChatMode(false);
  setText($('contentTitle'), '');
  if (lastFriendsData) renderFriendsList(lastFriendsData);
  syncFriendDmNotifyContext();
  refreshFriendsAlerts();
}

function renderPeerLine(typing) {
  const line = $('dmPeerLine');
  if (!line || !friendDmPeer) return;
  line.textContent = '';
  if (typing) {
    line.appendChild(el('span', {class: 'dm-typing', text: friendDmPeer + ' печатает…'}));
    return;
  }
  const presence = friendDmPeerOnline || {};
  const style = window.VnDmStatus.presenceLabelClass(presence);
  line.append(el('span', {class: 'presence-dot presence-' + style}), el('span', {
                class: 'presence-label presence-' + style,
                text: typeof presence.label === 'string' ? presence.label : '',
              }));
}

let dmLastDrawn = {count: -1, lastId: null};
let dmLastMessages = null;

async function refreshFriendThread(force) {
  const peer = friendDmPeer;
  if (!peer) return;
  let answer;
  try {
    answer = await window.launcher.fetchFriendThread(peer);
  } catch (err) {
    if (force && friendDmPeer === peer) {
      const box = $('dmMessages');
      box.textContent = '';
      box.appendChild(el('div', {
        class: 'dm-placeholder dm-error',
        text: typeof err === 'string' && err ? err : errorMessageOf(err, 'Ошибка'),
      }));
    }
    return;
  }
  if (friendDmPeer !== peer) return;
  if (answer && answer.peerOnline && typeof answer.peerOnline === 'object') {
    friendDmPeerOnline = answer.peerOnline;
  }
  const messages = answer && Array.isArray(answer.messages) ?
      answer.messages.filter((m) => m && typeof m === 'object') :
      [];
  const last = messages.length ? messages[messages.length - 1].id : null;
  const signature = window.VnDmStatus.statusSignature(messages);
  if (force || messages.length !== dmLastDrawn.count || last !== dmLastDrawn.lastId ||
      signature !== friendThreadSignature) {
    drawFriendThread(messages);
    dmLastMessages = messages;
    dmLastDrawn = {count: messages.length, lastId: last};
    friendThreadSignature = signature;
  }
  renderPeerLine(!!(answer && answer.peerTyping));
  if (dmChatFocused()) window.launcher.markFriendThreadRead(peer).catch(() => {});
  refreshFriendsAlerts();
}

// A list scrolled to within a line of its end counts as following the conversation.
function dmThreadAtBottom(box) { return box.scrollHeight - box.scrollTop - box.clientHeight <= 48; }

// Runs `change` (new messages, or less room for the list: the sticker panel opening, the input
// growing) and keeps the newest message in view when the list was at its end before; a player
// who had scrolled up to read keeps their place.
function keepDmThreadBottom(change) {
  const box = $('dmMessages');
  const following = !!box && dmThreadAtBottom(box);
  change();
  if (following) box.scrollTop = box.scrollHeight;
}

function drawFriendThread(messages) {
  const box = $('dmMessages');
  if (!box) return;
  keepDmThreadBottom(() => {
    box.textContent = '';
    if (!messages.length) {
      box.appendChild(el('div', {class: 'dm-placeholder', text: 'Напишите первое сообщение'}));
    } else {
      const now = Date.now();
      messages.forEach((m) => box.appendChild(drawDmMessage(m, friendDmPeer, now)));
    }
  });
}

async function sendFriendDm(code) {
  const input = $('dmInput');
  const text = typeof code === 'string' ? code.trim() : (input ? input.value.trim() : '');
  const peer = friendDmPeer;
  if (!text || !peer) return;
  sendTypingFalse();
  try {
    await window.launcher.sendFriendMessage({username: peer, body: text});
  } catch (err) {
    showFriendsError(typeof err === 'string' && err ? err : errorMessageOf(err, 'Ошибка'));
    return;
  }
  if (input && typeof code !== 'string') {
    input.value = '';
    input.style.height = '';
  }
  if (window.VnDmStickers) window.VnDmStickers.closePicker();
  if (friendDmPeer === peer) refreshFriendThread(true);
}

// An invite accepted in the open conversation leaves a line there.
function appendInviteAcceptStatus(invite) {
  const box = $('dmMessages');
  if (!box || !friendDmPeer || !friendsChatVisible()) return;
  const look = inviteServerLook(invite || {});
  box.appendChild(
      el('div', {class: 'dm-system'}, el('div', {text: 'Приглашение принято'}),
         inviteServerRow(look)));
  box.scrollTop = box.scrollHeight;
}

// The page turning idle stops the conversation's poll; coming back restarts it.
function onFriendsIdleChange(idle) {
  if (idle) {
    stopFriendDmPoll();
  } else if (mainView === 'friends' && friendDmPeer) {
    startFriendDmPoll();
  }
}

window.addEventListener('blur', () => sendTypingFalse());

// --- play with a friend -----------------------------------------------------------------------

function friendGuideStep(...parts) {
  return el('li', null, parts.map((p) => (Array.isArray(p) ? el('b', {text: p[0]}) : p)));
}

// Shows the guide before a launch in the play-with-a-friend mode; resolves true when the
// player chose "Понятно — запустить", false on "Отмена". The launch itself is the caller's.
function showFriendGuide() {
  const overlay = $('friendGuideOverlay');
  const body = $('friendGuideText');
  if (!overlay || !body) return Promise.resolve(true);
  const domain = siteDomainName();
  setText($('friendGuideTitle'), 'Игра с другом — Essential Mod');
  body.textContent = '';
  const friendsLine = el('div', {class: 'friend-guide-friends', text: 'Загрузка списка друзей…'});
  body.append(
      el('p', {text: 'Лаунчер установит Essential Mod. Хостинг и открытие портов не нужны.'}),
      el('ol', {class: 'friend-guide-steps'},
         friendGuideStep(
             'Друзья на сайте — те же ники, что в Minecraft (ваш ник = логин ' + domain + ').'),
         friendGuideStep('Запустите игру через «Играть с другом» — дождитесь установки модов.'),
         friendGuideStep('В одиночном мире нажмите ', ['ESC → Essential → Friends'], '.'),
         friendGuideStep(
             'Найдите друга по нику с сайта или пригласите через ', ['Invite / Пригласить'], '.'),
         friendGuideStep(
             'Друг принимает приглашение и заходит к вам — моды и ресурспаки синхронизируются.')),
      friendsLine);
  window.launcher.fetchFriends().then(
      (data) => {
        const names =
            data && Array.isArray(data.friends) ? data.friends.map(friendName).filter(Boolean) : [];
        friendsLine.textContent = '';
        if (!names.length) {
          friendsLine.textContent =
              'Друзей пока нет — добавьте на вкладке «Друзья» или на сайте в личном кабинете.';
          return;
        }
        friendsLine.append(
            el('div', {text: 'Ваши друзья на ' + domain + ':'}),
            el('div', {class: 'friend-guide-names', text: names.join(', ')}),
            el('div', {text: 'Ищите их в Essential → Friends по этим никам.'}));
      },
      () => {
        friendsLine.textContent =
            'Не удалось загрузить список — добавьте друзей на вкладке «Друзья».';
      });
  setShown(overlay, true);
  return new Promise((resolve) => {
    const ok = $('friendGuideOkBtn');
    const cancel = $('friendGuideCancelBtn');
    const done = (value) => {
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      setShown(overlay, false);
      resolve(value);
    };
    const onOk = () => done(true);
    const onCancel = () => done(false);
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
  });
}

// The play button hands a play-with-a-friend launch over here, its checks passed and the install
// confirmed: the guide first; "Понятно — запустить" starts the game in the friend mode,
// "Отмена" drops the launch. A second press while the guide is open opens no second guide.
async function showFriendGuideAndLaunch(pending) {
  const overlay = $('friendGuideOverlay');
  if (launching || (overlay && overlay.style.display !== 'none')) return;
  const p = pending || {};
  if (!(await showFriendGuide()) || launching) return;
  launching = true;
  playBtn.disabled = true;
  playBtn.textContent = 'Запуск…';
  showError('');
  await runLaunchRequest({
    mode: 'friend',
    username: p.username,
    version: p.version,
    modpack: p.modpack || null,
    profileId: p.profileId,
  });
}

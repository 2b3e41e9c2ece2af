// Friends alerts while the main screen is open: unread messages and friend requests for the
// tab badge and the tray badge, and a desktop notification for each new unread conversation.

function dmConvKey(c) { return friendName(c) + ':' + (c.lastAt || 0); }

function friendReqKey(r) {
  return friendName(r) + ':' +
      (r.createdAt !== undefined && r.createdAt !== null && r.createdAt !== '' ? r.createdAt :
                                                                                 r.id);
}

function seedDmNotifyKeys(conversations) {
  (conversations || []).forEach((c) => {
    if (Number(c.unread) > 0) dmNotifiedKeys.add(dmConvKey(c));
  });
}

function seedFriendReqNotifyKeys(incoming) {
  (incoming || []).forEach((r) => {
    if (r && typeof r === 'object') friendReqNotifiedKeys.add(friendReqKey(r));
  });
}

// The in-page request card is switched off: new requests are only remembered.
function notifyNewFriendRequests(incoming) { seedFriendReqNotifyKeys(incoming); }

// The conversation on screen counts only while the player can see it.
function openDmPeerForNotify() {
  if (!document.hasFocus() || mainView !== 'friends' || !friendDmPeer) return '';
  const panel = $('friendDmPanel');
  if (!panel || panel.style.display === 'none') return '';
  return friendDmPeer.toLowerCase();
}

function notifyNewDm(conversations) {
  const open = openDmPeerForNotify();
  (conversations || []).forEach((c) => {
    if (!(Number(c.unread) > 0)) return;
    if (open && friendName(c).toLowerCase() === open) return;
    const key = dmConvKey(c);
    if (dmNotifiedKeys.has(key)) return;
    dmNotifiedKeys.add(key);
    const text =
        typeof c.lastMessage === 'string' && c.lastMessage ? c.lastMessage : 'Новое сообщение';
    window.launcher
        .notifyDmDesktop(
            {username: friendName(c), preview: dmPreviewText(text), lastAt: c.lastAt || 0})
        .catch(() => {});
  });
}

function getFriendsTabAlertCount() {
  return Math.max(0, Number(lastDmUnread) || 0) + Math.max(0, Number(lastIncomingCount) || 0);
}

function updateFriendsTabBadge() {
  const count = getFriendsTabAlertCount();
  const badge = $('friendsTabBadge');
  setText(badge, count > 99 ? '99+' : String(count));
  setShown(badge, count > 0);
  setShown($('friendsTabDot'), count > 0);
  const tab = $('tabFriends');
  if (tab) tab.classList.toggle('has-unread', count > 0);
  window.launcher.syncTrayBadge({dmUnread: Math.max(0, Number(lastDmUnread) || 0)}).catch(() => {});
}

async function refreshFriendsAlerts() {
  if (!currentUser) {
    dmConvMap = new Map();
    lastDmUnread = 0;
    lastIncomingCount = 0;
    dmNotifiedKeys.clear();
    friendReqNotifiedKeys.clear();
    updateFriendsTabBadge();
    return;
  }
  let dm;
  let friends;
  try {
    [dm, friends] = await Promise.all([
      window.launcher.fetchFriendMessages(),
      window.launcher.fetchFriends().catch(() => null),
    ]);
  } catch (err) {
    return;
  }
  window.launcher.markFriendMessagesDelivered().catch(() => {});
  const conversations = conversationsOf(dm);
  rebuildDmConvMap(conversations);
  if (lastDmUnread < 0)
    seedDmNotifyKeys(conversations);
  else
    notifyNewDm(conversations);
  lastDmUnread =
      typeof (dm && dm.unread) === 'number' && Number.isFinite(dm.unread) ? dm.unread : 0;
  if (friends && typeof friends === 'object') {
    const incoming = Array.isArray(friends.incoming) ? friends.incoming : [];
    if (lastIncomingCount < 0)
      seedFriendReqNotifyKeys(incoming);
    else
      notifyNewFriendRequests(incoming);
    lastIncomingCount = incoming.length;
    lastFriendsData = friends;
  }
  updateFriendsTabBadge();
  if (friendsListShown() && lastFriendsData) renderFriendsList(lastFriendsData);
}

function refreshDmNotifications() { return refreshFriendsAlerts(); }

// "HH:MM" today, else "DD.MM HH:MM" (local time); empty for a missing time.
function formatDmTimeLauncher(value, now) {
  const at = toMillis(value);
  if (!(at > 0)) return '';
  const d = new Date(at);
  const today = new Date(now === undefined ? Date.now() : now);
  if (sameDay(d, today)) return hhmm(d);
  return two(d.getDate()) + '.' + two(d.getMonth() + 1) + ' ' + hhmm(d);
}

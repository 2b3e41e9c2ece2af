// Friends and conversations. This first form keeps the panel's list and the hooks that the
// start-up script and the servers screen call.

let friendDmPollTimer = null;

function renderFriendsList(data) {
  const list = $('friendsList');
  if (!list) return;
  list.textContent = '';
  const friends = data && Array.isArray(data.friends) ? data.friends : [];
  if (!friends.length) {
    list.appendChild(el('div', {class: 'empty-state', text: 'Список друзей пуст'}));
    return;
  }
  friends.forEach((f) => {
    const name = f && typeof f.username === 'string' ? f.username : '';
    if (!name) return;
    list.appendChild(
        el('button', {
          class: 'friend-row',
          type: 'button',
          dataset: {username: name},
          onclick: () => openFriendDmLauncher(name),
        },
           el('span', {class: 'friend-name', text: name})));
  });
}

async function loadFriendsPanel() {
  try {
    const data = await window.launcher.fetchFriends();
    if (data && typeof data === 'object') lastFriendsData = data;
  } catch (err) {
    console.warn('[friends] list not loaded', err);
  }
  renderFriendsList(lastFriendsData);
}

function openFriendDmLauncher(username) {
  const name = typeof username === 'string' ? username.trim() : '';
  if (!name) return;
  friendDmPeer = name;
  setDmChatMode(true);
  const panel = $('friendDmPanel');
  if (panel) {
    panel.textContent = '';
    panel.appendChild(el('div', {class: 'dm-head', text: name}));
    setShown(panel, true);
  }
  setText($('contentTitle'), name);
  syncFriendDmNotifyContext();
}

function stopFriendDmPoll() {
  if (friendDmPollTimer !== null) clearInterval(friendDmPollTimer);
  friendDmPollTimer = null;
}

function closeFriendSearch() {}

// The back end holds a new message's toast back only while its conversation is on screen in
// the focused window.
function syncFriendDmNotifyContext() {
  const chatOpen = mainView === 'friends' && !!friendDmPeer;
  const chatFocused = chatOpen && document.hasFocus();
  window.launcher
      .setFriendDmNotifyContext({peer: chatFocused ? friendDmPeer : '', chatOpen, chatFocused})
      .catch(() => {});
}

function appendInviteAcceptStatus(invite) {
  const panel = $('friendDmPanel');
  if (!panel || !friendDmPeer || panel.style.display === 'none') return;
  const server = invite && invite.serverId ? String(invite.serverId) : '';
  panel.appendChild(
      el('div', {class: 'dm-system', text: 'Приглашение принято' + (server ? ': ' + server : '')}));
}

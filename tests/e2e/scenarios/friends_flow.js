// Runs after the page's own scripts: signs in as the site fake's player, opens the friends tab
// and the conversation with Alex, sends a message holding markup, and reports what the list
// and the conversation show; last, the list as a player without friends sees it. Each report
// gives the driver time for a screenshot.
(async () => {
  const {sleep, $, shown, text, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {loaded, errorText} = window.e2e;
  // Head pictures come from a public service; the test stays on loopback with the page's own.
  window.mcHeadUrl = () => 'assets/avatars/default.svg';
  try {
    await signIn();
    await dismissNotifications();
    await waitFor('the tab badge', () => shown('friendsTabBadge'), 20000);
    const badge = text('friendsTabBadge');

    $('tabFriends').click();
    const row = () =>
        document.querySelector('.friend-row[data-username="Alex"]:not(.friend-request)');
    await waitFor('the friends list', () => !!row(), 10000);
    const sections = [...document.querySelectorAll('.friends-section')].map((s) => s.textContent);
    // The window's frames can trail the page by a few seconds under Xvfb on a busy machine.
    await pose('list', {}, 5000);

    row().querySelector('.btn-primary').click();
    const box = () => $('dmMessages');
    const sticker = () => box().querySelector('.dm-sticker-img');
    await waitFor(
        'the conversation with a sticker and an invite',
        () => loaded(sticker()) && !!box().querySelector('.invite-card'), 15000);
    const result = {
      badge,
      sections,
      title: text('dmPeerName'),
      peerLine: text('dmPeerLine'),
      bubbles: box().querySelectorAll('.dm-msg').length,
      link: (box().querySelector('.dm-link') || {}).textContent,
      sticker: sticker().getAttribute('alt'),
      invite: (box().querySelector('.invite-main') || {}).textContent + '/' +
          (box().querySelector('.invite-sub') || {}).textContent,
      ticks: [...box().querySelectorAll('.dm-tick')].map((t) => t.textContent + ':' + t.title),
      badgeAfterOpen: shown('friendsTabBadge') ? text('friendsTabBadge') : '',
    };
    // The invite card's time keeps the room a text bubble's time keeps from the bubble's edge
    // (right, bottom), off the rounded border: measured as the engine lays them out.
    const timeInset = (bubble) => {
      const edge = bubble.getBoundingClientRect();
      const time = bubble.querySelector(':scope > .dm-meta .dm-time').getBoundingClientRect();
      return [Math.round(edge.right - time.right), Math.round(edge.bottom - time.bottom)];
    };
    const theirs = [...box().querySelectorAll('.dm-theirs .dm-bubble')];
    const inviteBubble = theirs.find((b) => b.querySelector('.invite-card'));
    const textBubble = theirs.find(
        (b) => b.querySelector(':scope > .dm-text') && b.querySelector(':scope > .dm-meta'));
    result.inviteTimeInset = timeInset(inviteBubble);
    result.textTimeInset = timeInset(textBubble);
    result.inviteTimePadded =
        result.inviteTimeInset.every((inset, i) => Math.abs(inset - result.textTimeInset[i]) <= 1);
    // A message holding markup goes to the site and comes back in the thread: shown as text.
    const bubbles = () => box().querySelectorAll('.dm-msg');
    $('dmInput').value = 'Уже захожу <b>!</b>';
    $('dmSendBtn').click();
    await waitFor('the sent message', () => bubbles().length === result.bubbles + 1, 15000);
    result.sentText = bubbles()[bubbles().length - 1].querySelector('.dm-text').textContent;
    result.markup = box().querySelectorAll('.dm-text *:not(a):not(br)').length;
    await pose('chat');

    // The title bar's secret: seven quick clicks on the logo.
    for (let i = 0; i < 7; i += 1) {
      $('titlebarLogoImg').click();
      await sleep(60);
    }
    await waitFor(
        'the secret overlay', () => !!document.querySelector('.easter-egg-overlay.on'), 3000);
    result.secret = document.querySelector('.easter-line').textContent.length > 0;
    result.tag = document.querySelector('.titlebar .tag').textContent;
    await pose('secret');
    document.querySelector('.easter-continue').click();

    // A player without friends or requests: the list's empty state, its title above its text
    // and both centred in the list.
    $('dmBackBtn').click();
    window.launcher.fetchFriends = async () => ({friends: [], incoming: [], outgoing: []});
    window.launcher.fetchFriendMessages = async () => ({conversations: [], unread: 0});
    loadFriendsPanel();
    const empty = () => document.querySelector('#friendsList .friends-empty');
    await waitFor('the empty list', () => !!empty(), 5000);
    const list = $('friendsList').getBoundingClientRect();
    const title = empty().querySelector('.empty-title').getBoundingClientRect();
    const body = empty().querySelector('.empty-text').getBoundingClientRect();
    const middle = (r) => r.left + r.width / 2;
    result.emptyStacked = title.bottom <= body.top;
    result.emptyCentred =
        Math.abs(middle(title) - middle(list)) < 2 && Math.abs(middle(body) - middle(list)) < 2;
    await pose('empty');
    report({pass: true, ...result});
  } catch (err) {
    report({pass: false, error: errorText(err)});
  }
})();

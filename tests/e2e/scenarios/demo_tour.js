// The headless demo's tour (scripts/run.sh --demo without a display): plays the way a newcomer
// does, by clicks, through every screen against the demo's stand-ins: sign-in, the servers, a
// picked server, Play with the install estimate, the progress, the game running, the friends
// list and a conversation, the community feed, the media library, the rewards before and after
// a claim with the balance it changed, the settings and the update prompt. Each "step" report
// holds its screen for the driver's screenshot; the last report carries `pass` and what each
// screen showed.
(async () => {
  const {sleep, $, shown, waitFor, report, pose, signIn, dismissNotifications} = window.e2e;
  const {serverCards, serverBadges, errorText} = window.e2e;
  const text = (id) => window.e2e.text(id).trim();
  const seen = {};
  const steps = [];
  const reached = async (step, extra) => {
    steps.push(step);
    seen[step] = extra || {};
    await pose(step, extra);
  };
  try {
    await signIn();
    await waitFor(
        'the servers with their status',
        () => serverCards().length > 0 && serverBadges().every((b) => !b.endsWith(':Проверка')),
        15000);
    await dismissNotifications();
    await reached('servers', {badges: serverBadges()});

    serverCards().find((c) => c.dataset.id === 'RPG').click();
    await waitFor(
        'the play panel of MMORPG',
        () => text('selectedVersion') === 'MMORPG' && text('versionStatus') !== 'Проверка...' &&
            !$('playBtn').disabled,
        15000);
    await reached('picked', {status: text('versionStatus'), group: text('userPriv')});

    $('playBtn').click();
    await waitFor('the install confirmation', () => shown('installOverlay'), 10000);
    await waitFor('the estimate', () => !$('installOkBtn').disabled, 20000);
    await reached('install', {estimate: text('installEstimate')});
    $('installOkBtn').click();

    await waitFor('the progress panel', () => shown('progressPanel'), 10000);
    await reached('progress', {phase: text('progressPhase')});
    await waitFor('the running game', () => text('playBtn') === 'Игра запущена', 120000);
    await reached('running', {play: text('playBtn')});

    $('tabFriends').click();
    const friendRow = () =>
        document.querySelector('.friend-row[data-username="Alex"]:not(.friend-request)');
    await waitFor('the friends list', () => !!friendRow(), 15000);
    await reached('friends', {
      sections: [...document.querySelectorAll('.friends-section')].map((s) => s.textContent),
    });

    friendRow().querySelector('.btn-primary').click();
    await waitFor(
        'the conversation with a sticker and an invite',
        () => !!$('dmMessages').querySelector('.dm-sticker-img') &&
            !!$('dmMessages').querySelector('.invite-card'),
        15000);
    // The invite's head comes from a public service; its fallback needs a moment to load.
    await sleep(1500);
    const head = $('dmMessages').querySelector('.invite-avatar');
    await reached('conversation', {
      bubbles: $('dmMessages').querySelectorAll('.dm-msg').length,
      inviteHead: head ? head.getAttribute('src') : '',
    });

    $('tabCommunity').click();
    await waitFor(
        'the community feed', () => document.querySelectorAll('.community-post-name').length > 0,
        20000);
    await reached('community', {stats: text('communityStats')});

    await waitFor('the media tab', () => shown('tabMedia'), 15000);
    $('tabMedia').click();
    // The demo's screenshot is in the Tessark profile: the player picks it.
    await waitFor('the profile choice', () => shown('mediaProfileSelect'), 15000);
    $('mediaProfileSelect').value = 'grief';
    $('mediaProfileSelect').dispatchEvent(new Event('change'));
    await waitFor(
        'the media library', () => document.querySelectorAll('#mediaGrid .media-tile').length > 0,
        20000);
    await reached('media', {stats: text('mediaLibraryStats')});
    $('tabServers').click();

    await waitFor('the rewards record', () => /^Забрать/.test(text('rewardsClaimBtn')), 20000);
    const balanceBefore = text('userRubies');
    $('btnRewards').click();
    await waitFor('the rewards panel', () => shown('rewardsOverlay'), 5000);
    await reached('rewards', {claim: text('rewardsClaimBtn'), balance: balanceBefore});
    $('rewardsClaimBtn').click();
    await waitFor('the claim', () => /^Получено сегодня/.test(text('rewardsClaimBtn')), 20000);
    await waitFor('the new balance', () => text('userRubies') !== balanceBefore, 10000);
    await reached('rewarded', {claim: text('rewardsClaimBtn')});
    $('rewardsCloseBtn').click();
    await reached('balance', {balance: balanceBefore + '→' + text('userRubies')});

    $('btnSettings').click();
    await waitFor('the settings screen', () => shown('settingsOverlay'), 10000);
    await reached('settings', {version: text('settingsVersion')});
    $('settingsCloseBtn').click();

    await waitFor('the update button', () => shown('btnHeaderUpdate'), 60000);
    $('btnHeaderUpdate').click();
    await waitFor('the update prompt', () => shown('updatePromptActions'), 10000);
    await reached('update', {detail: text('updateDetail')});
    $('updateLaterBtn').click();
    report({pass: true, steps, seen});
  } catch (err) {
    report({pass: false, steps, seen, failures: [errorText(err)], error: text('errorMsg')});
  }
})();

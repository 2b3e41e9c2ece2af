// The headless demo's tour (scripts/run.sh --demo without a display): plays the way a newcomer
// does, by clicks, through every screen against the demo's stand-ins: sign-in, the servers, a
// picked server, Play with the install estimate, the progress, the game running, the friends
// list, its requests accepted and declined, a conversation, a message sent to it, the sticker
// panel open beside it and a sticker sent, the community feed, the media library, the rewards
// (the server quest checked) before and after a claim with the balance it changed, the
// settings down to the removal, and the update prompt, which it accepts: the launcher installs
// the build and hands over to it (demo_updated.js goes on in that build). Each "step" report
// holds its screen for the driver's screenshot; the report with `pass`, sent just before the
// hand-over, carries what each screen showed.
(async () => {
  const {sleep, $, shown, waitFor, report, pose, dismissNotifications} = window.e2e;
  const {waitForLoginForm, submitLogin, awaitMainApp} = window.e2e;
  const {serverCards, serverBadges, errorText} = window.e2e;
  const text = (id) => window.e2e.text(id).trim();
  const seen = {};
  const steps = [];
  const reached = async (step, extra, settle) => {
    steps.push(step);
    seen[step] = extra || {};
    await pose(step, extra, settle);
  };
  try {
    // The login form as a newcomer fills it in with the demo's account; the window's first
    // frames can trail the page by seconds.
    await waitForLoginForm();
    $('authUser').value = 'player';
    $('authPass').value = 'password1';
    await reached('login', {}, 6000);
    submitLogin();
    await awaitMainApp();
    await waitFor(
        'the servers with their status',
        () => serverCards().length > 0 && serverBadges().every((b) => !b.endsWith(':Проверка')),
        15000);
    await dismissNotifications();
    await reached('servers', {badges: serverBadges()});

    // Adventure is down for maintenance: its card cannot be picked.
    const card = (id) => serverCards().find((c) => c.dataset.id === id);
    const cardName = (id) => card(id).querySelector('.server-title').textContent.trim();
    card('Adventure').click();
    await sleep(500);
    if (!card('Adventure').classList.contains('disabled') ||
        text('selectedVersion') === 'Adventure') {
      throw new Error('the server under maintenance could be picked');
    }

    card('RPG').click();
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
    const friendRow = (name) =>
        document.querySelector('.friend-row[data-username="' + name + '"]:not(.friend-request)');
    const requestRow = (name) =>
        document.querySelector('.friend-row.friend-request[data-username="' + name + '"]');
    const sections =
        () => [...document.querySelectorAll('.friends-section')].map((s) => s.textContent);
    const press = (row, label) => {
      [...row.querySelectorAll('button')].find((b) => b.textContent === label).click();
    };
    await waitFor('the friends list', () => !!friendRow('Alex') && !!requestRow('Vika'), 15000);
    await reached('friends', {sections: sections()});

    // The site answers the requests: Vika accepted joins the friends, Gleb declined is gone.
    press(requestRow('Vika'), 'Принять');
    await waitFor(
        'Vika among the friends', () => !!friendRow('Vika') && !requestRow('Vika'), 15000);
    press(requestRow('Gleb'), 'Отклонить');
    await waitFor(
        'no request left', () => !document.querySelector('.friend-request') && !!friendRow('Vika'),
        15000);
    await reached('answered', {
      sections: sections(),
      friends: [...document.querySelectorAll('.friend-row .friend-name')].map(
          (n) => n.firstChild.textContent),
    });

    friendRow('Alex').querySelector('.btn-primary').click();
    await waitFor(
        'the conversation with a sticker and an invite',
        () => !!$('dmMessages').querySelector('.dm-sticker-img') &&
            !!$('dmMessages').querySelector('.invite-card'),
        15000);
    // The invite's head comes from a public service; its fallback needs a moment to load.
    await sleep(1500);
    const head = $('dmMessages').querySelector('.invite-avatar');
    const bubbles = () => [...$('dmMessages').querySelectorAll('.dm-msg')];
    const before = bubbles().length;
    await reached('conversation', {
      bubbles: before,
      inviteHead: head ? head.getAttribute('src') : '',
    });

    // A typed message and a sticker each arrive as the newest bubble of the conversation.
    const newest = () => bubbles()[bubbles().length - 1];
    $('dmInput').value = 'Иду, жди у спавна!';
    $('dmInput').dispatchEvent(new Event('input'));
    $('dmSendBtn').click();
    await waitFor(
        'the typed message',
        () => bubbles().length === before + 1 && newest().classList.contains('dm-mine') &&
            newest().textContent.includes('Иду, жди у спавна!'),
        15000);
    $('dmStickerBtn').click();
    const pick = () => document.querySelector('#dmStickerPanel .sticker-pick');
    await waitFor('the sticker picker', () => shown('dmStickerPanel') && !!pick(), 10000);
    // The open panel takes room from the list: the message just sent stays in view.
    const list = $('dmMessages').getBoundingClientRect();
    const last = newest().getBoundingClientRect();
    if (last.top < list.top || last.bottom > list.bottom + 1) {
      throw new Error(
          'the sticker panel hides the newest message: list ' + list.top + '–' + list.bottom +
          ', message ' + last.top + '–' + last.bottom);
    }
    await reached('stickers', {bubbles: bubbles().length});
    const sticker = pick().title;
    pick().click();
    await waitFor(
        'the sticker',
        () => bubbles().length === before + 2 &&
            !!newest().querySelector('.dm-sticker-img[alt="' + sticker + '"]'),
        15000);
    await reached('sent', {bubbles: bubbles().length, sticker});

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

    await waitFor(
        'the rewards record', () => /^Забрать/.test(text('rewardsClaimBtn')), 20000);
    const balanceBefore = text('userRubies');
    $('btnRewards').click();
    await waitFor('the rewards panel', () => shown('rewardsOverlay'), 5000);
    // The 30-minute quest's check: the site asks for play on the server it names, which must be
    // a name the player finds on a card (Tessark's id «Ванилла» is on none).
    const serverQuest = [...document.querySelectorAll('#rewardsQuests .rewards-quest')].find(
        (q) => /^Сыграйте 30 минут/.test(
            q.querySelector('.rewards-quest-title').textContent));
    [...serverQuest.querySelectorAll('button')].find((b) => b.textContent === 'Проверить').click();
    await waitFor('the server check', () => text('rewardsNotice') !== '', 10000);
    const questNotice = text('rewardsNotice');
    if (questNotice !== 'Сыграйте 30 минут на сервере ' + cardName('Ванилла')) {
      throw new Error('the server quest names no card: ' + questNotice);
    }
    await reached(
        'rewards', {claim: text('rewardsClaimBtn'), balance: balanceBefore, quest: questNotice});
    $('rewardsClaimBtn').click();
    await waitFor(
        'the claim', () => /^Получено сегодня/.test(text('rewardsClaimBtn')), 20000);
    await waitFor('the new balance', () => text('userRubies') !== balanceBefore, 10000);
    await reached('rewarded', {claim: text('rewardsClaimBtn')});
    $('rewardsCloseBtn').click();
    await reached('balance', {balance: balanceBefore + '→' + text('userRubies')});

    $('btnSettings').click();
    await waitFor('the settings screen', () => shown('settingsOverlay'), 10000);
    await reached('settings', {version: text('settingsVersion')});
    // The end of the screen: removal, with where the uninstaller is on this system.
    const settingsBody = document.querySelector('#settingsOverlay .panel-body');
    settingsBody.scrollTop = settingsBody.scrollHeight;
    await reached('removal', {
      hint: $('uninstallBtn')
                .closest('.settings-block')
                .querySelector('.settings-hint')
                .textContent.trim(),
    });
    $('settingsCloseBtn').click();

    await waitFor('the update button', () => shown('btnHeaderUpdate'), 60000);
    $('btnHeaderUpdate').click();
    await waitFor('the update prompt', () => shown('updatePromptActions'), 10000);
    // The game started above runs on (in a session of its own) until the demo stops it.
    await reached('update', {detail: text('updateDetail'), game: text('playBtn')});

    // Every screen answered: the verdict goes out before the hand-over ends this launcher. Then
    // the hand-over: the launcher fetches the updater and the build from the site, installs the
    // build, starts it and ends; the driver follows the new build.
    report({pass: true, steps, seen});
    $('updateConfirmBtn').click();
  } catch (err) {
    report({pass: false, steps, seen, failures: [errorText(err)], error: text('errorMsg')});
  }
})();

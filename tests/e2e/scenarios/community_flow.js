// Runs after the page's own scripts: signs in as the site fake's player, opens the community
// tab against the fake's live feed, likes a post, opens its thread and comments, reports it,
// views its picture, then publishes a screenshot of the game folder through the post dialog.
// Each step report gives the driver time for a screenshot.
(async () => {
  const {$, shown, text, waitFor, report, pose, signIn, dismissNotifications, loaded} = window.e2e;
  const {errorText} = window.e2e;
  const card = (id) => document.querySelector(`.community-post[data-post-id="${id}"]`);
  const count = (node) => node.querySelector('.community-action-count').textContent;
  const result = {};
  try {
    await signIn();
    await dismissNotifications();

    $('tabCommunity').click();
    const pictures = () => [...document.querySelectorAll('.community-post-image img')];
    await waitFor(
        'the feed with its pictures', () => pictures().length === 3 && pictures().every(loaded),
        20000);
    result.feed = [...document.querySelectorAll('.community-post-name')].map((n) => n.textContent);
    result.stats = text('communityStats');
    result.avatars = [...document.querySelectorAll('.community-avatar img')].filter(loaded).length;
    // The first screen after sign-in takes the window longest to paint.
    await pose('feed', {}, 5000);

    const like = () => card(3).querySelector('.community-like');
    const likesBefore = count(like());
    like().click();
    await waitFor('the like', () => like().classList.contains('on'), 10000);
    result.likes = likesBefore + '→' + count(like());

    card(3).querySelector('[data-action="comments"]').click();
    const comments = () => card(3).querySelectorAll('.community-comment');
    await waitFor('the thread', () => comments().length === 2, 10000);
    card(3).querySelector('.community-comment-input').value = 'Узнал! Это маяк.';
    card(3).querySelector('.community-comment-send').click();
    await waitFor('the comment', () => comments().length === 3, 10000);
    result.comment = card(3).querySelector('.community-comment-status').textContent + ':' +
        count(card(3).querySelector('.community-comments'));
    card(3).querySelector('.community-thread').scrollIntoView({block: 'end'});
    await pose('thread');

    window.prompt = () => ' Spam ';
    let alerted = '';
    window.alert = (t) => {
      alerted = t;
    };
    card(3).querySelector('[data-action="report"]').click();
    await waitFor('the report', () => !!alerted || shown('communityError'), 10000);
    result.report = alerted || text('communityError');

    card(3).querySelector('.community-post-image').click();
    await waitFor(
        'the viewer', () => shown('communityViewer') && loaded($('communityViewerImg')), 5000);
    result.viewer = text('communityViewerMeta');
    await pose('viewer');
    document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));
    result.viewerClosed = !shown('communityViewer');

    $('communityCreateBtn').click();
    const shots = () => [...document.querySelectorAll('#communityShotGrid .community-shot')];
    const gallery = () => waitFor(
        'the screenshots with thumbnails',
        () => shots().length === 2 &&
            shots().every((s) => loaded(s.querySelector('.community-shot-thumb img'))),
        15000);
    const source = (kind) =>
        document.querySelector(`#communitySourceTabs [data-community-source="${kind}"]`);
    await gallery();
    source('file').click();
    $('communityPickFileBtn').click();
    result.file = text('communityComposeStatus');
    await pose('file', {}, 2000);
    source('screenshots').click();
    await gallery();
    result.shots = shots().map((s) => s.dataset.profile + '/' + s.dataset.file);
    shots()[0].click();
    $('communityCaption').value = '  Мой первый пост  ';
    await pose('compose');

    $('communityComposePublish').click();
    await waitFor(
        'the published post',
        () => !shown('communityCompose') && !!card(4) &&
            loaded(card(4).querySelector('.community-post-image img')),
        20000);
    result.published = card(4).querySelector('.community-post-name').textContent + ':' +
        card(4).querySelector('.community-post-caption').textContent + ':' +
        card(4).querySelector('.community-post-image img').naturalWidth;
    result.likesKept = count(card(3).querySelector('.community-like'));
    report({pass: true, ...result});
  } catch (err) {
    report({pass: false, error: errorText(err), ...result});
  }
})();

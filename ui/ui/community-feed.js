// The community feed: post cards with likes, comment threads and reports. Posts, names,
// captions and comments come from other players: they are set as text, never as markup.

const COMMUNITY_AVATAR_SIZE = 40;
const COMMUNITY_REPORT_PROMPT = 'Причина жалобы: spam / nsfw / hate / impersonation / other';

// The feed last drawn; answers of an older request are dropped by its number.
const communityFeedState = {
  request: 0,
  items: [],
};

function communityPageUrl() { return getApiUrl() + '/community'; }

// Site-relative addresses of images and avatars are resolved against the site.
function communityAbsoluteUrl(raw) {
  const text = typeof raw === 'string' ? raw.trim() : '';
  if (!text) return '';
  if (/^(https?:\/\/|data:)/i.test(text)) return text;
  return getApiUrl() + (text.startsWith('/') ? '' : '/') + text;
}

function communityAvatarUrl(post) {
  const own = communityAbsoluteUrl(post && post.avatarUrl);
  if (own) return own;
  const name = post && typeof post.username === 'string' && post.username ? post.username : 'Steve';
  return mcHeadUrl(name, COMMUNITY_AVATAR_SIZE);
}

function communityPostImageUrl(post) {
  return communityAbsoluteUrl(post && post.imageUrl) || communityAbsoluteUrl(post && post.thumbUrl);
}

function communityRelativeTime(createdAt, now) {
  const at = Number(createdAt);
  if (!at || !Number.isFinite(at)) return '';
  const seconds = Math.floor(((now === undefined ? Date.now() : now) - at) / 1000);
  if (seconds < 60) return 'только что';
  if (seconds < 3600) return Math.floor(seconds / 60) + ' мин назад';
  if (seconds < 86400) return Math.floor(seconds / 3600) + ' ч назад';
  if (seconds < 7 * 86400) return Math.floor(seconds / 86400) + ' дн назад';
  return new Date(at).toLocaleDateString('ru-RU');
}

// The picture's text alternative: the caption, else the author, else a plain word.
function communityImageAlt(post) {
  const caption = typeof post.caption === 'string' ? post.caption.trim() : '';
  const name = typeof post.username === 'string' ? post.username : '';
  return caption || name || 'Пост';
}

function communityStatsText(count) {
  if (!count) return 'Пока нет постов';
  return count + ' ' + (count === 1 ? 'пост' : 'постов') + ' в ленте';
}

function communityUserName(entry) {
  return entry && typeof entry.username === 'string' && entry.username ? entry.username : 'Игрок';
}

function communityCount(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function showCommunityError(text) {
  const line = $('communityError');
  setText(line, text);
  setShown(line, !!text);
}

function communityFeedBox() { return $('communityFeed') || $('communityGrid'); }

function communityFeedMessage(title, text, busy) {
  return el(
      'div', {class: 'community-empty' + (busy ? ' busy' : '')},
      busy ? el('span', {class: 'spinner', 'aria-hidden': 'true'}) : null,
      el('div', {class: 'community-empty-title', text: title}),
      text ? el('div', {class: 'community-empty-text', text}) : null);
}

function communityAvatar(post) {
  const name = communityUserName(post);
  return el(
      'span', {class: 'community-avatar', 'aria-hidden': 'true'},
      el('span', {class: 'community-avatar-letter', text: name.charAt(0).toUpperCase()}),
      el('img', {src: communityAvatarUrl(post), alt: ''}));
}

function communityLikeContent(post) {
  const liked = !!post.likedByMe;
  return [
    el('span', {class: 'community-action-icon', text: liked ? '♥' : '♡'}),
    el('span', {class: 'community-action-label', text: liked ? 'Нравится' : 'Лайк'}),
    el('span', {class: 'community-action-count', text: String(communityCount(post.likes))}),
  ];
}

function communityCommentsContent(post) {
  return [
    el('span', {class: 'community-action-icon', text: '💬'}),
    el('span', {class: 'community-action-label', text: 'Коммент'}),
    el('span', {class: 'community-action-count', text: String(communityCount(post.comments))}),
  ];
}

function communityPostHead(post) {
  const name = el('div', {class: 'community-post-name', text: communityUserName(post)});
  const time =
      el('div', {class: 'community-post-time', text: communityRelativeTime(post.createdAt)});
  return el(
      'header', {class: 'community-post-head'}, communityAvatar(post),
      el('div', {class: 'community-post-who'}, name, time));
}

function communityPostCaption(post) {
  const caption = typeof post.caption === 'string' ? post.caption.trim() : '';
  if (caption) return el('div', {class: 'community-post-caption', text: caption});
  return el('div', {class: 'community-post-caption muted', text: 'Без подписи'});
}

function communityPostImage(post) {
  const image = communityPostImageUrl(post);
  if (!image) return null;
  const button = el('button', {class: 'community-post-image', type: 'button', title: 'Открыть'});
  button.dataset.action = 'image';
  button.appendChild(el('img', {src: image, alt: communityImageAlt(post), loading: 'lazy'}));
  return button;
}

function communityActionButton(action, extraClass, content) {
  const button = el('button', {class: 'community-action ' + extraClass, type: 'button'}, content);
  button.dataset.action = action;
  return button;
}

function communityPostActions(post) {
  return el(
      'div', {class: 'community-post-actions'},
      communityActionButton(
          'like', 'community-like' + (post.likedByMe ? ' on' : ''), communityLikeContent(post)),
      communityActionButton('comments', 'community-comments', communityCommentsContent(post)),
      communityActionButton('report', 'community-report', [
        el('span', {class: 'community-action-icon', text: '⚑'}),
        el('span', {class: 'community-action-label', text: 'Жалоба'}),
      ]));
}

// The comment thread stays hidden until the player opens it.
function communityThread() {
  const input = el('textarea', {
    class: 'field-input community-comment-input',
    maxlength: 500,
    rows: 2,
    placeholder: 'Комментарий (без ссылок и IP)',
  });
  const send =
      el('button',
         {class: 'btn btn-primary community-comment-send', type: 'submit', text: 'Отправить'});
  const row =
      el('div', {class: 'community-comment-row'},
         el('span', {class: 'community-comment-status', role: 'status'}), send);
  const thread =
      el('div', {class: 'community-thread'}, el('div', {class: 'community-thread-list'}),
         el('form', {class: 'community-comment-form'}, input, row));
  setShown(thread, false);
  return thread;
}

function communityPostCard(post) {
  return el(
      'article', {class: 'community-post', dataset: {postId: post.id}}, communityPostHead(post),
      communityPostCaption(post), communityPostImage(post), communityPostActions(post),
      communityThread());
}

function renderCommunityFeed(items) {
  const box = communityFeedBox();
  setText($('communityStats'), communityStatsText(items.length));
  if (!box) return;
  box.replaceChildren();
  if (!items.length) {
    box.appendChild(communityFeedMessage(
        'Лента пока пуста',
        'Нажмите «Создать пост» — выберите скриншот из игры или картинку с компьютера.'));
    return;
  }
  items.forEach((post) => {
    if (post && typeof post === 'object') box.appendChild(communityPostCard(post));
  });
}

async function refreshCommunityFeed() {
  const request = ++communityFeedState.request;
  const box = communityFeedBox();
  showCommunityError('');
  if (box) box.replaceChildren(communityFeedMessage('Загрузка ленты…', '', true));
  setText($('communityStats'), 'Обновление…');
  let failure = '';
  let answer = null;
  try {
    answer = await window.launcher.fetchCommunityFeed();
    if (!answer || !answer.ok) {
      failure = answer && typeof answer.error === 'string' && answer.error ?
          answer.error :
          'Не удалось загрузить ленту';
    }
  } catch (err) {
    failure = failureText(err, 'Не удалось загрузить сообщество');
  }
  if (request !== communityFeedState.request) return;
  if (failure) {
    showCommunityError(failure);
    setText($('communityStats'), '');
    if (box) {
      box.replaceChildren(communityFeedMessage('Ошибка', 'Проверьте сеть и нажмите обновить.'));
    }
    return;
  }
  communityFeedState.items = Array.isArray(answer.items) ? answer.items : [];
  renderCommunityFeed(communityFeedState.items);
}

function communityPostOf(card) {
  const id = card ? card.dataset.postId : undefined;
  return communityFeedState.items.find((p) => p && String(p.id) === id) || null;
}

function redrawCommunityCounts(card, post) {
  const like = card.querySelector('.community-like');
  if (like) {
    like.replaceChildren(...communityLikeContent(post));
    like.classList.toggle('on', !!post.likedByMe);
  }
  const comments = card.querySelector('.community-comments');
  if (comments) comments.replaceChildren(...communityCommentsContent(post));
}

async function toggleCommunityLike(card, post, button) {
  const wanted = !post.likedByMe;
  button.disabled = true;
  try {
    const answer = await window.launcher.setCommunityLike(post.id, wanted);
    if (!answer || !answer.ok) {
      showCommunityError(answer && answer.error ? answer.error : 'Не удалось');
      return;
    }
    post.likes = typeof answer.likes === 'number' ? answer.likes :
                                                    communityCount(post.likes) + (wanted ? 1 : -1);
    post.likedByMe = typeof answer.likedByMe === 'boolean' ? answer.likedByMe : wanted;
    redrawCommunityCounts(card, post);
  } catch (err) {
    showCommunityError(failureText(err, 'Не удалось поставить лайк'));
  } finally {
    button.disabled = false;
  }
}

function communityCommentRow(comment) {
  return el(
      'div', {class: 'community-comment'},
      el('div', {class: 'community-comment-head'},
         el('span', {class: 'community-comment-name', text: communityUserName(comment)}),
         el('span', {
           class: 'community-comment-time',
           text: communityRelativeTime(comment && comment.createdAt)
         })),
      el('div', {
        class: 'community-comment-body',
        text: comment && typeof comment.body === 'string' ? comment.body : ''
      }));
}

function communityThreadNote(text, error) {
  return el('div', {class: 'community-thread-note' + (error ? ' error' : ''), text});
}

async function loadCommunityThread(card, post) {
  const list = card.querySelector('.community-thread-list');
  list.replaceChildren(communityThreadNote('Загрузка…'));
  try {
    const answer = await window.launcher.fetchCommunityPost(post.id);
    if (!answer || !answer.ok) {
      list.replaceChildren(communityThreadNote(
          answer && answer.error ? answer.error : 'Не удалось загрузить', true));
      return;
    }
    const comments = Array.isArray(answer.comments) ? answer.comments : [];
    const fresh = answer.post && typeof answer.post === 'object' ? answer.post : {};
    if (typeof fresh.likes === 'number') post.likes = fresh.likes;
    post.comments = typeof fresh.comments === 'number' ? fresh.comments : comments.length;
    if (typeof fresh.likedByMe === 'boolean') post.likedByMe = fresh.likedByMe;
    redrawCommunityCounts(card, post);
    list.replaceChildren(
        ...(comments.length ? comments.map(communityCommentRow) :
                              [communityThreadNote('Комментариев пока нет')]));
  } catch (err) {
    list.replaceChildren(communityThreadNote(failureText(err, 'Ошибка'), true));
  }
}

function toggleCommunityThread(card, post) {
  const thread = card.querySelector('.community-thread');
  const opening = thread.style.display === 'none';
  const box = communityFeedBox();
  if (box) box.querySelectorAll('.community-thread').forEach((t) => setShown(t, false));
  setShown(thread, opening);
  if (opening) loadCommunityThread(card, post);
}

async function reportCommunityPostFrom(post, button) {
  const reason = window.prompt(COMMUNITY_REPORT_PROMPT, 'other');
  if (reason === null || reason === undefined) return;
  button.disabled = true;
  try {
    const answer =
        await window.launcher.reportCommunityPost(post.id, String(reason).trim().toLowerCase(), '');
    if (!answer || !answer.ok) {
      showCommunityError(answer && answer.error ? answer.error : 'Не удалось отправить жалобу');
      return;
    }
    showCommunityError('');
    window.alert('Жалоба отправлена');
  } catch (err) {
    showCommunityError(failureText(err, 'Не удалось отправить жалобу'));
  } finally {
    button.disabled = false;
  }
}

function setCommunityCommentStatus(form, text, error) {
  const status = form.querySelector('.community-comment-status');
  setText(status, text);
  status.classList.toggle('error', !!error);
}

async function submitCommunityComment(card, post, form) {
  const input = form.querySelector('.community-comment-input');
  const body = input.value.trim();
  if (!body) return;
  const send = form.querySelector('.community-comment-send');
  send.disabled = true;
  setCommunityCommentStatus(form, 'Отправка…', false);
  try {
    const answer = await window.launcher.addCommunityComment(post.id, body);
    if (!answer || !answer.ok) {
      setCommunityCommentStatus(
          form, answer && answer.error ? answer.error : 'Не удалось отправить', true);
      return;
    }
    input.value = '';
    post.comments = communityCount(post.comments) + 1;
    redrawCommunityCounts(card, post);
    const list = card.querySelector('.community-thread-list');
    list.querySelectorAll('.community-thread-note').forEach((n) => n.remove());
    if (answer.comment && typeof answer.comment === 'object') {
      list.appendChild(communityCommentRow(answer.comment));
    }
    setCommunityCommentStatus(form, 'Отправлено', false);
  } catch (err) {
    setCommunityCommentStatus(form, failureText(err, 'Не удалось отправить'), true);
  } finally {
    send.disabled = false;
  }
}

function onCommunityFeedClick(event) {
  const button = event.target.closest('[data-action]');
  const card = button ? button.closest('.community-post') : null;
  const post = communityPostOf(card);
  if (!post) return;
  const action = button.dataset.action;
  if (action === 'image') {
    openCommunityViewer(post);
  } else if (action === 'like') {
    toggleCommunityLike(card, post, button);
  } else if (action === 'comments') {
    toggleCommunityThread(card, post);
  } else if (action === 'report') {
    reportCommunityPostFrom(post, button);
  }
}

function onCommunityFeedSubmit(event) {
  const form = event.target.closest('.community-comment-form');
  if (!form) return;
  event.preventDefault();
  const card = form.closest('.community-post');
  const post = communityPostOf(card);
  if (post) submitCommunityComment(card, post, form);
}

// An avatar that cannot load (no network, unknown player) leaves its initial letter.
function onCommunityImageError(event) {
  const img = event.target;
  if (img && img.tagName === 'IMG' && img.parentNode &&
      img.parentNode.classList.contains('community-avatar')) {
    img.remove();
  }
}

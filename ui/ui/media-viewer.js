// The screenshot viewer of the media library and its actions: copy the picture, a 24-hour
// link, publish to the community, send to a friend, show in the folder, delete.

const SHARE_REUSE_MARGIN_MS = 60000;
const SHARE_WARNING = 'Скриншот будет загружен на сервер для отправки. Ссылка и файл ' +
    'автоматически удалятся через 24 часа. Продолжить?';

// The viewer steps through the screenshots of the list last shown.
function viewerShots() { return libraryFiles.filter((f) => f.kind === 'screenshots'); }

function currentViewerFile() {
  const shots = viewerShots();
  return viewerIndex >= 0 && viewerIndex < shots.length ? shots[viewerIndex] : null;
}

function mediaViewerOpen() { return $('mediaViewer').style.display !== 'none'; }

function setViewerStatus(text) { setText($('mediaViewerStatus'), text || ''); }

function openMediaViewer(name) {
  const index = viewerShots().findIndex((f) => f.name === name);
  if (index < 0) return;
  viewerIndex = index;
  viewerProfile = libraryProfile;
  setShown($('mediaViewer'), true, 'flex');
  showViewerShot();
}

function closeMediaViewer() {
  mediaViewerSeq += 1;
  setShown($('mediaViewer'), false);
  setShown($('mediaViewerFriends'), false);
  $('mediaViewerImage').removeAttribute('src');
}

function stepMediaViewer(delta) {
  const count = viewerShots().length;
  if (!count) return;
  viewerIndex = (viewerIndex + delta + count) % count;
  showViewerShot();
}

async function showViewerShot() {
  const shots = viewerShots();
  const file = currentViewerFile();
  if (!file) {
    closeMediaViewer();
    return;
  }
  mediaViewerSeq += 1;
  const seq = mediaViewerSeq;
  const image = $('mediaViewerImage');
  setText($('mediaViewerName'), file.name || 'Скриншот');
  setText(
      $('mediaViewerMeta'),
      mediaFormatBytes(file.size) + ' · ' + mediaFormatDate(file.modifiedAt) + ' · ' +
          (viewerIndex + 1) + '/' + shots.length);
  setViewerStatus('');
  setShown($('mediaViewerFriends'), false);
  setShown(image, false);
  image.removeAttribute('src');
  setText($('mediaViewerLoading'), 'Загрузка…');
  setShown($('mediaViewerLoading'), true);
  let res;
  try {
    res = await window.launcher.getMediaImage(viewerProfile, file.name);
  } catch (err) {
    res = {ok: false, error: failureText(err, '')};
  }
  if (seq !== mediaViewerSeq) return;
  const src = res && res.ok === true ? safeResourceUrl(res.dataUrl) : '';
  if (!src) {
    setText($('mediaViewerLoading'), answerError(res, 'Не удалось открыть изображение'));
    return;
  }
  image.setAttribute('src', src);
  image.setAttribute('alt', file.name);
  setShown(image, true);
  setShown($('mediaViewerLoading'), false);
}

async function viewerCopyImage() {
  const file = currentViewerFile();
  if (!file) return setViewerStatus('Скриншот не выбран');
  setViewerStatus('Копирование…');
  try {
    const res = await window.launcher.copyMediaImage(viewerProfile, file.name);
    setViewerStatus(
        res && res.ok === true ? 'Скопировано в буфер обмена' :
                                 answerError(res, 'Не удалось скопировать'));
  } catch (err) {
    setViewerStatus(failureText(err, 'Не удалось скопировать'));
  }
}

// Asked once per page life: the player knows after the first yes.
async function confirmShareUpload() {
  if (shareWarned) return true;
  const ok = await mediaConfirm('', SHARE_WARNING);
  if (ok) shareWarned = true;
  return ok;
}

function shareExpiryMs(value) {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  const parsed = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(parsed) ? parsed : 0;
}

// The file's link while it has more than a minute left, else a new upload.
async function uploadMediaShot(file, profile) {
  if (!file) throw new Error('Скриншот не выбран');
  const known = file.share;
  if (known && known.expiresAt - Date.now() > SHARE_REUSE_MARGIN_MS) return known;
  const res = await window.launcher.shareMediaScreenshot(profile, file.name);
  if (!res || res.ok !== true || typeof res.url !== 'string' || !res.url) {
    throw new Error(answerError(res, 'Не удалось загрузить снимок'));
  }
  file.share = {url: res.url, expiresAt: shareExpiryMs(res.expiresAt)};
  return file.share;
}

// Puts a text on the clipboard: the clipboard API, else a hidden text area and "copy".
async function copyTextToClipboard(text) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch (err) {
    // The text-area way below.
  }
  const area = el('textarea', {class: 'media-copy-area', readonly: true, 'aria-hidden': 'true'});
  area.value = text;
  document.body.appendChild(area);
  let copied = false;
  try {
    area.select();
    copied = typeof document.execCommand === 'function' && document.execCommand('copy') === true;
  } catch (err) {
    copied = false;
  }
  area.remove();
  return copied;
}

async function viewerCopyLink() {
  const file = currentViewerFile();
  if (!file) return setViewerStatus('Скриншот не выбран');
  if (!(await confirmShareUpload())) return;
  setViewerStatus('Загрузка ссылки…');
  try {
    const share = await uploadMediaShot(file, viewerProfile);
    const copied = await copyTextToClipboard(share.url);
    setViewerStatus(
        copied ? 'Ссылка скопирована (' + formatShareExpiry(share.expiresAt) + ')' :
                 'Ссылка: ' + share.url);
  } catch (err) {
    setViewerStatus(failureText(err, 'Не удалось получить ссылку'));
  }
}

async function viewerPublish() {
  const file = currentViewerFile();
  if (!file) return setViewerStatus('Скриншот не выбран');
  const caption = await mediaPrompt(
      'В сообщество', 'Подпись к посту (без ссылок и IP). Можно оставить пустой:', 'Опубликовать');
  if (caption === null) return;
  setViewerStatus('Публикация в сообщество…');
  try {
    const res =
        await window.launcher.publishCommunityScreenshot(viewerProfile, file.name, String(caption));
    if (!res || res.ok !== true) {
      setViewerStatus(answerError(res, 'Не удалось опубликовать'));
      return;
    }
    setViewerStatus('Опубликовано в сообществе');
    if (libraryFilter === 'community') refreshMediaLibrary();
  } catch (err) {
    setViewerStatus(failureText(err, 'Не удалось опубликовать'));
  }
}

function friendPickerNote(text) { return el('div', {class: 'media-friends-note', text}); }

async function viewerShareToFriend() {
  const file = currentViewerFile();
  if (!file) return setViewerStatus('Скриншот не выбран');
  if (!(await confirmShareUpload())) return;
  const box = $('mediaViewerFriends');
  setShown(box, true);
  box.replaceChildren(friendPickerNote('Загрузка друзей…'));
  let data;
  try {
    data = await window.launcher.fetchFriends();
  } catch (err) {
    box.replaceChildren(friendPickerNote(failureText(err, 'Не удалось загрузить друзей')));
    return;
  }
  if (!data || typeof data !== 'object' || (typeof data.error === 'string' && data.error)) {
    box.replaceChildren(friendPickerNote(answerError(data, 'Не удалось загрузить друзей')));
    return;
  }
  const names = (Array.isArray(data.friends) ? data.friends : [])
                    .map((f) => (f && typeof f.username === 'string' ? f.username : ''))
                    .filter(Boolean);
  if (!names.length) {
    box.replaceChildren(
        friendPickerNote('Нет друзей в списке. Добавьте друга во вкладке «Друзья».'));
    return;
  }
  box.replaceChildren(
      el('div', {class: 'media-friends-title', text: 'Кому отправить:'}),
      el('div', {class: 'media-friends-list'},
         names.map((name) => el('button', {
                     class: 'btn media-friend-btn',
                     type: 'button',
                     text: name,
                     onclick: () => sendShotToFriend(file, name),
                   }))));
}

async function sendShotToFriend(file, name) {
  const profile = viewerProfile;
  setViewerStatus('Загрузка и отправка…');
  try {
    const share = await uploadMediaShot(file, profile);
    const res = await window.launcher.sendFriendMessage(
        {username: name, body: window.VnMediaShare.messageBody(share.url, share.expiresAt)});
    if (res && res.ok === false) {
      setViewerStatus(answerError(res, 'Не удалось отправить'));
      return;
    }
    setShown($('mediaViewerFriends'), false);
    setViewerStatus('Отправлено: ' + name);
  } catch (err) {
    setViewerStatus(failureText(err, 'Не удалось отправить'));
  }
}

async function viewerDelete() {
  const file = currentViewerFile();
  if (!file) return setViewerStatus('Скриншот не выбран');
  if (await confirmAndDeleteMedia(
          'screenshots', viewerProfile, file.name, setViewerStatus, 'Удаление…')) {
    closeMediaViewer();
    refreshMediaLibrary();
  }
}

(function bindMediaViewer() {
  const viewer = $('mediaViewer');
  $('mediaViewerClose').addEventListener('click', () => closeMediaViewer());
  viewer.addEventListener('click', (e) => {
    if (e.target === viewer) closeMediaViewer();
  });
  $('mediaViewerPrev').addEventListener('click', () => stepMediaViewer(-1));
  $('mediaViewerNext').addEventListener('click', () => stepMediaViewer(1));
  $('mediaViewerCopy').addEventListener('click', () => viewerCopyImage());
  $('mediaViewerLink').addEventListener('click', () => viewerCopyLink());
  $('mediaViewerCommunity').addEventListener('click', () => viewerPublish());
  $('mediaViewerFriend').addEventListener('click', () => viewerShareToFriend());
  $('mediaViewerFolder')
      .addEventListener(
          'click', () => openMediaFolderFor('screenshots', viewerProfile, setViewerStatus));
  $('mediaViewerDelete').addEventListener('click', () => viewerDelete());
  document.addEventListener('keydown', (e) => {
    // Keys typed into a question above the viewer are the question's.
    if (!mediaViewerOpen() || mediaConfirmOpen()) return;
    if (e.key === 'Escape') {
      closeMediaViewer();
    } else if (e.key === 'ArrowLeft') {
      stepMediaViewer(-1);
    } else if (e.key === 'ArrowRight') {
      stepMediaViewer(1);
    } else {
      return;
    }
    e.preventDefault();
  });
})();

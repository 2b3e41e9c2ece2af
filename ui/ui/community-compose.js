// The "Создать пост" dialog: a screenshot of one profile, of every media-library profile, or a
// picture chosen on the computer when the post is published.

const COMMUNITY_SHOT_PROFILES = [
  {id: 'grief', label: 'Tessark'},
  {id: 'adventure', label: 'Adventure'},
  {id: 'rpg-mmorpg', label: 'MMORPG'},
];
const COMMUNITY_LIBRARY_LIMIT = 48;

const communityComposeState = {
  gallery: 0,
  source: 'screenshots',
  // {profileId, filename, thumb} of the chosen card, or null.
  selected: null,
  // The picture is chosen in the dialog that publishing opens.
  pickAtPublish: false,
};

// Media mode's members are read only when that page provides them.
function communityMediaMember(name) {
  const media = window.VnMediaMode;
  if (!media || !(name in media)) return undefined;
  const value = media[name];
  try {
    return typeof value === 'function' ? value.call(media) : value;
  } catch (err) {
    return undefined;
  }
}

function communityMediaApproved() { return communityMediaMember('isApproved') === true; }

function isCommunityShotProfile(id) { return COMMUNITY_SHOT_PROFILES.some((p) => p.id === id); }

// The screenshot profile of a profile or server id ("RPG" → "rpg-mmorpg"), or the empty text.
function communityShotProfileOf(id) {
  if (isCommunityShotProfile(id)) return id;
  const profile = typeof normalizeMediaProfile === 'function' ? normalizeMediaProfile(id) : '';
  return isCommunityShotProfile(profile) ? profile : '';
}

function communityDefaultProfile() {
  const media = communityShotProfileOf(communityMediaMember('currentProfileId'));
  if (media) return media;
  const server = typeof getSelectedServer === 'function' ? getSelectedServer() : null;
  return (server && communityShotProfileOf(server.id)) || 'grief';
}

function fillCommunityProfiles() {
  const select = $('communityShotProfile');
  if (!select) return;
  const current = select.value;
  select.replaceChildren(
      ...COMMUNITY_SHOT_PROFILES.map((p) => el('option', {value: p.id, text: p.label})));
  select.value = isCommunityShotProfile(current) ? current : communityDefaultProfile();
}

function setCommunityComposeStatus(text, error) {
  const status = $('communityComposeStatus');
  setText(status, text);
  if (status) status.classList.toggle('error', !!error);
}

function setCommunityPreview(selected) {
  const preview = $('communityComposePreview');
  if (!preview) return;
  preview.classList.toggle('filled', !!selected);
  if (!selected) {
    preview.replaceChildren(
        el('span', {class: 'community-preview-hint', text: 'Скриншот не выбран'}));
  } else if (selected.thumb) {
    preview.replaceChildren(el('img', {src: selected.thumb, alt: selected.filename}));
  } else {
    preview.replaceChildren(el('span', {class: 'community-preview-name', text: selected.filename}));
  }
}

function clearCommunitySelection() {
  communityComposeState.selected = null;
  const grid = $('communityShotGrid');
  if (grid)
    grid.querySelectorAll('.community-shot.selected').forEach((c) => {
      c.classList.remove('selected');
    });
  setCommunityPreview(null);
}

function syncCommunitySourceUi() {
  const source = communityComposeState.source;
  const tabs = $('communitySourceTabs');
  if (tabs) {
    tabs.querySelectorAll('[data-community-source]').forEach((tab) => {
      const kind = tab.dataset.communitySource;
      if (kind === 'library') setShown(tab, communityMediaApproved());
      tab.classList.toggle('on', kind === source);
      tab.setAttribute('aria-selected', kind === source ? 'true' : 'false');
    });
  }
  setShown($('communityShotProfileRow'), source === 'screenshots');
  setShown($('communityShotsPane'), source !== 'file');
  setShown($('communityFilePane'), source === 'file');
}

function setCommunitySource(source) {
  if (source === 'library' && !communityMediaApproved()) return;
  if (!['screenshots', 'library', 'file'].includes(source)) return;
  communityComposeState.source = source;
  communityComposeState.pickAtPublish = source === 'file';
  clearCommunitySelection();
  setCommunityComposeStatus('', false);
  syncCommunitySourceUi();
  if (source !== 'file') loadCommunityGallery();
}

function communityGalleryNote(icon, title, text) {
  return el(
      'div', {class: 'community-gallery-note'},
      icon ? el('div', {class: 'community-gallery-icon', text: icon}) : null,
      el('div', {class: 'community-gallery-title', text: title}),
      text ? el('div', {class: 'community-gallery-text', text}) : null);
}

function communityShotCard(file) {
  return el(
      'button', {
        class: 'community-shot',
        type: 'button',
        dataset: {profile: file.profileId, file: file.name},
        title: file.name
      },
      el('span', {class: 'community-shot-thumb'},
         el('span', {class: 'community-shot-placeholder', text: 'F2'})),
      el('span', {class: 'community-shot-name', text: file.name}));
}

function communityFilesOf(answer, profileId) {
  const files = answer && Array.isArray(answer.files) ? answer.files : [];
  return files.filter((f) => f && typeof f.name === 'string' && f.name)
      .map((f) => ({profileId, name: f.name, modifiedAt: communityCount(f.modifiedAt)}));
}

// Every media-library profile at once; a profile whose list fails is left out.
async function listCommunityLibraryShots() {
  const answers = await Promise.all(COMMUNITY_SHOT_PROFILES.map(
      (p) => window.launcher.listMediaFiles('screenshots', p.id).catch(() => null)));
  const files = answers.flatMap(
      (answer, i) =>
          (answer && answer.ok ? communityFilesOf(answer, COMMUNITY_SHOT_PROFILES[i].id) : []));
  files.sort((a, b) => b.modifiedAt - a.modifiedAt);
  return {files: files.slice(0, COMMUNITY_LIBRARY_LIMIT)};
}

async function listCommunityProfileShots(profileId) {
  const answer = await window.launcher.listMediaFiles('screenshots', profileId);
  if (!answer || !answer.ok) {
    return {error: answer && answer.error ? answer.error : 'Не удалось открыть папку скриншотов'};
  }
  return {files: communityFilesOf(answer, profileId)};
}

function showCommunityThumb(grid, file, dataUrl) {
  const card = [...grid.querySelectorAll('.community-shot')].find(
      (c) => c.dataset.profile === file.profileId && c.dataset.file === file.name);
  const src = safeResourceUrl(dataUrl);
  if (!card || !src) return;
  card.querySelector('.community-shot-thumb').replaceChildren(el('img', {src, alt: ''}));
  const chosen = communityComposeState.selected;
  if (chosen && chosen.profileId === file.profileId && chosen.filename === file.name) {
    chosen.thumb = src;
    setCommunityPreview(chosen);
  }
}

// Thumbnails of one profile are asked for together, profile after profile.
async function loadCommunityThumbs(grid, files, request) {
  const profiles = [...new Set(files.map((f) => f.profileId))];
  for (const profileId of profiles) {
    const own = files.filter((f) => f.profileId === profileId);
    const answers = await Promise.all(
        own.map((f) => window.launcher.getMediaThumbnail(profileId, f.name).catch(() => null)));
    if (request !== communityComposeState.gallery) return;
    answers.forEach((answer, i) => {
      if (answer && answer.ok && typeof answer.dataUrl === 'string') {
        showCommunityThumb(grid, own[i], answer.dataUrl);
      }
    });
  }
}

async function loadCommunityGallery() {
  const grid = $('communityShotGrid');
  if (!grid) return;
  const request = ++communityComposeState.gallery;
  grid.replaceChildren(communityGalleryNote('', 'Загрузка скриншотов…', ''));
  try {
    const library = communityComposeState.source === 'library' && communityMediaApproved();
    const select = $('communityShotProfile');
    const listed = library ? await listCommunityLibraryShots() :
                             await listCommunityProfileShots(select ? select.value : 'grief');
    if (request !== communityComposeState.gallery) return;
    if (listed.error) {
      grid.replaceChildren(communityGalleryNote('', listed.error, ''));
      return;
    }
    if (!listed.files.length) {
      grid.replaceChildren(communityGalleryNote(
          '◇', 'Нет скриншотов', 'В игре нажмите F2 или выберите «С компьютера».'));
      return;
    }
    grid.replaceChildren(...listed.files.map(communityShotCard));
    await loadCommunityThumbs(grid, listed.files, request);
  } catch (err) {
    if (request !== communityComposeState.gallery) return;
    grid.replaceChildren(
        communityGalleryNote('', 'Ошибка', failureText(err, 'Не удалось загрузить')));
  }
}

function selectCommunityShot(card) {
  const grid = $('communityShotGrid');
  grid.querySelectorAll('.community-shot.selected').forEach((c) => c.classList.remove('selected'));
  card.classList.add('selected');
  const img = card.querySelector('.community-shot-thumb img');
  communityComposeState.selected = {
    profileId: card.dataset.profile,
    filename: card.dataset.file,
    thumb: img ? img.getAttribute('src') : '',
  };
  setCommunityComposeStatus('', false);
  setCommunityPreview(communityComposeState.selected);
}

function readyCommunityFilePick() {
  communityComposeState.pickAtPublish = true;
  clearCommunitySelection();
  setCommunityComposeStatus('Файл выберете при нажатии «Опубликовать»', false);
  const preview = $('communityComposePreview');
  if (preview) {
    preview.replaceChildren(
        el('span', {class: 'community-preview-name', text: 'Файл с компьютера'}));
  }
}

function openCommunityCompose() {
  const dialog = $('communityCompose');
  if (!dialog) return;
  communityComposeState.source = 'screenshots';
  communityComposeState.pickAtPublish = false;
  clearCommunitySelection();
  const caption = $('communityCaption');
  if (caption) caption.value = '';
  setCommunityComposeStatus('', false);
  fillCommunityProfiles();
  syncCommunitySourceUi();
  setShown(dialog, true, 'flex');
  loadCommunityGallery();
}

function closeCommunityCompose() {
  setShown($('communityCompose'), false);
  clearCommunitySelection();
}

async function publishCommunityPost() {
  const button = $('communityComposePublish');
  const caption = $('communityCaption') ? $('communityCaption').value.trim() : '';
  const fromFile = communityComposeState.source === 'file';
  const chosen = communityComposeState.selected;
  if (!fromFile && !chosen) {
    setCommunityComposeStatus('Выберите скриншот', true);
    return;
  }
  setCommunityComposeStatus('Публикация…', false);
  if (button) button.disabled = true;
  try {
    const answer = fromFile ? await window.launcher.publishCommunityPickedImage(caption) :
                              await window.launcher.publishCommunityScreenshot(
                                  chosen.profileId, chosen.filename, caption);
    if (answer && answer.cancelled) {
      setCommunityComposeStatus('Выбор отменён', false);
      return;
    }
    if (!answer || !answer.ok) {
      setCommunityComposeStatus(
          answer && answer.error ? answer.error : 'Не удалось опубликовать', true);
      return;
    }
    setCommunityComposeStatus('Опубликовано', false);
    closeCommunityCompose();
    refreshCommunityFeed();
  } catch (err) {
    setCommunityComposeStatus(failureText(err, 'Не удалось опубликовать'), true);
  } finally {
    if (button) button.disabled = false;
  }
}

function onCommunitySourceClick(event) {
  const tab = event.target.closest('[data-community-source]');
  if (tab) setCommunitySource(tab.dataset.communitySource);
}

function onCommunityShotClick(event) {
  const card = event.target.closest('.community-shot');
  if (card) selectCommunityShot(card);
}

function onCommunityProfileChange() {
  if (communityComposeState.source !== 'screenshots') return;
  clearCommunitySelection();
  loadCommunityGallery();
}

// The media library of the "Медиа" tab: the player's screenshots and replays of one media
// profile as cards with thumbnails, the community feed as a fourth filter, the tool chips and
// the replay launch. Everything from the back end or the site goes in as text.

const LIBRARY_EMPTY_TEXTS = {
  community: 'В сообществе пока нет постов. Откройте вкладку «Сообщество» или нажмите ' +
      '«В сообщество» на скриншоте.',
  screenshots: 'Скриншотов пока нет. В игре нажмите F2.',
  replays: 'Повторов пока нет. Запустите запись Replay горячей клавишей.',
  recent: 'Медиатека пуста. Создайте скриншот или запишите первый повтор.',
};
const TOOL_STATE_TEXTS = {
  ready: 'Готово',
  missing: 'Не установлен',
};

function mediaCoverFor(profileKey) {
  const covers = window.LauncherCovers;
  return covers ? covers.coverFor(mediaProfileEntry(profileKey).serverId) : '';
}

function libraryStatsText(count, totalBytes, freeBytes) {
  return count + ' файл(ов) · ' + mediaFormatBytes(totalBytes) + ' · свободно ' +
      mediaFormatBytes(freeBytes);
}

// The files of several list answers, tagged with their kind and newest first, with the stats.
// Throws the first refusal's text.
function mergeMediaLists(kinds, answers, fallback) {
  const files = [];
  let total = 0;
  let free = null;
  answers.forEach((res, i) => {
    if (!res || res.ok !== true) throw new Error(answerError(res, fallback));
    (Array.isArray(res.files) ? res.files : []).forEach((f) => {
      if (f && typeof f.name === 'string') files.push({...f, kind: kinds[i]});
    });
    total += Number(res.totalBytes) || 0;
    const space = Number(res.freeBytes);
    if (Number.isFinite(space)) free = free === null ? space : Math.min(free, space);
  });
  files.sort((a, b) => (Number(b.modifiedAt) || 0) - (Number(a.modifiedAt) || 0));
  return {files, stats: libraryStatsText(files.length, total, free || 0)};
}

function libraryEmptyCard(filter) {
  return el(
      'div', {class: 'media-empty'}, el('div', {class: 'media-empty-title', text: 'Пока пусто'}),
      el('div', {class: 'media-empty-text', text: LIBRARY_EMPTY_TEXTS[filter] || ''}));
}

function deleteButton(onClick) {
  return el(
      'button', {
        class: 'media-tile-delete',
        type: 'button',
        title: 'Удалить',
        'aria-label': 'Удалить',
        onclick: onClick
      },
      el('span', {class: 'icon icon-close', 'aria-hidden': 'true'}));
}

function libraryFileCard(file, profile) {
  const shot = file.kind === 'screenshots';
  const entry = mediaProfileEntry(profile);
  const preview = shot ? el('button', {
    class: 'media-tile-preview',
    type: 'button',
    title: 'Открыть',
    onclick: () => openMediaViewer(file.name)
  },
                            el('span', {class: 'media-tile-key', text: 'F2'})) :
                         el('button', {
                           class: 'media-tile-preview media-tile-replay',
                           type: 'button',
                           title: 'Запустить Minecraft для просмотра',
                           onclick: () => launchReplayProfile(profile),
                         },
                            el('img', {src: mediaCoverFor(profile), alt: ''}),
                            el('span', {class: 'media-tile-replay-label', text: entry.label}));
  return el(
      'div', {class: 'media-tile', dataset: {kind: file.kind, name: file.name}}, preview,
      el('div', {class: 'media-tile-body'},
         el('div', {class: 'media-tile-top'}, el('span', {
              class: 'media-tile-kind' + (shot ? '' : ' is-replay'),
              text: shot ? 'Скриншот' : 'Replay'
            }),
            deleteButton(() => deleteLibraryFile(file, profile))),
         el('div', {class: 'media-tile-name', title: file.name, text: file.name}), el('div', {
           class: 'media-tile-meta',
           text: mediaFormatBytes(file.size) + ' · ' + mediaFormatDate(file.modifiedAt)
         })));
}

function communityFeedTile(post) {
  const p = post && typeof post === 'object' ? post : {};
  const image = communityPostImageUrl(p);
  const author = communityUserName(p);
  const caption = typeof p.caption === 'string' && p.caption ? p.caption : 'Без подписи';
  return el(
      'div', {class: 'media-tile media-tile-post'},
      el('button', {
        class: 'media-tile-preview',
        type: 'button',
        title: 'Открыть сообщество',
        onclick: () => openCommunitySite()
      },
         image ? el('img', {src: image, alt: ''}) : null),
      el('div', {class: 'media-tile-body'}, el('div', {class: 'media-tile-name', text: author}),
         el('div', {class: 'media-tile-caption', text: caption}), el('div', {
           class: 'media-tile-meta',
           text: '♥ ' + communityCount(p.likes) + ' · 💬 ' + communityCount(p.comments)
         })));
}

async function loadScreenshotThumbnails(files, profile, token) {
  for (const file of files) {
    if (token !== libraryRequestToken) return;
    if (file.kind !== 'screenshots') continue;
    let res;
    try {
      res = await window.launcher.getMediaThumbnail(profile, file.name);
    } catch (err) {
      continue;
    }
    if (token !== libraryRequestToken || !res || res.ok !== true) continue;
    const card = [...$('mediaGrid').querySelectorAll('.media-tile')].find(
        (c) => c.dataset.kind === 'screenshots' && c.dataset.name === file.name);
    const src = safeResourceUrl(res.dataUrl);
    if (!card || !src) continue;
    const preview = card.querySelector('.media-tile-preview');
    preview.classList.add('has-thumb');
    preview.replaceChildren(el('img', {src, alt: file.name}));
  }
}

async function refreshCommunityFilter(token) {
  setText($('mediaLibraryStats'), 'Лента ' + communityPageUrl());
  const grid = $('mediaGrid');
  try {
    const res = await window.launcher.fetchCommunityFeed();
    if (token !== libraryRequestToken) return;
    if (!res || res.ok !== true) throw new Error(answerError(res, 'Не удалось загрузить ленту'));
    const items = Array.isArray(res.items) ? res.items : [];
    grid.replaceChildren(
        ...(items.length ? items.map(communityFeedTile) : [libraryEmptyCard('community')]));
  } catch (err) {
    if (token !== libraryRequestToken) return;
    setLibraryError(failureText(err, 'Не удалось загрузить сообщество'));
    grid.replaceChildren(libraryEmptyCard('community'));
  }
}

async function refreshMediaLibrary() {
  if (!mediaApproved) return;
  libraryRequestToken += 1;
  const token = libraryRequestToken;
  const filter = libraryFilter;
  const profile = libraryProfile;
  const grid = $('mediaGrid');
  setLibraryError('');
  setText($('mediaLibraryStats'), 'Загрузка медиатеки…');
  refreshLibraryTools();
  if (filter === 'community') {
    libraryFiles = [];
    await refreshCommunityFilter(token);
    return;
  }
  const kinds = filter === 'recent' ? ['screenshots', 'replays'] : [filter];
  try {
    const answers =
        await Promise.all(kinds.map((kind) => window.launcher.listMediaFiles(kind, profile)));
    if (token !== libraryRequestToken) return;
    const {files, stats} = mergeMediaLists(kinds, answers, 'Не удалось открыть медиатеку');
    libraryFiles = files;
    setText($('mediaLibraryStats'), stats);
    if (!files.length) {
      grid.replaceChildren(libraryEmptyCard(filter));
      return;
    }
    grid.replaceChildren(...files.map((f) => libraryFileCard(f, profile)));
    await loadScreenshotThumbnails(files, profile, token);
  } catch (err) {
    if (token !== libraryRequestToken) return;
    libraryFiles = [];
    setText($('mediaLibraryStats'), '');
    setLibraryError(failureText(err, 'Не удалось загрузить медиатеку'));
    grid.replaceChildren(libraryEmptyCard(filter));
  }
}

async function deleteLibraryFile(file, profile) {
  if (await confirmAndDeleteMedia(file.kind, profile, file.name, setLibraryError)) {
    refreshMediaLibrary();
  }
}

function toolChipLabel(tool) {
  const id = typeof tool.id === 'string' ? tool.id.toLowerCase() : '';
  if (id.includes('camera')) return 'Camera';
  if (id.includes('replay')) return 'Replay';
  return typeof tool.label === 'string' && tool.label ? tool.label : 'Инструмент';
}

function toolChip(label, state, stateText) {
  return el(
      'span', {class: 'media-chip', dataset: {state}}, el('b', {text: label}),
      stateText ? el('span', {text: stateText}) : null);
}

async function refreshLibraryTools() {
  libraryToolsToken += 1;
  const token = libraryToolsToken;
  const chips = $('mediaToolChips');
  let chipsShown;
  try {
    const res = await window.launcher.getMediaToolsState(libraryProfile);
    if (token !== libraryToolsToken) return;
    if (!res || res.ok !== true) throw new Error('');
    const tools =
        (Array.isArray(res.tools) ? res.tools : []).filter((t) => t && typeof t === 'object');
    chipsShown = tools.length ? tools.map((t) => {
      const state = typeof t.state === 'string' ? t.state : 'invalid';
      return toolChip(toolChipLabel(t), state, TOOL_STATE_TEXTS[state] || 'Требует проверки');
    }) :
                                [toolChip('Инструменты недоступны', 'none', '')];
  } catch (err) {
    if (token !== libraryToolsToken) return;
    chipsShown = [toolChip('Не удалось проверить инструменты', 'error', '')];
  }
  chips.replaceChildren(...chipsShown);
}

async function openMediaLibrary() {
  if (!(await refreshMediaAccess())) return;
  libraryProfile = normalizeMediaProfile(settings && settings.mediaProfile) ||
      normalizeMediaProfile(currentMediaProfileId()) || 'adventure';
  $('mediaProfileSelect').value = libraryProfile;
  if (settings && typeof settings.mediaModeEnabled === 'boolean') {
    syncShootToggleUi(settings.mediaModeEnabled);
  }
  await refreshMediaLibrary();
}

function setLibraryFilter(filter) {
  libraryFilter = filter;
  document.querySelectorAll('#mediaFilters .media-filter')
      .forEach((b) => b.classList.toggle('on', b.dataset.filter === filter));
  refreshMediaLibrary();
}

function onMediaProfileChange() {
  libraryProfile = normalizeMediaProfile($('mediaProfileSelect').value) || 'adventure';
  if (settings) settings.mediaProfile = libraryProfile;
  window.launcher.saveSettings({mediaProfile: libraryProfile}).catch(() => {});
  refreshMediaLibrary();
}

function openLibraryFolder() {
  if (libraryFilter === 'community') {
    openCommunitySite();
    return;
  }
  const kind = libraryFilter === 'recent' ? 'profile' : libraryFilter;
  openMediaFolderFor(kind, libraryProfile, setLibraryError);
}

// The settings screen scrolled to its media block; the guides where there is none.
async function openShootingPanel() {
  if (typeof openSettings !== 'function') {
    openMediaGuides();
    return;
  }
  await openSettings();
  if (typeof refreshMediaModeSettingsUi === 'function') await refreshMediaModeSettingsUi();
  const block = $('mediaModeBlock');
  if (block && typeof block.scrollIntoView === 'function') block.scrollIntoView({block: 'start'});
}

// Opens Minecraft with the capture tools so that the player can watch a .mcpr recording.
async function launchReplayProfile(profile) {
  const target = normalizeMediaProfile(profile) || libraryProfile;
  const entry = mediaProfileEntry(target);
  const ok = await mediaConfirm(
      'Открыть Minecraft для Replay?',
      'Запустится ' + entry.label + ' с инструментами съёмки. В главном меню выберите Replay ' +
          'Viewer и откройте файл .mcpr — не заходите на сервер.',
      'Запустить');
  if (!ok) return false;
  if (!mediaShootEnabled) {
    if (!(await setShootEnabled(true))) {
      setLibraryError('Включите «Режим съёмки», иначе Replay Viewer недоступен');
      return false;
    }
  } else {
    setLibraryError('Проверка инструментов…');
    try {
      const res = await syncMediaToolsOutsideLaunch(target);
      if (!res || res.ok !== true) {
        setLibraryError(answerError(res, 'Не удалось установить Replay'));
        return false;
      }
    } catch (err) {
      setLibraryError(failureText(err, 'Не удалось подготовить Replay'));
      return false;
    }
    setLibraryError('');
  }
  // The server's own id: its game runs in the folder the library and the tools use.
  if (typeof selectEntry === 'function') selectEntry(mediaProfileServerId(target));
  if (typeof setMainView === 'function') setMainView('servers');
  if (playBtn && !playBtn.disabled) {
    playBtn.click();
    return true;
  }
  const hint =
      'Проверьте никнейм, затем нажмите «Играть». В меню Minecraft откройте Replay Viewer.';
  if (typeof showError === 'function') {
    showError(hint);
  } else {
    setLibraryError(hint);
  }
  return false;
}

(function bindMediaLibrary() {
  document.querySelectorAll('#mediaFilters .media-filter')
      .forEach((b) => b.addEventListener('click', () => setLibraryFilter(b.dataset.filter)));
  $('mediaProfileSelect').addEventListener('change', () => onMediaProfileChange());
  $('mediaFolderBtn').addEventListener('click', () => openLibraryFolder());
  $('mediaRefreshBtn').addEventListener('click', () => refreshMediaLibrary());
  $('mediaPanelBtn').addEventListener('click', () => openShootingPanel());
  $('mediaLibraryObsBtn').addEventListener('click', () => launchObsSafe(setLibraryError));
})();

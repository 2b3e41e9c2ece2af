// The "Media Mode" overlay: the site's guides for content makers, and a small gallery of the
// current profile's screenshots or replays with their folders.

const SECTION_ORDER = [
  'quick-start', 'obs', 'camera-replay', 'clean-hud', 'file-locations', 'quality-fps',
  'server-rules'
];
// Location ids of the guides that have a folder the launcher can open.
const GUIDE_FOLDER_KINDS = {
  screenshots: 'screenshots',
  screenshot: 'screenshots',
  replays: 'replays',
  replay: 'replays',
  logs: 'logs',
  profile: 'profile',
};
const GALLERY_TEXTS = {
  screenshots: {title: 'Скриншоты', empty: 'Скриншотов пока нет. В игре нажмите F2.'},
  replays:
      {title: 'Повторы', empty: 'Записей пока нет. Запустите replay вручную горячей клавишей.'},
};

function setGuidesError(text) { setText($('mediaGuidesError'), text || ''); }

function guideText(value) { return typeof value === 'string' ? value : ''; }

function guideSections(answer) {
  const a = answer && typeof answer === 'object' ? answer : {};
  if (Array.isArray(a.sections)) return a.sections;
  if (a.guides && Array.isArray(a.guides.sections)) return a.guides.sections;
  if (a.data && Array.isArray(a.data.sections)) return a.data.sections;
  if (Array.isArray(a.guides)) return a.guides;
  return [];
}

// Known sections in their order; the others after them, as the site sent them.
function sortGuideSections(sections) {
  const weight = (s) => {
    const i = SECTION_ORDER.indexOf(s && typeof s.id === 'string' ? s.id : '');
    return i < 0 ? 999 : i;
  };
  return sections.filter((s) => s && typeof s === 'object')
      .map((s, i) => ({s, i}))
      .sort((a, b) => weight(a.s) - weight(b.s) || a.i - b.i)
      .map((x) => x.s);
}

function guideLocationRow(loc) {
  const l = loc && typeof loc === 'object' ? loc : {};
  const id = guideText(l.id);
  const base = guideText(l.base);
  const path = guideText(l.path);
  const where = base && path ? base + ' → ' + path : base || path;
  const kind = GUIDE_FOLDER_KINDS[id];
  return el(
      'div', {class: 'guide-location'},
      el('div', {class: 'guide-location-main'},
         el('div', {class: 'guide-location-label', text: guideText(l.label) || id || 'Папка'}),
         where ? el('div', {class: 'guide-location-path', text: where}) : null,
         guideText(l.note) ? el('div', {class: 'guide-location-note', text: l.note}) : null),
      kind ? el('button', {
        class: 'btn btn-small',
        type: 'button',
        text: 'Открыть',
        onclick: () => openMediaFolderFor(kind, currentMediaProfileId(), setGuidesError),
      }) :
             null);
}

function guideSectionBody(section) {
  const texts = (list) => (Array.isArray(list) ? list.filter((t) => typeof t === 'string') : []);
  const steps = texts(section.steps);
  if (steps.length) return el('ol', {class: 'guide-steps'}, steps.map((t) => el('li', {text: t})));
  const items = texts(section.items);
  if (items.length) return el('ul', {class: 'guide-items'}, items.map((t) => el('li', {text: t})));
  const locations = Array.isArray(section.locations) ? section.locations : [];
  if (locations.length) {
    return el('div', {class: 'guide-locations'}, locations.map(guideLocationRow));
  }
  return el('div', {class: 'guide-empty', text: 'Пусто'});
}

function guideSectionCard(section) {
  return el(
      'section', {class: 'guide-section', dataset: {id: guideText(section.id)}}, el('h3', {
        class: 'guide-title',
        text: guideText(section.title) || guideText(section.id) || 'Раздел'
      }),
      guideSectionBody(section));
}

function showGuidesPane(gallery) {
  setShown($('mediaGuidesBody'), !gallery);
  setShown($('mediaGallery'), gallery);
  $('mediaGuidesTabGuides').classList.toggle('on', !gallery);
  $('mediaGuidesTabShots').classList.toggle('on', gallery && activeGalleryKind === 'screenshots');
  $('mediaGuidesTabReplays').classList.toggle('on', gallery && activeGalleryKind === 'replays');
}

async function openMediaGuides() {
  const body = $('mediaGuidesBody');
  setGuidesError('');
  activeGalleryKind = '';
  showGuidesPane(false);
  body.replaceChildren(el('div', {class: 'guide-loading', text: 'Загрузка…'}));
  setShown($('mediaGuidesOverlay'), true, 'flex');
  try {
    const status = await window.launcher.fetchMediaModeStatus();
    if (!status || status.approved !== true) {
      setGuidesError(answerError(status, 'Медиа-режим недоступен'));
      body.replaceChildren();
      return;
    }
    const guides = await window.launcher.fetchMediaModeGuides();
    if (!guides || guides.success === false || guides.approved === false) {
      setGuidesError(answerError(guides, 'Гайды недоступны'));
      body.replaceChildren();
      return;
    }
    const sections = sortGuideSections(guideSections(guides));
    body.replaceChildren(
        ...(sections.length ? sections.map(guideSectionCard) :
                              [el('div', {class: 'guide-empty', text: 'Нет разделов гайда.'})]));
  } catch (err) {
    setGuidesError(failureText(err, 'Не удалось загрузить гайды'));
    body.replaceChildren();
  }
}

function closeMediaGuides() {
  activeGalleryKind = '';
  setShown($('mediaGuidesOverlay'), false);
}

function galleryRow(file, kind, profile) {
  return el(
      'div', {class: 'gallery-row', dataset: {name: file.name}},
      el('div', {class: 'gallery-row-main'},
         el('div', {class: 'gallery-row-name', title: file.name, text: file.name}), el('div', {
           class: 'gallery-row-meta',
           text: mediaFormatBytes(file.size) + ' · ' + mediaFormatDate(file.modifiedAt)
         })),
      el('button', {
        class: 'btn btn-danger btn-small',
        type: 'button',
        text: 'Удалить',
        onclick: () => deleteGalleryFile(file, kind, profile),
      }));
}

async function openMediaGallery(kind) {
  activeGalleryKind = kind;
  const texts = GALLERY_TEXTS[kind];
  const list = $('mediaGalleryList');
  const profile = currentMediaProfileId();
  setGuidesError('');
  showGuidesPane(true);
  setText($('mediaGalleryTitle'), texts.title);
  setText($('mediaGalleryStats'), 'Загрузка…');
  list.replaceChildren();
  try {
    const res = await window.launcher.listMediaFiles(kind, profile);
    if (activeGalleryKind !== kind) return;
    const {files, stats} = mergeMediaLists([kind], [res], 'Не удалось получить список файлов');
    setText($('mediaGalleryStats'), stats);
    list.replaceChildren(
        ...(files.length ? files.map((f) => galleryRow(f, kind, profile)) :
                           [el('div', {class: 'gallery-empty', text: texts.empty})]));
  } catch (err) {
    if (activeGalleryKind !== kind) return;
    setText($('mediaGalleryStats'), '');
    setGuidesError(failureText(err, 'Не удалось загрузить медиафайлы'));
  }
}

async function deleteGalleryFile(file, kind, profile) {
  if (await confirmAndDeleteMedia(kind, profile, file.name, setGuidesError)) openMediaGallery(kind);
}

(function bindMediaGuides() {
  const overlay = $('mediaGuidesOverlay');
  $('mediaGuidesCloseBtn').addEventListener('click', () => closeMediaGuides());
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) closeMediaGuides();
  });
  $('mediaGuidesTabGuides').addEventListener('click', () => openMediaGuides());
  $('mediaGuidesTabShots').addEventListener('click', () => openMediaGallery('screenshots'));
  $('mediaGuidesTabReplays').addEventListener('click', () => openMediaGallery('replays'));
  $('mediaGuidesProfileBtn')
      .addEventListener(
          'click', () => openMediaFolderFor('profile', currentMediaProfileId(), setGuidesError));
  $('mediaGuidesObsBtn').addEventListener('click', () => launchObsSafe(setGuidesError));
  $('mediaGalleryFolderBtn').addEventListener('click', () => {
    if (activeGalleryKind) {
      openMediaFolderFor(activeGalleryKind, currentMediaProfileId(), setGuidesError);
    }
  });
  $('mediaGalleryRefreshBtn').addEventListener('click', () => {
    if (activeGalleryKind) openMediaGallery(activeGalleryKind);
  });
})();

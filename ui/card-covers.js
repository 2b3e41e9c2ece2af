// Cover pictures and icons of the server cards: our own drawings (scripts/art), looked up by
// the server's trimmed id, exactly.
window.LauncherCovers = (function() {
  'use strict';
  const TESSARK_COVER = 'assets/covers/tessark-cover.png';
  const FALLBACK_ICON = 'srv-icons/vanilla.svg';
  const ROWS = [
    {ids: ['Ванилла', 'GRIEF'], cover: TESSARK_COVER, icon: 'srv-icons/vanilla.svg'},
    {ids: ['RPG'], cover: 'assets/covers/mmorpg-cover.png', icon: 'srv-icons/rpg.svg'},
    {
      ids: ['Techno-Magic'],
      cover: 'assets/covers/techno-cover.png',
      icon: 'srv-icons/techno-magic.svg'
    },
    {
      ids: ['Adventure', 'Journey', 'veldoran-journey', 'veldoran-adventure'],
      cover: 'assets/covers/adventure-cover.png',
      icon: 'srv-icons/journey.svg',
    },
  ];

  function rowFor(id) {
    const key = String(id === null || id === undefined ? '' : id).trim();
    return ROWS.find((row) => row.ids.includes(key)) || null;
  }

  return {
    DEFAULT_COVER: TESSARK_COVER,
    LAUNCHER_BG: 'assets/covers/background.png',
    FALLBACK_ICON,
    coverFor(id) {
      const row = rowFor(id);
      return row ? row.cover : TESSARK_COVER;
    },
    // The empty text for ids without a drawing of their own.
    iconFor(id) {
      const row = rowFor(id);
      return row ? row.icon : '';
    },
  };
})();

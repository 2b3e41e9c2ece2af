// Cover pictures and icons of the server cards.
window.LauncherCovers = {
  DEFAULT_COVER: 'assets/covers/background.png',
  coverFor() { return this.DEFAULT_COVER; },
};

// Media mode: the media tab appears only for players the site has granted it.
window.VnMediaMode = {
  async refreshAccess() {
    let status;
    try {
      status = await window.launcher.fetchMediaModeStatus();
    } catch (err) {
      status = null;
    }
    const granted = !!(status && status.ok && (status.approved || status.hasAccess));
    setShown($('tabMedia'), granted);
    setShown($('mediaModeBlock'), granted);
    if (!granted && mainView === 'media') setMainView('servers');
    return granted;
  },
  openLibrary() {},
};

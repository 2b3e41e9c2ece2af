// Runs after the page's own scripts, in step with tray_item_e2e.sh: the tray menu's "Друзья"
// sets the unread count of the tray badge to 3 and "Настройки" sets it back to 0, as the
// friends screen does, each answer reported; and the tooltip of the title bar's "✕" as it is
// at first and after each change.
(async () => {
  const api = window.__VELDORAN__;
  const {report} = window.e2e;
  const counts = {friends: 3, settings: 0};
  await api.event.listen('tray-action', async (e) => {
    const action = e.payload && e.payload.action;
    if (!(action in counts)) return;
    const answer = await api.core.invoke('sync_tray_badge', {opts: {dmUnread: counts[action]}});
    report({badge: counts[action], answer});
  });
  report({listening: ['tray-action']});
  const close = document.getElementById('btnClose');
  const reportClose = () =>
      report({closeTitle: close.title, closeLabel: close.getAttribute('aria-label')});
  new MutationObserver(reportClose).observe(close, {attributeFilter: ['title', 'aria-label']});
  reportClose();
})();

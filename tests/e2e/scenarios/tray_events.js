// Runs after the page's own scripts: reports every tray and deep-link event the page receives,
// each as its own line, with the payload exactly as it arrived, and the tooltip of the title
// bar's "✕" as it is at first and after each change.
(async () => {
  const api = window.__VELDORAN__;
  const {report} = window.e2e;
  const events = ['tray-action', 'deep-link', 'accept-game-invite', 'open-friend-dm'];
  for (const name of events) {
    await api.event.listen(name, (e) => {
      report({event: e.event, payload: e.payload});
    });
  }
  report({listening: events});
  const close = document.getElementById('btnClose');
  const reportClose = () =>
      report({closeTitle: close.title, closeLabel: close.getAttribute('aria-label')});
  new MutationObserver(reportClose).observe(close, {attributeFilter: ['title', 'aria-label']});
  reportClose();
})();

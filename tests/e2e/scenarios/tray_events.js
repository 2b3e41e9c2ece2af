// Runs after the page's own scripts: reports every tray and deep-link event the page receives,
// each as its own line, with the payload exactly as it arrived.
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
})();

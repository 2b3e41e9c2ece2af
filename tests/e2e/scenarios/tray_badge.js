// Runs after the page's own scripts, in step with tray_badge_e2e.sh: sets the unread count the
// tray badge shows, 3 and then back to 0, reporting each answer.
(async () => {
  const api = window.__VELDORAN__;
  const {sleep, report} = window.e2e;
  await sleep(500);
  const three = await api.core.invoke('sync_tray_badge', {opts: {dmUnread: 3}});
  report({phase: 'three', answer: three});
  await sleep(3000);
  const zero = await api.core.invoke('sync_tray_badge', {opts: {count: 0}});
  report({phase: 'zero', answer: zero});
})();

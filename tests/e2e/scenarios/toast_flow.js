// Runs after the page's own scripts, in step with toast_e2e.sh: asks for a direct-message
// toast, reports it shown, then reports the events a click on it brought; then the same for a
// friend-request toast closed by its corner, which must bring none. Last, with the window
// hidden to the tray, a toast click and the steam toast's commands bring it back.
(async () => {
  const api = window.__VELDORAN__;
  const events = [];
  const {sleep} = window.e2e;
  for (const name of ['open-friend-dm', 'open-friends-tab']) {
    await api.event.listen(name, (e) => events.push({event: name, payload: e.payload}));
  }
  const report = (phase, extra) =>
      window.e2e.report(Object.assign({phase, focused: document.hasFocus()}, extra));
  const waitEvents = async (count, ms) => {
    for (let i = 0; i < ms / 50 && events.length < count; i++) await sleep(50);
  };

  // The window's first frame takes a moment under Xvfb; the screenshot shows the toast over it.
  await sleep(2500);
  const first = await api.core.invoke('show_dm_notification', {
    opts: {username: 'Alex', preview: 'Привет <b>там</b>, это проверка', kind: 'dm'},
  });
  report('dm-shown', {answer: first});
  await waitEvents(1, 15000);
  report('dm-clicked', {events: events.slice()});

  const second = await api.core.invoke('notify_dm_desktop', {
    opts: {username: 'Ёжик', kind: 'friend-request'},
  });
  report('request-shown', {answer: second});
  await waitEvents(2, 3000);
  report('request-closed', {events: events.slice()});

  const third = await api.core.invoke('show_dm_notification', {
    opts: {username: 'Steve', serverName: 'Приключения', kind: 'friend-playing'},
  });
  report('playing-shown', {answer: third});
  await sleep(7500);

  // The page's own cards, as drawn when the toast window cannot be used.
  window.showInAppToast({
    username: 'Alex',
    kind: 'dm',
    line2: 'Привет <b>там</b>',
    line3: 'написал вам',
    line3Muted: true,
    accent: '#c9a254'
  });
  window.showInAppToast({
    username: 'Ёжик',
    kind: 'friend-request',
    line2: '',
    line3: 'хочет добавить вас в друзья',
    accent: '#7dd3fc'
  });
  window.showInAppToast({
    username: 'Steve',
    kind: 'friend-playing',
    line2: 'Приключения',
    line3: 'играет в',
    accent: '#c9a254'
  });
  await sleep(600);
  const cards = [...document.querySelectorAll('#dmNotifyStack .dm-notify-card')];
  report('inapp-shown', {
    cards: cards.length,
    box: cards.length ? cards[cards.length - 1].getBoundingClientRect().toJSON() : null,
    look: cards.map(
        (c) => c.className + ' ' + getComputedStyle(c).opacity + ' ' +
            getComputedStyle(c.parentNode).display)
  });
  await sleep(4000);

  // From the tray: the window hidden as its close does, a toast clicked, then the steam toast's
  // two commands; each must bring the window back with its taskbar button.
  const hideToTray = async (phase) => {
    await api.core.invoke('close');
    report(phase);
    // The script checks the hidden window meanwhile.
    await sleep(2500);
  };
  await hideToTray('tray-hidden-dm');
  const fourth = await api.core.invoke('show_dm_notification', {
    opts: {username: 'Borya', preview: 'Ты где?', kind: 'dm'},
  });
  report('tray-dm-shown', {answer: fourth});
  await waitEvents(2, 15000);
  report('tray-dm-clicked', {events: events.slice(1)});
  await sleep(2500);
  await hideToTray('tray-hidden-steam-click');
  await api.core.invoke('steam_toast_clicked');
  report('steam-clicked');
  await sleep(2500);
  await hideToTray('tray-hidden-steam-action');
  await api.core.invoke('steam_toast_action', {actionId: 'open'});
  report('steam-action');
})();

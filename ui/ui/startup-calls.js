// The start-up's first questions to the back end, asked as soon as the bridge exists: the
// settings, the session check and, for a stored session, the profile. Their answers come back
// while the rest of the scripts load, so that renderer.js finds them waiting instead of asking
// after the page's first layout and waiting behind it.
const startupCalls = (function() {
  const settings = window.launcher.getSettings();
  const session = window.launcher.checkAuth();
  // The profile only helps a session that the check accepts; a signed-out start asks nothing.
  const profile = settings.then(
      (stored) => (stored && stored.hasSession === true ? window.launcher.getProfile() : null),
      () => null);
  // Whoever awaits them handles their failures; none is left unhandled meanwhile.
  [settings, session, profile].forEach((call) => call.catch(() => {}));
  return {settings, session, profile};
})();

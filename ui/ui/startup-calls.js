// The start-up's first questions to the back end, asked as soon as the bridge exists: the
// settings, the session check and the profile. The page handles an answer only between its
// scripts and renders, so these are asked together and before the other scripts run:
// renderer.js then finds them answered instead of asking after the page's first layout and
// waiting behind its first paint for each step. The profile is asked without waiting to learn
// whether a session is stored, as that wait alone would put it behind the first paint; a
// signed-out start's profile answer is simply not used.
const startupCalls = (function() {
  const calls = {
    settings: window.launcher.getSettings(),
    session: window.launcher.checkAuth(),
    profile: window.launcher.getProfile(),
  };
  // Whoever awaits them handles their failures; none is left unhandled meanwhile.
  Object.values(calls).forEach((call) => call.catch(() => {}));
  return calls;
})();

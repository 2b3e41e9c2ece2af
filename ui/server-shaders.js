// Animated backgrounds of the server cards; the cards use their static covers for now, so
// refreshing and pausing have nothing to drive yet.
window.VnServerShaders = {
  paused: false,
  refresh() {},
  setPaused(flag) { this.paused = !!flag; },
};

// Community feed.
window.VnCommunity = {
  open() {},
};

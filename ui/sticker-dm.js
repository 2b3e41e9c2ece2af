// Stickers in conversations.
window.VnStickers = {
  list: [],
};

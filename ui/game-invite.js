// Game invitations in conversations: reading the invite marker of a message.
window.VnGameInvite = {
  parse(text) {
    const m = /^\[invite:([A-Za-z0-9_\-]{1,64})\]$/.exec(String(text || '').trim());
    return m ? {serverId: m[1]} : null;
  },
};

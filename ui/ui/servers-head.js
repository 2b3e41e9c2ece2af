// Selection mode: which entry is chosen (a server of the network or one of the local games).

const ZBT_SERVER_IDS = ['RPG'];

function selectionIdsMatch(a, b) {
  const ta = String(a === null || a === undefined ? '' : a).trim();
  const tb = String(b === null || b === undefined ? '' : b).trim();
  if (!ta || !tb) return false;
  if (ta === tb) return true;
  const na = normalizeSelectionId(ta);
  const nb = normalizeSelectionId(tb);
  return na === nb || na === tb || nb === ta;
}

function isCustomMode() { return selectionId === CUSTOM_ID; }

function isFriendMode() { return selectionId === FRIEND_ID; }

function isLocalGameMode() { return isCustomMode() || isFriendMode(); }

function getSelectedServer() {
  if (isLocalGameMode()) return null;
  return servers.find((s) => s && selectionIdsMatch(s.id, selectionId)) || null;
}

function serverIsZbt(server) {
  if (!server) return false;
  return !!server.betaLocked || ZBT_SERVER_IDS.includes(String(server.id || '').trim());
}

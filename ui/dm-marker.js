// Hidden markers that the launcher writes into direct messages (an HTML comment holding JSON):
// other clients show only the readable lines, our own page reads the marker back.
(function() {
'use strict';

// The JSON object of the first marker that `re` finds in `text` (its first group), or null when
// there is none or it does not parse to an object: a peer may send any text at all.
function data(re, text) {
  const m = re.exec(typeof text === 'string' ? text : '');
  if (!m) return null;
  try {
    const value = JSON.parse(m[1]);
    return value && typeof value === 'object' ? value : null;
  } catch (e) {
    return null;
  }
}

window.VnDmMarker = {data};
})();

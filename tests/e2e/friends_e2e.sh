#!/usr/bin/env bash
# End-to-end friends tab: the real launcher under Xvfb against the site fake with friends and
# a conversation; the list with its requests, then the conversation with text, a sticker, an
# invite card (its time padded off the card's border as a text bubble's is) and read marks, and
# a message holding markup sent to it; then the title bar's
# secret, which opens the maker's Discord invite through a stand-in opener; last, the empty
# list of a player without friends.
# Screenshots of the four go to the output folder.
#
#   friends_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 200 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake" --friends-demo
e2e_private_folders
# Whatever the launcher opens is only recorded.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>'$work/opened'
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

e2e_start_launcher "$launcher" "$scenario"

if e2e_wait_report '"step":"list"'; then
  e2e_shot_painted friends-list
else
  fail "the friends list never showed"
fi
if e2e_wait_report '"step":"chat"'; then
  e2e_shot_painted friends-chat
fi
if e2e_wait_report '"step":"secret"'; then
  e2e_shot_painted friends-secret
fi
if e2e_wait_report '"step":"empty"'; then
  e2e_shot_painted friends-empty
fi
if e2e_final_report; then
  e2e_expect '"badge":"3"' "the tab badge counts the unread message and the requests"
  e2e_expect '"sections":["Входящие заявки (2)","Друзья (2)"]' "the list's sections"
  e2e_expect '"title":"Alex"' "the conversation's title"
  e2e_expect '"peerLine":"В сети"' "the peer line"
  e2e_expect '"bubbles":4' "the messages"
  e2e_expect '"link":"https://example.org/guide"' "the link without its closing punctuation"
  e2e_expect '"sticker":"GG"' "the sticker picture"
  e2e_expect '"invite":"Tessark/Anarchy"' "the invite card, naming the server as the servers list does"
  e2e_expect '"inviteTimePadded":true' "the invite card's time off its border, padded as a text bubble's"
  e2e_expect '"ticks":["✓✓:Прочитано","✓:Доставлено"]' "the read and delivered marks"
  e2e_expect '"sentText":"Уже захожу <b>!</b>"' "the sent message's text"
  e2e_expect '"markup":0' "a message's markup became elements"
  e2e_expect '"secret":true' "the secret's saying"
  e2e_expect '"tag":"✦ След"' "the unlocked title bar"
  e2e_expect '"emptyStacked":true' "the empty list's title above its text"
  e2e_expect '"emptyCentred":true' "the empty list's title and text centred"
  grep -q '^https://discord' "$work/opened" 2>/dev/null || fail "the Discord invite was not opened"
fi

e2e_exit_if_failed
echo "screenshots: $outdir/friends-list.png $outdir/friends-chat.png $outdir/friends-secret.png" \
  "$outdir/friends-empty.png"
echo "PASS"

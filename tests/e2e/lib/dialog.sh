# The shell's file and folder dialogs as the X server sees them, and the scenario's final
# report. Source after lib.sh.
#
#   dialog_window <title>          the id of the mapped window titled exactly <title> (10 s)
#   report_check <what> <expr>     fails <what> unless the JavaScript <expr> holds for the
#                                  report r (the JSON text in $report); environment variables
#                                  are in process.env

dialog_window() {
  local id
  for _ in $(seq 1 100); do
    id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
    if [[ -n "$id" ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

report_check() {
  node -e "const r = JSON.parse(process.argv[1]); process.exit(($2) ? 0 : 1);" "$report" \
    2>/dev/null || fail "$1"
}

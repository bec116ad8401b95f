# Shared by the shell end-to-end tests; sourced after `set -euo pipefail`:
#   source "$(dirname "$0")/e2e_lib.sh"
# It gives the test a fresh folder $work, removed at exit together with the processes whose ids
# the test adds to $pids (sent $kill_signal, TERM unless the test says otherwise), and:
#   fail TEXT...                 ends the test with "FAIL: TEXT"
#   wait_for SECONDS COMMAND...  true once COMMAND succeeds (tried every 0.1 s), false after SECONDS
#   free_port                    a port of 127.0.0.1 the system just handed out
#   app_package DIR SOURCE_DIR   a package in DIR: config.xml from standard input, the page library
#                                as www/pelmora.js (the test writes its pages)

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-$(basename "$0" .sh)-XXXXXX")
pids=()
kill_signal=TERM
e2e_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "-$kill_signal" "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

app_package() {
  mkdir -p "$1/www"
  cp "$2/js/pelmora.js" "$1/www/pelmora.js"
  cat > "$1/config.xml"
}

#!/usr/bin/env bash
# `pelmora run --inspect=PORT`: WebKit's remote inspector is served at http://127.0.0.1:PORT/
# and lists the app's page. The port is one the system just handed out (bound to port 0).
#   inspector_server_test.sh PELMORA
set -euo pipefail
pelmora=$1
source "$(dirname "$0")/e2e_lib.sh"

"$pelmora" create "$work/Inspected" > /dev/null
port=$(free_port)
"$pelmora" run --inspect="$port" "$work/Inspected" > "$work/out.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

page() {  # the inspector's front page, over plain HTTP
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}
listed() { page 2>/dev/null | grep -q "Inspected"; }
deadline=$((SECONDS + 60))
until listed; do
  [ $SECONDS -lt $deadline ] || { cat "$work/out.log"; fail "the inspector at 127.0.0.1:$port does not list the page"; }
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/out.log"; fail "pelmora ended"; }
  sleep 0.3
done
grep -q "the remote inspector is at http://127.0.0.1:$port/" "$work/out.log" || fail "pelmora did not say where the inspector is"
echo "inspector server: ok"

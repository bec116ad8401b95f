#!/usr/bin/env bash
# What `pelmora` says as it starts: --headless leaves out Xvfb's lines about each busy display
# it tried, and a second launch without a session bus warns that the single-instance hand-off
# is off (and still runs).
#   launch_messages_test.sh PELMORA SOURCE_DIR
set -euo pipefail
pelmora=$1
source_dir=$2
source "$(dirname "$0")/e2e_lib.sh"

app=$work/app
app_package "$app" "$source_dir" <<< '<widget id="org.pelmora.launchmessages"></widget>'
cat > "$app/www/index.html" <<'EOF_PAGE'
<!doctype html><html><head><script src="pelmora.js"></script></head><body><script>
document.addEventListener('deviceready', async () => {
  if (await pelmora.app.isSelfTest()) pelmora.app.exit(0, 'started');
});
</script></body></html>
EOF_PAGE

# A display that is surely busy before the one pelmora's own Xvfb gets: Xvfb tries them from 0.
Xvfb -displayfd 3 -nolisten tcp 3> "$work/busy-display" 2> /dev/null &
pids+=($!)
wait_for 10 test -s "$work/busy-display" || fail "no Xvfb of the test's own"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" \
  "$pelmora" run --headless --self-test --timeout 60 "$app" > "$work/out" 2> "$work/headless.log" ||
  fail "the headless run failed: $(cat "$work/headless.log")"
[ "$(cat "$work/out")" = "started" ] || fail "the page said: $(cat "$work/out")"
grep -q "^pelmora: running on the virtual display :" "$work/headless.log" || fail "no display line: $(cat "$work/headless.log")"
if grep -qE "server already running|SocketCreateListener\(\) failed" "$work/headless.log"; then
  fail "Xvfb's probe lines were printed: $(cat "$work/headless.log")"
fi

# No session bus: the first launch runs; the second warns and runs too (until its --timeout).
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
XDG_DATA_HOME="$work/data" "$pelmora" run "$app" > /dev/null 2> "$work/first.log" &
pids+=($!)
wait_for 30 grep -q "Finished load of:" "$work/first.log" || fail "the first launch did not load: $(cat "$work/first.log")"
grep -q "hand-off" "$work/first.log" && fail "the first launch warned: $(cat "$work/first.log")"
status=0
XDG_DATA_HOME="$work/data" "$pelmora" run --timeout 2 "$app" > /dev/null 2> "$work/second.log" || status=$?
[ "$status" -eq 124 ] || fail "the second launch ended with $status: $(cat "$work/second.log")"
grep -q "^pelmora: warning: org.pelmora.[a-z]* is already running, and there is no D-Bus session bus, so the single-instance hand-off is off" \
  "$work/second.log" || fail "the second launch did not warn: $(cat "$work/second.log")"
echo "launch messages: ok"

#!/usr/bin/env bash
# `pelmora run --headless` without a display: it starts its own Xvfb with the --size screen,
# its window has the app's <name> as title, its bundle id as WM_CLASS and the --size size,
# --inspect opens the Web Inspector beside it, and
# stopping the process the user started (SIGTERM, or SIGKILL) stops the virtual display too.
#   headless_window_test.sh PELMORA
set -euo pipefail
pelmora=$1
source "$(dirname "$0")/e2e_lib.sh"
kill_signal=KILL

"$pelmora" create "$work/Window Check" > /dev/null
sed -i 's|<name>Window Check</name>|<name>Notes \&amp; Lists</name>|' "$work/Window Check/config.xml"

# The Xvfb child of process $1 (empty until it is there).
xvfb_of() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    # pid (comm) state ppid ...
    { read -r pid comm state ppid rest < "$stat"; } 2>/dev/null || continue
    [ "$comm" = "(Xvfb)" ] && [ "$ppid" = "$1" ] && echo "$pid"
  done
  return 0
}
start() {
  env -u DISPLAY -u WAYLAND_DISPLAY "$pelmora" run --headless --size 400x700 "$@" "$work/Window Check" \
    > "$work/out.log" 2>&1 &
  app=$!
  pids+=("$app")
  has_xvfb() { [ -n "$(xvfb_of "$app")" ]; }
  wait_for 30 has_xvfb || { cat "$work/out.log"; fail "no Xvfb child appeared"; }
  xvfb=$(xvfb_of "$app")
  pids+=("$xvfb")
}

start --inspect
display_line() { grep -o 'running on the virtual display :[0-9]* (400x700)' "$work/out.log" || true; }
has_display_line() { [ -n "$(display_line)" ]; }
wait_for 10 has_display_line || { cat "$work/out.log"; fail "pelmora did not say which virtual display it runs on"; }
display=$(display_line | sed 's/.*display \(:[0-9]*\).*/\1/')
screen_info=$(DISPLAY=$display xdpyinfo)
grep -q "dimensions: *400x700 pixels" <<< "$screen_info" || fail "the virtual screen is not 400x700"
window_line() { local tree; tree=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null) || true; grep -F "\"Notes & Lists\"" <<< "$tree" | grep -F org.pelmora.windowcheck | head -1 || true; }
has_window() { [ -n "$(window_line)" ]; }
wait_for 30 has_window || { DISPLAY=$display xwininfo -root -tree; cat "$work/out.log"; fail "no window titled after <name> with the bundle id as WM_CLASS"; }
line=$(window_line); grep -q '("org.pelmora.windowcheck" "org.pelmora.windowcheck")' <<< "$line" || fail "WM_CLASS: $(window_line)"
line=$(window_line); grep -q ' 400x700+' <<< "$line" || fail "window size: $(window_line)"
has_inspector() { local tree; tree=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null) || true; grep -q '"Web Inspector"' <<< "$tree"; }
wait_for 30 has_inspector || fail "--inspect did not open the Web Inspector"

kill -TERM "$app"
status=0; wait "$app" || status=$?
[ $status -eq 143 ] || fail "pelmora ended with status $status after SIGTERM"
xvfb_gone() { [ ! -e /proc/"$xvfb" ]; }
wait_for 10 xvfb_gone || fail "Xvfb $xvfb outlived pelmora after SIGTERM"

start
kill -KILL "$app"
wait "$app" 2>/dev/null || true
wait_for 10 xvfb_gone || fail "Xvfb $xvfb outlived pelmora after SIGKILL"
echo "headless window: ok"

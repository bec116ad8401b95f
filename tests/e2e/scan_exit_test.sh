#!/usr/bin/env bash
# The app exits while a scan runs, many times side by side: the page starts a scan on a test
# camera, lets frames flow to the decoder for a random moment once the scanner screen is up,
# then calls pelmora.app.exit(0). Every run must end with the page's status 0, never with a
# signal (the camera's streaming thread handing a frame to a queue that is already gone).
# Runs in the normal and the sanitizer builds, on a virtual display of its own.
#   scan_exit_test.sh PELMORA SOURCE_DIR [RUNS] [AT_ONCE]
set -euo pipefail
pelmora="$1"
source_dir="$2"
runs="${3:-12}"
at_once="${4:-4}"

if [ -z "${DISPLAY:-}" ] && [ -z "${SCAN_EXIT_TEST_DISPLAY:-}" ]; then
  exec env SCAN_EXIT_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

source "$(dirname "$0")/e2e_lib.sh"
package="$work/app"
app_package "$package" "$source_dir" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<widget id="org.pelmora.scanexit">
  <feature name="BarcodeScanner"><param name="ios-package" value="PLMBarcodeScanner"/></feature>
</widget>
XML
cat >"$package/www/index.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><script src="pelmora.js"></script><script>
document.addEventListener('deviceready', () => {
  pelmora.barcode.scan().then(
    (answer) => pelmora.app.exit(3, 'the scan answered before the exit: ' + JSON.stringify(answer)),
    (error) => pelmora.app.exit(4, 'the scan failed: ' + error.message));
  // The screen opens after a second; frames are decoded from then on.
  setTimeout(() => pelmora.app.exit(0, 'exited during the scan'), 1300 + Math.random() * 1200);
});
</script></head><body>scan exit</body></html>
HTML

run_one() {
  local n="$1" status=0
  mkdir -p "$work/home$n"
  # A source with a moving picture and no code: every frame goes through both passes.
  PELMORA_CAMERA_SOURCE="videotestsrc pattern=ball is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1 ! identity" \
    HOME="$work/home$n" XDG_DATA_HOME="$work/home$n/data" \
    "$pelmora" run --self-test --timeout 60 "$package" >"$work/out$n.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "scan_exit_test: run $n ended with status $status" >&2
    tail -n 30 "$work/out$n.log" >&2
    return 1
  fi
}

failed=0
going=()
for n in $(seq 1 "$runs"); do
  run_one "$n" &
  going+=("$!")
  if [ "${#going[@]}" -ge "$at_once" ]; then
    wait "${going[0]}" || failed=$((failed + 1))
    going=("${going[@]:1}")
  fi
done
for pid in "${going[@]}"; do wait "$pid" || failed=$((failed + 1)); done
if [ "$failed" -ne 0 ]; then
  echo "scan_exit_test: $failed of $runs runs did not exit cleanly" >&2
  exit 1
fi
echo "scan_exit_test: $runs runs exited during a scan with status 0"

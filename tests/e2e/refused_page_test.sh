#!/usr/bin/env bash
# A main-frame page that may not use the bridge (here a remote page the navigation rules let in,
# named by <content src>) has its calls rejected at once with a PelmoraError that says why,
# where they used to wait for ever. The page cannot end the run itself, so it says what it got
# in the log, which the host keeps for every top-level page.
#   refused_page_test.sh PELMORA SOURCE_DIR
set -euo pipefail
pelmora=$1
source_dir=$2
source "$(dirname "$0")/e2e_lib.sh"

mkdir -p "$work/site" "$work/app/www"
cp "$source_dir/js/pelmora.js" "$work/site/pelmora.js"
cat > "$work/site/page.html" <<'EOF_PAGE'
<!doctype html><html><head><script src="pelmora.js"></script></head><body><script>
document.addEventListener('deviceready', async () => {
  const error = await pelmora.device.getInfo().then(() => null, (e) => e);
  console.log('refused-page: ' + (error ? error.name + ' ' + error.statusName + ': ' + error.message : 'answered'));
});
</script></body></html>
EOF_PAGE
port=$(free_port)
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1) > /dev/null 2>&1 &
pids+=($!)
wait_for 10 curl -fsS -o /dev/null "http://127.0.0.1:$port/page.html" 2>/dev/null || true
cat > "$work/app/config.xml" <<EOF_CONFIG
<widget id="org.pelmora.refusedpage">
  <content src="http://127.0.0.1:$port/page.html"/>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="PLMIntentAndNavigationFilter"/>
    <param name="onload" value="true"/>
  </feature>
  <allow-navigation href="http://127.0.0.1:*/*"/>
  <feature name="Device"><param name="ios-package" value="PLMDevice"/></feature>
</widget>
EOF_CONFIG

XDG_DATA_HOME=$work/data "$pelmora" run --timeout 60 "$work/app" > /dev/null 2> "$work/log" &
pids+=($!)
wait_for 30 grep -q "page log: refused-page:" "$work/log" || true
grep -q "page log: refused-page: PelmoraError IllegalAccess: Device.getDeviceInfo failed (IllegalAccess): http://127.0.0.1:$port/page.html may not call the app's native services: only the app's own pages (files of its www/ folder) may use the bridge." \
  "$work/log" || fail "the page was not told: $(cat "$work/log")"
echo "refused page: ok"

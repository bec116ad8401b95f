#!/usr/bin/env bash
# `pelmora dev --url` with a real Vite dev server: the dev page (TypeScript, served by Vite)
# calls every service with a page API through the bridge, reads the app's files, a frame of
# another origin inside it gets nothing, and Vite's hot module replacement brings an edited
# module into the running page. The services without a page API are checked in the log.
#   vite_dev_test.sh PELMORA SOURCE_DIR
# Vite comes from tests/e2e/vite_dev (package-lock.json), installed by scripts/setup.
set -euo pipefail
pelmora=$1
source_dir=$2
fixture=$source_dir/tests/e2e/vite_dev
vite=$fixture/node_modules/vite/bin/vite.js
if [ ! -f "$vite" ]; then
  echo "SKIP: Vite is not installed in $fixture (scripts/setup runs npm ci there)"
  exit 77
fi
source "$(dirname "$0")/e2e_lib.sh"

# The project: a Vite app that is also the Pelmora app package (config.xml, and www/ for the
# built page, which `pelmora dev --url` does not show).
project=$work/project
mkdir -p "$project/public" "$project/www" "$work/pictures" "$work/videos" "$work/config" "$work/data"
cp -r "$fixture/app/." "$project/"
cp "$source_dir/js/pelmora.js" "$project/public/pelmora.js"
echo '<!doctype html><title>built page</title>' > "$project/www/index.html"
cat > "$project/config.xml" <<'EOF'
<widget id="org.pelmora.devloop" version="1.0.0">
  <name>Dev loop</name>
  <preference name="BackupWebStorage" value="local"/>
  <preference name="SuppressesLongPressGesture" value="true"/>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="PLMIntentAndNavigationFilter"/>
    <param name="onload" value="true"/>
  </feature>
  <allow-navigation href="http://localhost:*/*"/>
  <feature name="Device"><param name="ios-package" value="PLMDevice"/></feature>
  <feature name="NetworkStatus"><param name="ios-package" value="PLMConnection"/></feature>
  <feature name="File"><param name="ios-package" value="PLMFile"/></feature>
  <feature name="FileTransfer"><param name="ios-package" value="PLMFileTransfer"/></feature>
  <feature name="Zip"><param name="ios-package" value="ZipPlugin"/></feature>
  <feature name="BarcodeScanner"><param name="ios-package" value="PLMBarcodeScanner"/></feature>
  <feature name="Photos"><param name="ios-package" value="PLMPhotos"/></feature>
  <feature name="HandleOpenURL">
    <param name="ios-package" value="PLMHandleOpenURL"/>
    <param name="onload" value="true"/>
  </feature>
  <feature name="LocalStorage"><param name="ios-package" value="PLMLocalStorage"/></feature>
  <feature name="GestureHandler">
    <param name="ios-package" value="PLMGestureHandler"/>
    <param name="onload" value="true"/>
  </feature>
</widget>
EOF
python3 - "$project/public/fixture.zip" "$work/pictures/photo.png" <<'EOF'
import base64, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    archive.writestr('inside.txt', 'zipped text')
open(sys.argv[2], 'wb').write(base64.b64decode(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='))
EOF
printf 'XDG_PICTURES_DIR="%s"\nXDG_VIDEOS_DIR="%s"\n' "$work/pictures" "$work/videos" > "$work/config/user-dirs.dirs"

port=$(free_port)
node "$vite" "$project" --host 127.0.0.1 --port "$port" --strictPort --clearScreen false > "$work/vite.log" 2>&1 &
vite_pid=$!
pids+=("$vite_pid")
vite_answers() {
  kill -0 "$vite_pid" 2>/dev/null || fail "Vite ended: $(cat "$work/vite.log")"
  curl -fsS -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null
}
wait_for 20 vite_answers || true
curl -fsS -o /dev/null "http://127.0.0.1:$port/" || fail "Vite does not answer: $(cat "$work/vite.log")"

XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
  "$pelmora" dev --self-test --timeout 90 --url "http://127.0.0.1:$port/" "$project" pelmorae2e://open/42 \
  > "$work/out" 2> "$work/log" &
pelmora_pid=$!
pids+=("$pelmora_pid")
checked() { grep -q "pelmora-e2e: services checked" "$work/log" || ! kill -0 "$pelmora_pid" 2>/dev/null; }
wait_for 60 checked || true
grep -q "pelmora-e2e: services checked; generation 1" "$work/log" ||
  fail "the page did not check the services: $(cat "$work/out" "$work/log")"
# An edit while the page runs: Vite sends the new module, the page accepts it in place.
echo 'export const generation: number = 2;' > "$project/src/hot.ts"
status=0
wait "$pelmora_pid" || status=$?
pids=("$vite_pid")
cat "$work/out"
[ "$status" -eq 0 ] || fail "pelmora dev exited with $status: $(cat "$work/log")"
grep -q "^ok hot module replacement: generation 2$" "$work/out" || fail "no hot update reached the page"
if grep -q "generation 2" "$work/log"; then fail "the page was reloaded instead of updated in place"; fi
# The services without a page API were made at start-up, and the unmapped call got its advice.
for line in "\[PLMTimer\]\[localstorage\]" "\[PLMTimer\]\[gesturehandler\]" "\[PLMTimer\]\[intentandnavigationfilter\]" \
            "Service 'Zipp' is not mapped in config.xml. Did you mean 'Zip' (mapped to ZipPlugin)?"; do
  grep -q "$line" "$work/log" || fail "the log has no line $line: $(cat "$work/log")"
done
echo "vite dev: ok"

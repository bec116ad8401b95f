#!/usr/bin/env bash
# A fatal configuration error raised after start-up (the File service, not started with the
# app, created by the page's first call, with an unknown persistent file location) stops the
# host with status 78, as one at start-up does.
#   late_fatal_error_test.sh PELMORA SOURCE_DIR
set -euo pipefail
pelmora="$1"
source_dir="$2"
source "$(dirname "$0")/e2e_lib.sh"
package=$work
app_package "$package" "$source_dir" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<widget id="org.pelmora.latefatal">
  <preference name="iosPersistentFileLocation" value="Bogus"/>
  <feature name="File"><param name="ios-package" value="PLMFile"/></feature>
  <feature name="App"><param name="ios-package" value="PLMApp"/></feature>
</widget>
XML
cat >"$package/www/index.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><script src="pelmora.js"></script><script>
pelmora.onDeviceReady(function () {
  pelmora.require('pelmora/exec')(function () {}, function () {}, 'File', 'requestAllPaths', []);
  setTimeout(function () { pelmora.app.exit(0, 'the host went on after a fatal configuration error'); }, 3000);
});
</script></head><body>late fatal</body></html>
HTML
status=0
HOME="$package" XDG_DATA_HOME="$package/data" "$pelmora" run --self-test --timeout 60 "$package" || status=$?
if [ "$status" -ne 78 ]; then
  echo "late_fatal_error_test: exit status $status, expected 78" >&2
  exit 1
fi
echo "late_fatal_error_test: exit status 78"

#!/usr/bin/env bash
# `pelmora dev APP` without --url: a change under www/ (an editor's save: a new file renamed
# over the old one) reloads the page once, and the app's sandbox (here its localStorage) is kept.
#   dev_watch_test.sh PELMORA SOURCE_DIR
set -euo pipefail
pelmora=$1
source_dir=$2
source "$(dirname "$0")/e2e_lib.sh"

app=$work/app
app_package "$app" "$source_dir" <<< '<widget id="org.pelmora.devwatch"></widget>'
mkdir -p "$app/www/js/deep"
cat > "$app/www/index.html" <<'EOF_PAGE'
<!doctype html><html><head><meta charset="utf-8"><script src="pelmora.js"></script>
<script src="js/deep/version.js"></script></head><body><script>
document.addEventListener('deviceready', () => {
  const loads = Number(localStorage.getItem('loads') || 0) + 1;
  localStorage.setItem('loads', String(loads));
  console.log('devwatch: load ' + loads + ', version ' + window.version);
  if (window.version === 2) pelmora.app.exit(loads === 2 ? 0 : 1, 'version 2 after ' + loads + ' loads');
});
</script></body></html>
EOF_PAGE
echo 'window.version = 1;' > "$app/www/js/deep/version.js"

XDG_DATA_HOME=$work/data "$pelmora" dev --self-test --timeout 60 "$app" > "$work/out" 2> "$work/log" &
pelmora_pid=$!
pids+=("$pelmora_pid")
first_load() { grep -q "devwatch: load 1, version 1" "$work/log" || ! kill -0 "$pelmora_pid" 2>/dev/null; }
wait_for 30 first_load || true
grep -q "devwatch: load 1, version 1" "$work/log" || fail "the page did not load: $(cat "$work/log")"
# Editor files that do not count, then a save of a file two folders down.
touch "$app/www/js/.version.js.swp" "$app/www/js/deep/version.js~"
echo 'window.version = 2;' > "$app/www/js/deep/.version.js.new"
mv "$app/www/js/deep/.version.js.new" "$app/www/js/deep/version.js"
status=0
wait "$pelmora_pid" || status=$?
pids=()
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/out" "$work/log")"
[ "$(grep -c "pelmora dev: www/ changed; reloading the page." "$work/log")" -eq 1 ] ||
  fail "not one reload: $(cat "$work/log")"
echo "dev watch: $(cat "$work/out")"

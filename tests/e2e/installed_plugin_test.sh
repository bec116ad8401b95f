#!/usr/bin/env bash
# A plugin author's whole route: install Pelmora into a temporary prefix (then move it, as an
# unpacked or relocated install is), create an app with a plugin skeleton with the installed
# `pelmora`, build the plugin against the installed CMake package, and run the app's self-test,
# which calls the plugin from the page. A second module in plugins/ that is no shared library
# is named in the log and the app goes on without it. A plain app from the template passes its
# own self-test with no App mapping in its config.xml.
#   installed_plugin_test.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/e2e_lib.sh"

cmake --install "$build" --prefix "$work/staging" > "$work/install.log"
mv "$work/staging" "$work/prefix"
prefix=$work/prefix
for file in bin/pelmora share/pelmora/js/pelmora.js share/pelmora/js/pelmora.d.ts share/pelmora/js/package.json \
            share/pelmora/templates/app/config.xml share/pelmora/templates/plugin/native/CMakeLists.txt \
            share/pelmora/templates/pelmora-app.desktop.in share/pelmora/examples/showcase/config.xml \
            include/pelmora/plugin.h; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
pcfile=$(find "$prefix" -name pelmora.pc | head -1)
[ -n "$pcfile" ] || fail "no pelmora.pc installed"
cflags=$(PKG_CONFIG_PATH=$(dirname "$pcfile") pkg-config --cflags pelmora)
case "$cflags" in *"$prefix"*/include*) ;; *) fail "pkg-config --cflags pelmora gave: $cflags" ;; esac

# A plain app from the template runs its own self-test; its config.xml maps no App service.
"$prefix/bin/pelmora" create "$work/plain" > /dev/null
! grep -q '<feature name="App"' "$work/plain/config.xml" || fail "the template maps App itself"
plain_out=$("$prefix/bin/pelmora" run --headless --self-test --timeout 60 "$work/plain" 2> "$work/plain.err") \
  || { cat "$work/plain.err"; fail "the plain template's self-test failed: $plain_out"; }
grep -q "^2 passed, 0 failed" <<< "$plain_out" || fail "the plain template's self-test said: $plain_out"

"$prefix/bin/pelmora" create --plugin Notes "$work/notes" > "$work/create.log"
grep -q "DCMAKE_PREFIX_PATH=$prefix" "$work/create.log" || fail "create did not say how to build the plugin: $(cat "$work/create.log")"
[ -f "$work/notes/www/pelmora.d.ts" ] || fail "create did not copy the declarations"

# The skeleton's headers also compile through pkg-config alone.
PKG_CONFIG_PATH=$(dirname "$pcfile") c++ $(PKG_CONFIG_PATH=$(dirname "$pcfile") pkg-config --cflags pelmora) \
  -fPIC -c "$work/notes/native/notes_plugin.cc" -o "$work/pkgconfig-check.o" || fail "the skeleton does not compile with pkg-config's flags"

cmake -S "$work/notes/native" -B "$work/notes/native/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/notes/native/build" > "$work/build.log" || { cat "$work/build.log"; fail "build"; }
[ -f "$work/notes/plugins/notes.so" ] || fail "the plugin module is not in plugins/"

printf 'not a shared library' > "$work/notes/plugins/broken.so"
set +e
"$prefix/bin/pelmora" run --headless --self-test --timeout 90 "$work/notes" > "$work/run.out" 2> "$work/run.err"
status=$?
set -e
cat "$work/run.out"
[ $status -eq 0 ] || { cat "$work/run.err"; fail "the app's self-test ended with status $status"; }
grep -q "^4 passed, 0 failed" "$work/run.out" || fail "the self-test did not run all four tests"
grep -q "ERROR: The plugin module $work/notes/plugins/broken.so could not be loaded: " "$work/run.err" \
  || { cat "$work/run.err"; fail "the broken module is not named in the log"; }
grep -q "Loaded the plugin module $work/notes/plugins/notes.so." "$work/run.err" || fail "notes.so is not logged as loaded"
echo "installed plugin route: ok"

#!/usr/bin/env bash
# From a built tree to installed packages: CPack makes the runtime's .deb (lintian: no errors);
# it is unpacked into a scratch root, whose pelmora creates an app (templates from that root's
# share/pelmora) and bundles it as a .deb (lintian: no errors; desktop entry and metainfo
# validated) and as a
# Flatpak manifest (read by flatpak-builder). The app's .deb joins the scratch root, and the app
# runs from there: its self-test passes, its web process loads the root's web process
# extension, and its window carries the app id from <widget id> and the icon from <icon>.
#   packages_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
source "$(dirname "$0")/e2e_lib.sh"
kill_signal=KILL

# The runtime package.
cmake --build "$build" --target package > "$work/package.log" 2>&1 || { cat "$work/package.log"; fail "cpack"; }
version=$(sed -n 's/^project(pelmora VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
runtime=$build/pelmora_${version}_$(dpkg --print-architecture).deb
[ -f "$runtime" ] || fail "no $runtime"
control=$(dpkg-deb -f "$runtime")
grep -q "^Depends:.*libwebkit2gtk-4.1-0" <<< "$control" || fail "the runtime does not depend on WebKitGTK: $control"
contents=$(dpkg-deb -c "$runtime")
for file in ./usr/bin/pelmora ./usr/lib/pelmora/web-process-extensions/libpelmora-web-process.so \
            ./usr/share/pelmora/js/pelmora.js ./usr/share/pelmora/templates/pelmora-app.desktop.in \
            ./usr/include/pelmora/plugin.h ./usr/lib/cmake/Pelmora/PelmoraConfig.cmake \
            ./usr/share/pkgconfig/pelmora.pc ./usr/share/doc/pelmora/copyright; do
  grep -q " $file\$" <<< "$contents" || fail "the runtime package lacks $file"
done
lintian --fail-on error "$runtime" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian found errors"; }

root=$work/root
dpkg -x "$runtime" "$root"
pelmora=$root/usr/bin/pelmora
export XDG_DATA_HOME=$work/data

# An app without Info.plist: its id is <widget id>.
"$pelmora" create --plugin Probe "$work/probe" > "$work/create.log"
grep -q "DCMAKE_PREFIX_PATH=$root/usr " "$work/create.log" || fail "the unpacked pelmora did not use its own share/: $(cat "$work/create.log")"
"$pelmora" create "$work/notes" > /dev/null
rm "$work/notes/Info.plist"
cat > "$work/notes/www/icon.svg" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64"><rect width="64" height="64" fill="#3465a4"/></svg>
EOF
sed -i -e 's|<widget id="[^"]*" version="1.0.0">|<widget id="org.example.packagednotes" version="1.2.0">|' \
       -e 's|  <content src="index.html"/>|  <description>Notes that stay on your phone. Write them, find them.</description>\
  <author email="ada@example.org" href="https://example.org/">Ada Lovelace</author>\
  <license>MIT</license>\
  <icon src="www/icon.svg"/>\
  <url-scheme name="pnotes"/>\
  <feature name="FileTransfer"><param name="ios-package" value="PLMFileTransfer"/></feature>\
  <content src="index.html"/>|' "$work/notes/config.xml"
app_id=org.example.packagednotes

"$pelmora" bundle --format deb --output "$work/out" "$work/notes" > "$work/bundle.log" || fail "bundle --format deb"
app_deb=$work/out/${app_id}_1.2.0_all.deb
[ -f "$app_deb" ] || fail "no $app_deb: $(ls "$work/out")"
grep -q "^Depends: pelmora (>= $version)" <<< "$(dpkg-deb -f "$app_deb")" || fail "the app does not depend on the runtime"
lintian --fail-on error "$app_deb" > "$work/lintian-app.log" 2>&1 || { cat "$work/lintian-app.log"; fail "lintian found errors in the app's package"; }
dpkg -x "$app_deb" "$root"
desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
for line in "Exec=pelmora run /usr/share/$app_id %u" "Icon=$app_id" "MimeType=x-scheme-handler/pnotes;" \
            "X-Purism-FormFactor=Workstation;Mobile;" "StartupWMClass=$app_id"; do
  grep -qxF "$line" "$desktop" || { cat "$desktop"; fail "the desktop entry lacks $line"; }
done
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "the icon is not in the hicolor theme"

"$pelmora" bundle --format flatpak --pelmora-source "$source" --output "$work/flatpak" "$work/notes" > /dev/null \
  || fail "bundle --format flatpak"
flatpak-builder --show-manifest "$work/flatpak/$app_id.json" > "$work/manifest.json" 2> "$work/manifest.err" \
  || { cat "$work/manifest.err"; fail "flatpak-builder cannot read the manifest"; }
[ ! -s "$work/manifest.err" ] || { cat "$work/manifest.err"; fail "flatpak-builder warned about the manifest"; }
grep -q '"--share=network"' "$work/manifest.json" || fail "the transfers get no network"
! grep -q -e '--filesystem=home' -e '--filesystem=host' "$work/manifest.json" || fail "the manifest asks for the home or host"
# No Flatpak runtime can be fetched here; the Pelmora module's options at least configure.
mapfile -t options < <(python3 -c 'import json, sys
for module in json.load(open(sys.argv[1]))["modules"]:
    if module["name"] == "pelmora": print("\n".join(module["config-opts"]))' "$work/flatpak/$app_id.json")
cmake -S "$source" -B "$work/flatpak-configure" -G Ninja "${options[@]}" > "$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "Pelmora does not configure with the manifest's options: ${options[*]}"; }

# The app from the scratch root: its self-test. Data an older host kept under the id it made
# from the folder's name (org.pelmora.<folder>) moves to the app id's home.
installed=$root/usr/share/$app_id
mkdir -p "$XDG_DATA_HOME/pelmora/org.pelmora.$app_id/Documents"
echo kept > "$XDG_DATA_HOME/pelmora/org.pelmora.$app_id/Documents/note.txt"
out=$("$pelmora" run --headless --self-test --timeout 60 "$installed" 2> "$work/run.err") \
  || { cat "$work/run.err"; fail "the installed app's self-test failed: $out"; }
grep -q "^2 passed, 0 failed" <<< "$out" || fail "the self-test said: $out"
[ "$(cat "$XDG_DATA_HOME/pelmora/$app_id/Documents/note.txt" 2>/dev/null)" = kept ] \
  || { cat "$work/run.err"; fail "the data under the folder's id did not move to $app_id"; }
[ ! -e "$XDG_DATA_HOME/pelmora/org.pelmora.$app_id" ] || fail "the old home is still there"

# The same app, left running: its web process maps the root's extension, its window is the app's.
env -u DISPLAY -u WAYLAND_DISPLAY "$pelmora" run --headless "$installed" > "$work/window.log" 2>&1 &
app=$!
pids+=("$app")
extension_mapped() {
  local stat pid comm state ppid rest
  for stat in /proc/[0-9]*/stat; do
    # pid (comm) state ppid ...
    { read -r pid comm state ppid rest < "$stat"; } 2>/dev/null || continue
    [ "$ppid" = "$app" ] || continue
    grep -q "$root/usr/lib/pelmora/web-process-extensions/libpelmora-web-process.so" "/proc/$pid/maps" 2>/dev/null && return 0
  done
  return 1
}
wait_for 60 extension_mapped || { cat "$work/window.log"; fail "no web process of the app loaded $root's extension"; }
display=$(sed -n 's/.*running on the virtual display \(:[0-9]*\).*/\1/p' "$work/window.log" | head -1)
[ -n "$display" ] || fail "pelmora did not say which virtual display it runs on"
# The toplevel's WM_CLASS is the app id twice (GDK's hidden leader window has it capitalised).
app_window() {
  local window
  for window in $(DISPLAY=$display xdotool search --classname "^$app_id\$" 2>/dev/null); do
    DISPLAY=$display xprop -id "$window" WM_CLASS 2>/dev/null | grep -qF "= \"$app_id\", \"$app_id\"" && echo "$window"
  done
  return 0
}
has_window() { [ -n "$(app_window)" ]; }
wait_for 30 has_window || fail "no window whose WM_CLASS is $app_id"
icon=$(DISPLAY=$display xprop -len 8 -id "$(app_window | head -1)" _NET_WM_ICON)
grep -qF "Icon (256 x 256)" <<< "$icon" || fail "the window has no 256 px icon from the SVG: $icon"
kill -TERM "$app"
wait "$app" 2>/dev/null || true
echo "packages: ok"

#!/usr/bin/env bash
# What `pelmora` says without a page: help, usage errors, the no-display hint.
#   command_test.sh PELMORA
set -euo pipefail
pelmora=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for arguments in "--help" "run --help" "create --help"; do
  out=$("$pelmora" $arguments) || fail "pelmora $arguments did not exit 0"
  echo "$out" | grep -q "^usage: pelmora run" || fail "pelmora $arguments printed no usage"
done
set +e
err=$("$pelmora" run --size 12 2>&1); status=$?
set -e
[ $status -eq 64 ] || fail "a bad --size gave status $status"
echo "$err" | grep -q -- "--size needs WIDTHxHEIGHT" || fail "a bad --size said: $err"
set +e
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$pelmora" run 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 69 ] || fail "no display gave status $status"
[ "$(echo "$err" | wc -l)" -eq 1 ] || fail "the no-display hint is not one line: $err"
echo "$err" | grep -q -- "add --headless" || fail "the no-display hint does not suggest --headless: $err"
out=$("$pelmora" --version) || fail "pelmora --version did not exit 0"
[ "$out" = "pelmora 4.0.1" ] || fail "pelmora --version printed: $out"
set +e
err=$("$pelmora" dev --url http://192.168.1.5:5173/ app 2>&1); status=$?
set -e
[ $status -eq 64 ] || fail "a dev server elsewhere gave status $status"
echo "$err" | grep -q -- "--url must name this machine (127.0.0.1, \[::1\] or localhost), not 192.168.1.5" ||
  fail "a dev server elsewhere said: $err"
echo "command: ok"

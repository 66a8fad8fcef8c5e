#!/bin/sh
# downloader2's options answered before the toolkit: run with no display and a throwaway home, so
# a started toolkit or a login would show as an error or as files in that home.
set -u
prog="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" "$prog" "$@" >"$home/out" 2>"$home/err" </dev/null
}
fail() { echo "FAILED: $*"; echo "stdout:"; cat "$home/out"; echo "stderr:"; cat "$home/err"; exit 1; }
for opt in --help -h; do
  run "$opt"; rc=$?
  [ $rc -eq 0 ] || fail "$opt exited $rc"
  grep -q '^Usage: downloader2 LINK' "$home/out" || fail "$opt printed no usage"
  [ ! -s "$home/err" ] || fail "$opt wrote to standard error"
done
for opt in --version -V; do
  run "$opt"; rc=$?
  [ $rc -eq 0 ] || fail "$opt exited $rc"
  grep -Eq '^downloader2 [0-9]+\.[0-9]+\.[0-9]+$' "$home/out" || fail "$opt printed no version"
done
run --frobnicate; rc=$?
[ $rc -eq 2 ] || fail "--frobnicate exited $rc"
grep -q 'unknown option --frobnicate' "$home/err" || fail "--frobnicate not named"
[ ! -e "$home/data/Downloader/quillmap.log" ] || fail "an option opened the log"

#!/usr/bin/env bash
# The Standalone app under a virtual X server: it must start, show its window and draw something.
# A screenshot of the screen is cut to the window and must not be one flat colour.
#
#   standalone_test.sh QUORVEX_STANDALONE [SCREENSHOT.png]
#
# Run under xvfb-run (the ctest entry does); the app is stopped on the way out, whatever happens.
set -euo pipefail

app=$(realpath "$1")
keepShot=${2:-}
[ -n "${DISPLAY:-}" ] || { echo "FAIL no X display: run under xvfb-run"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-standalone.XXXXXX")
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"   # settings and presets go here
mkdir -p "$HOME"

appPid=
cleanup() {
    local status=$?
    if [ -n "$appPid" ]; then
        kill "$appPid" 2>/dev/null || true
        wait "$appPid" 2>/dev/null || true
    fi
    [ $status -ne 0 ] && [ -s "$work/app.log" ] && { echo "--- app.log"; tail -20 "$work/app.log"; }
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL $*" >&2; exit 1; }
alive() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }

"$app" >"$work/app.log" 2>&1 &
appPid=$!

# The top-level window named Quorvex, as "WIDTHxHEIGHT+X+Y" on the screen.
windowGeometry() {
    xwininfo -root -children 2>/dev/null \
        | awk '/"Quorvex"/ { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { print $i; exit } }'
}

geometry=
windowSeconds=${QUORVEX_WINDOW_SECONDS:-20}   # more under Wine (Tests/windows)
deadline=$((SECONDS + windowSeconds))
while [ -z "$geometry" ]; do
    alive "$appPid" || fail "the app exited before showing its window"
    [ $SECONDS -lt $deadline ] || fail "no window named Quorvex within $windowSeconds s"
    sleep 0.2
    geometry=$(windowGeometry)
done

# The window is created small and then sized to the editor: let it settle and paint. (Under Wine
# it may be mapped again meanwhile: wait for it to be shown, within the same deadline.)
sleep 2
viewable() {
    windowId=$(xwininfo -root -children | awk '/"Quorvex"/ { print $1; exit }')
    [ -n "$windowId" ] && xwininfo -id "$windowId" | grep -q 'Map State: IsViewable'
}
until viewable; do
    alive "$appPid" || fail "the app exited after showing its window"
    [ $SECONDS -lt $deadline ] || fail "the window is not shown"
    sleep 0.2
done
alive "$appPid" || fail "the app exited after showing its window"
geometry=$(windowGeometry)
width=${geometry%%x*}
[ "$width" -ge 200 ] || fail "the window is only $geometry"
echo "ok   the app shows its window ($geometry)"

import -window root "$work/screen.png"
convert "$work/screen.png" -crop "$geometry" +repage "$work/window.png"
[ -z "$keepShot" ] || cp "$work/window.png" "$keepShot"

read -r colours spread < <(convert "$work/window.png" -format '%k %[fx:standard_deviation]\n' info:)
echo "window picture: $colours colours, standard deviation $spread"
[ "$colours" -ge 16 ] || fail "the window is (nearly) one flat colour: $colours colours"
awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' || fail "the window has no contrast (standard deviation $spread)"
echo "ok   the window is drawn, not blank"

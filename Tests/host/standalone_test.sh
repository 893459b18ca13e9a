#!/usr/bin/env bash
# The Standalone app under a virtual X server: it must start, show its window and draw something.
# A screenshot of the screen is cut to the window and must not be one flat colour. A dummy JACK
# server of its own runs beside it, and the app, told to use JACK, must appear there as a client.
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
export JACK_DEFAULT_SERVER="quorvex-standalone-$$" JACK_NO_AUDIO_RESERVATION=1

appPid= jackdPid=
cleanup() {
    local status=$?
    for pid in $appPid $jackdPid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ $status -ne 0 ] && [ -s "$work/app.log" ] && { echo "--- app.log"; tail -20 "$work/app.log"; }
    [ $status -ne 0 ] && [ -s "$work/jackd.log" ] && { echo "--- jackd.log"; tail -20 "$work/jackd.log"; }
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL $*" >&2; exit 1; }
alive() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }

# Waits up to N seconds for a command to succeed.
waitFor() {
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jackdPid=$!
waitFor 10 jack_lsp || fail "the dummy JACK server did not start"

# The app's audio settings (the framework's Standalone keeps them in ~/.config/NAME.settings) ask
# for JACK and the dummy server's ports; an app built without JACK cannot follow them.
mkdir -p "$HOME/.config"
cat >"$HOME/.config/Quorvex.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
SETTINGS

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
[ -z "$keepShot" ] || { mkdir -p "$(dirname "$keepShot")" && cp "$work/window.png" "$keepShot"; }

read -r colours spread < <(convert "$work/window.png" -format '%k %[fx:standard_deviation]\n' info:)
echo "window picture: $colours colours, standard deviation $spread"
[ "$colours" -ge 16 ] || fail "the window is (nearly) one flat colour: $colours colours"
awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' || fail "the window has no contrast (standard deviation $spread)"
echo "ok   the window is drawn, not blank"

# JACK is offered and works: the app is a client of the server with its two outputs.
appOnJack() { jack_lsp | grep -qx 'Quorvex:out_2'; }
waitFor 10 appOnJack || fail "the app did not appear as a JACK client (ports: $(jack_lsp | tr '\n' ' '))"
echo "ok   the app plays through JACK"

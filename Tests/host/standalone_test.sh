#!/usr/bin/env bash
# The Standalone app under a virtual X server: it must start, show its window and draw something.
# A screenshot of the screen is cut to the window and must not be one flat colour; a click on a
# switch must then change the picture (the window goes on repainting after its first frame). A dummy JACK
# server of its own runs beside it, and the app, told to use JACK, must appear there as a client.
#
#   standalone_test.sh QUORVEX_STANDALONE [SCREENSHOT.png]
#
# Run under xvfb-run (the ctest entry does); the app is stopped on the way out, whatever happens.
set -euo pipefail

app=$(realpath "$1")
keepShot=${2:-}
[ -n "${DISPLAY:-}" ] || { echo "FAIL no X display: run under xvfb-run"; exit 1; }

. "$(dirname "$0")/test_support.sh" standalone   # $work, a private HOME, the clean-up on exit
export JACK_DEFAULT_SERVER="quorvex-standalone-$$" JACK_NO_AUDIO_RESERVATION=1

# JACK: a Linux app is started against a dummy server of its own (QUORVEX_STANDALONE_JACK=0 leaves
# it out, as under Wine, which has no JACK).
jack=${QUORVEX_STANDALONE_JACK:-1}
if [ "$jack" = 1 ]; then
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    stopOnExit $!
    jackUp() { jack_lsp 2>/dev/null; }
    waitFor $hangSeconds jackUp || fail "the dummy JACK server did not start"
fi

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
stopOnExit $appPid

# The top-level window titled with the name and version (QUORVEX_WINDOW_TITLE, "Quorvex 1.4.0"; the
# ctest entry passes it), as "WIDTHxHEIGHT+X+Y" on the screen.
title="\"${QUORVEX_WINDOW_TITLE:-Quorvex}\""
windowGeometry() {
    xwininfo -root -children 2>/dev/null \
        | awk -v title="$title" 'index($0, title) { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { print $i; exit } }'
}

windowId() { xwininfo -root -children 2>/dev/null | awk -v title="$title" 'index($0, title) { print $1; exit }'; }

# The window is created small and then sized to the editor, and painted some time later: poll for
# each stage, and fail only if the app dies or nothing happens before the hang deadline.
windowSeconds=${QUORVEX_WINDOW_SECONDS:-$hangSeconds}   # a caller may allow more
geometry=
shown() {
    alive "$appPid" || fail "the app exited before showing its window"
    geometry=$(windowGeometry)
    [ -n "$geometry" ] && [ "${geometry%%x*}" -ge 200 ] \
        && xwininfo -id "$(windowId)" 2>/dev/null | grep -q 'Map State: IsViewable'
}
waitFor $windowSeconds shown || fail "no shown window titled $title, 200 pixels wide or more, within $windowSeconds s (last: '$geometry')"
echo "ok   the app shows its window titled $title ($geometry)"

colours=0 spread=0
drawn() {
    alive "$appPid" || fail "the app exited after showing its window"
    geometry=$(windowGeometry)
    import -window root "$work/screen.png" 2>/dev/null || return 1
    convert "$work/screen.png" -crop "$geometry" +repage "$work/window.png" || return 1
    read -r colours spread < <(convert "$work/window.png" -format '%k %[fx:standard_deviation]\n' info:)
    [ "$colours" -ge 16 ] && awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'
}
waitFor $windowSeconds drawn \
    || fail "the window is still (nearly) one flat colour after $windowSeconds s: $colours colours, standard deviation $spread"
[ -z "$keepShot" ] || { mkdir -p "$(dirname "$keepShot")" && cp "$work/window.png" "$keepShot"; }
echo "window picture: $colours colours, standard deviation $spread"
echo "ok   the window is drawn, not blank"

# The window keeps drawing: a click on the Overdrive switch (its lever flips and its lamp lights)
# must show in the window. The editor fills the bottom of the window at its 2.4 aspect ratio (the
# app's title bar is above it); the switch's rectangle is DesignLayout's ovdSwitch, 3840 design
# pixels across the editor. The pictures are compared in that rectangle only.
read -r winWidth winHeight < <(echo "$geometry" | awk -F'[x+]' '{ print $1, $2 }')
editorTop=$(( winHeight - winWidth * 10 / 24 ))
switchBox=$(awk -v w="$winWidth" -v top="$editorTop" \
    'BEGIN { s = w / 3840; printf "%dx%d+%d+%d", 172 * s, 303 * s, 1323 * s, top + 445 * s }')
read -r clickX clickY < <(awk -v w="$winWidth" -v top="$editorTop" -v g="$geometry" \
    'BEGIN { split(g, p, /[x+]/); s = w / 3840; printf "%d %d\n", p[3] + 1409 * s, p[4] + top + 596 * s }')
convert "$work/window.png" -crop "$switchBox" +repage "$work/switch-before.png"
xdotool mousemove "$clickX" "$clickY" click 1
difference=0
changed() {
    alive "$appPid" || fail "the app exited after the click"
    import -window root "$work/screen.png" 2>/dev/null || return 1
    convert "$work/screen.png" -crop "$geometry" +repage -crop "$switchBox" +repage "$work/switch-after.png" || return 1
    difference=$(compare -metric AE -fuzz 10% "$work/switch-before.png" "$work/switch-after.png" null: 2>&1 || true)
    [ "${difference%% *}" -gt 50 ] 2>/dev/null
}
waitFor $windowSeconds changed \
    || fail "the window did not change within $windowSeconds s after a click on the Overdrive switch at $clickX,$clickY ($difference pixels differ in $switchBox)"
[ -z "$keepShot" ] || cp "$work/switch-after.png" "${keepShot%.png}-after-click.png"
echo "ok   a click on the Overdrive switch shows in the window ($difference pixels of $switchBox changed)"

# JACK is offered and works: the app is a client of the server with its two outputs.
if [ "$jack" = 1 ]; then
    appOnJack() { jack_lsp | grep -qx 'Quorvex:out_2'; }
    waitFor $hangSeconds appOnJack || fail "the app did not appear as a JACK client (ports: $(jack_lsp | tr '\n' ' '))"
    echo "ok   the app plays through JACK"
fi

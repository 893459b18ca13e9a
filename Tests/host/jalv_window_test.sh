#!/usr/bin/env bash
# The plug-in's own window in jalv.gtk3 must reach jalv's control ports: started with Overdrive on,
# a click on the window's Overdrive switch and one on its Ultra switch must show in the ports that
# File > Save stores (Overdrive 0, Ultra 1); jalv started again from that save must read the same
# ports and play that sound (the level quorvex-render gives with those settings).
#
#   jalv_window_test.sh BUNDLE.lv2 QUORVEX_RENDER      (on an X display: under xvfb-run)
#
# The clicks are real pointer events (xdotool) at the switches' places in the window, found from
# the window's size and the design layout (Source/ui/DesignLayout.h). Every process it starts is
# stopped on the way out, whatever happens.
set -euo pipefail

bundle=$(realpath "$1")
renderer=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
uri=https://kestrovane.audio/plugins/quorvex
sampleRate=44100
period=512

# Design space and the centres of the two switches in it (Source/ui/DesignLayout.h).
designWidth=3840 designHeight=1600
ovdX=$((1323 + 172 / 2)) ovdY=$((445 + 303 / 2))
ultraX=$((3156 + 99 / 2)) ultraY=$((1387 + 101 / 2))

. "$here/test_support.sh" jalv-window   # $work, a private HOME, the clean-up on exit
export JACK_DEFAULT_SERVER="quorvex-jalv-window-$$"
export JACK_NO_AUDIO_RESERVATION=1
client="quorvex$$"

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r $sampleRate -p $period >"$work/jackd.log" 2>&1 &
stopOnExit $!
serverUp() { jack_lsp 2>/dev/null; }
waitFor $hangSeconds serverUp || fail "the dummy JACK server did not start"

# jalv.gtk3 with the plug-in's own window; it prints every control port's value when it starts.
startJalv() {
    local log=$1; shift
    LV2_PATH="$(dirname "$bundle")" stdbuf -oL jalv.gtk3 --print-controls -x --jack-name "$client" "$@" "$uri" \
        </dev/null >"$log" 2>&1 &
    jalvPid=$!
    stopOnExit $jalvPid
    portsUp() { alive "$jalvPid" || fail "jalv.gtk3 exited: $(tail -3 "$log")"; jack_lsp | grep -qx "$client:audio_out_2"; }
    waitFor $hangSeconds portsUp || fail "jalv.gtk3 did not bring up the plug-in's ports"
}

stopJalv() {
    kill "$jalvPid" 2>/dev/null || true
    wait "$jalvPid" 2>/dev/null || true
    gone() { ! jack_lsp | grep -q "^$client:"; }
    waitFor $hangSeconds gone || fail "jalv.gtk3 did not leave the JACK server"
}

# The plug-in's window: an unnamed X window in the window's proportions (2.4 : 1).
pluginWindow() {
    xwininfo -root -tree | awk -v dw=$designWidth -v dh=$designHeight '
        /\(has no name\)/ && match($0, /[0-9]+x[0-9]+\+/) {
            split(substr($0, RSTART, RLENGTH - 1), size, "x")
            if (size[2] > 100 && (size[1] * dh - size[2] * dw) ^ 2 <= (2 * dw) ^ 2) print $1, size[1]
        }' | tail -1
}

clickAtDesign() {   # WINDOW WIDTH X Y: a click at design coordinates X, Y
    local x=$(($3 * $2 / designWidth)) y=$(($4 * $2 / designWidth))
    xdotool mousemove --window "$1" "$x" "$y"
    sleep 0.3
    xdotool click 1
    sleep 0.3
}

portValue() {   # STATE.TTL SYMBOL: the port value jalv saved
    awk -v symbol="\"$2\"" '$1 == "lv2:symbol" && $2 == symbol { getline; print $2; exit }' "$1"
}

printedValue() {   # LOG SYMBOL: the value jalv printed last for a control
    grep -o "^$2 = [-0-9.]*" "$1" | tail -1 | cut -d' ' -f3
}

expectNumber() {   # WHAT GOT WANT
    awk -v got="$2" -v want="$3" 'BEGIN { exit !(got != "" && (got - want) ^ 2 < 1e-10) }' \
        || fail "$1 is '$2', expected $3"
    echo "ok   $1 is $2"
}

#---------------------------------------------------------------------------------------------------
startJalv "$work/jalv-first.log" -c OVDButton=1
windowUp() { alive "$jalvPid" && [ -n "$(pluginWindow)" ]; }
waitFor $hangSeconds windowUp || fail "the plug-in's window did not open in jalv.gtk3"
read -r window width < <(pluginWindow)
echo "ok   the plug-in's window is open in jalv.gtk3 (${width} px wide)"

clickAtDesign "$window" "$width" $ovdX $ovdY
clickAtDesign "$window" "$width" $ultraX $ultraY
sleep 1   # the window writes the ports on its next look, at most 30 ms later

# File > Save into a new folder: the menu's first item, under the menu bar's first title. There is
# no window manager to give the dialog focus: the test does.
saved="$work/saved"
top=$(xdotool search --name '^Quorvex$' | head -1)
[ -n "$top" ] || fail "jalv.gtk3's main window not found"
xdotool mousemove --window "$top" 18 12
sleep 0.3
xdotool click 1
sleep 1
xdotool mousemove --window "$top" 45 37
sleep 0.3
xdotool click 1
dialogUp() { xdotool search --name '^Save State$'; }
waitFor $hangSeconds dialogUp || fail "jalv.gtk3's save dialog did not open"
dialog=$(xdotool search --name '^Save State$' | head -1)
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 "$saved"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$dialog")"   # X Y WIDTH HEIGHT: Save is at the bottom right
xdotool mousemove $((X + WIDTH - 60)) $((Y + HEIGHT - 22))
sleep 0.3
xdotool click 1
savedState() { [ -s "$saved/state.ttl" ]; }
waitFor $hangSeconds savedState || fail "jalv.gtk3 saved no state"
sleep 0.5   # written in one go, but give the writer its time

expectNumber "the saved Overdrive port" "$(portValue "$saved/state.ttl" OVDButton)" 0
expectNumber "the saved Ultra port" "$(portValue "$saved/state.ttl" ultraButton)" 1
stopJalv

#---------------------------------------------------------------------------------------------------
startJalv "$work/jalv-reopened.log" -l "$saved"
listed() { [ -n "$(printedValue "$work/jalv-reopened.log" PhaseButton)" ]; }
waitFor $hangSeconds listed || fail "jalv.gtk3 did not list its controls"
expectNumber "Overdrive, reopened" "$(printedValue "$work/jalv-reopened.log" OVDButton)" 0
expectNumber "Ultra, reopened" "$(printedValue "$work/jalv-reopened.log" ultraButton)" 1

/usr/bin/python3 "$here/levels.py" signal "$work/tone.wav" --seconds 2 --rate $sampleRate
"$renderer" "$work/tone.wav" "$work/rendered.wav" --block $period --set OVDButton=0 --set ultraButton=1 \
    >"$work/render.log" 2>&1 || fail "quorvex-render could not render the reference"

jack-record -p "$client:audio_out_%d" -n 2 -t 3 "$work/recorded.wav" >"$work/record.log" 2>&1 &
recordPid=$!
stopOnExit $recordPid
recorderConnected() { jack_lsp -c "$client:audio_out_2" | grep -q jack-record; }
waitFor $hangSeconds recorderConnected || fail "jack-record did not connect to the plug-in"
JACK_PLAY_CONNECT_TO="$client:audio_in_%d" jack-play -u -n "$client-play" "$work/tone.wav" >"$work/play.log" 2>&1 \
    || fail "jack-play could not play the tone"
wait "$recordPid" || fail "jack-record failed"

/usr/bin/python3 "$here/levels.py" compare "$work/recorded.wav" "$work/rendered.wav" --tolerance-db 1.0
echo "ok   reopened, it plays Overdrive off and Ultra on, as the window left it"

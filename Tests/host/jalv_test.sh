#!/usr/bin/env bash
# The built LV2 bundle in jalv, Debian's reference LV2 host, behind a dummy JACK server of its own.
# jalv sets a few parameters by name (the table below) and must read every one back as set;
# jack-play feeds it a steady tone, jack-record takes what comes out; the recording must carry the
# level that quorvex-render gives for the same tone with the same settings.
#
#   jalv_test.sh BUNDLE.lv2 QUORVEX_RENDER
#
# Every process it starts is stopped on the way out, whatever happens. The JACK server has a name
# of its own, so several runs can share a machine.
set -euo pipefail

bundle=$(realpath "$1")
renderer=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
uri=https://kestrovane.audio/plugins/quorvex
sampleRate=44100
period=512

. "$here/test_support.sh" jalv   # $work, a private HOME, the clean-up on exit
export JACK_DEFAULT_SERVER="quorvex-jalv-$$"
export JACK_NO_AUDIO_RESERVATION=1
client="quorvex$$"

# Parameters set by name, each away from its default, together well audible in the level.
settings=(intrimKnob=3.4 outtrimKnob=-6 hpKnob=65 OVDButton=1 PhaseButton=1)
jalvSets=() renderSets=()
for setting in "${settings[@]}"; do jalvSets+=(-c "$setting"); renderSets+=(--set "$setting"); done

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r $sampleRate -p $period >"$work/jackd.log" 2>&1 &
stopOnExit $!
serverUp() { jack_lsp 2>/dev/null; }
waitFor $hangSeconds serverUp || fail "the dummy JACK server did not start"

# jalv reads commands from standard input and quits at its end: keep it open, empty.
mkfifo "$work/jalv.in"
exec 3<>"$work/jalv.in"
# Line-buffered, so that what it prints reaches the log at once.
LV2_PATH="$(dirname "$bundle")" stdbuf -oL jalv -x -n "$client" "${jalvSets[@]}" "$uri" <&3 >"$work/jalv.log" 2>&1 &
jalvPid=$!
stopOnExit $jalvPid
portsUp() { alive "$jalvPid" || fail "jalv exited before the plug-in ran"; jack_lsp | grep -qx "$client:audio_out_2"; }
waitFor $hangSeconds portsUp || fail "jalv did not bring up the plug-in's ports"
echo "ok   jalv runs $uri from $(dirname "$bundle")"

/usr/bin/python3 "$here/levels.py" signal "$work/tone.wav" --seconds 2 --rate $sampleRate
"$renderer" "$work/tone.wav" "$work/rendered.wav" --block $period "${renderSets[@]}" >"$work/render.log" 2>&1 \
    || fail "quorvex-render could not render the reference"

jack-record -p "$client:audio_out_%d" -n 2 -t 3 "$work/recorded.wav" >"$work/record.log" 2>&1 &
recordPid=$!
stopOnExit $recordPid
recorderConnected() { jack_lsp -c "$client:audio_out_2" | grep -q jack-record; }
waitFor $hangSeconds recorderConnected || fail "jack-record did not connect to the plug-in"

JACK_PLAY_CONNECT_TO="$client:audio_in_%d" jack-play -u -n "$client-play" "$work/tone.wav" >"$work/play.log" 2>&1 \
    || fail "jack-play could not play the tone"
wait "$recordPid" || fail "jack-record failed"

alive "$jalvPid" || fail "jalv died while playing"
echo "ok   jalv passed 2 s of audio without dying"

# What jalv reads back: its "controls" command lists every control port with its value.
echo controls >&3
listed() { [ "$(grep -c "AGButton = " "$work/jalv.log")" -ge 1 ]; }
waitFor $hangSeconds listed || fail "jalv did not list its controls"
for setting in "${settings[@]}"; do
    symbol=${setting%%=*} want=${setting#*=}
    got=$(grep -o "$symbol = [-0-9.]*" "$work/jalv.log" | tail -1 | cut -d' ' -f3)
    awk -v got="$got" -v want="$want" 'BEGIN { exit !(got != "" && (got - want) ^ 2 < 1e-10) }' \
        || fail "jalv reads $symbol as '$got', set $want"
    echo "ok   jalv reads $symbol back as set ($got)"
done

/usr/bin/python3 "$here/levels.py" compare "$work/recorded.wav" "$work/rendered.wav" --tolerance-db 1.0

#!/usr/bin/env bash
# The built bundles in Ardour (Debian's ardour package), through its headless Lua session:
#
#   ardour_test.sh lv2 BUNDLE.lv2            values, switches, automation, reopening (ardour_test.lua)
#   ardour_test.sh vst3-preset BUNDLE.vst3   a user preset saved and recalled
#
# Run under in_temp_home.sh: Ardour keeps its settings, plug-in cache and presets under HOME and
# the XDG folders, all pointed into the temporary HOME here. A hang ends at the time limit.
#
# Recalling a VST3 preset hangs in Ardour 7.3 (README, known issues): Ardour's preset recall holds
# its plug-in lock while it hands the state to the plug-in, and JUCE 7.0.5's VST3 wrapper always
# answers that with restartComponent, which waits for the same lock. With that Ardour the recall
# check reports itself skipped (exit 77) when it hangs; with any other it must pass.
set -uo pipefail

mode=$1
bundle=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
limitSeconds=60

export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
work=$(mktemp -d "$HOME/ardour.XXXXXX")

case $mode in
    lv2)
        export LV2_PATH
        LV2_PATH=$(dirname "$bundle")
        ;;
    vst3-preset)
        # Ardour finds VST3 bundles in ~/.vst3 and lists only what its scanner has indexed.
        mkdir -p "$HOME/.vst3"
        ln -s "$bundle" "$HOME/.vst3/"
        LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/$(basename "$bundle")" \
            || { echo "FAIL Ardour's VST3 scanner could not index the bundle"; exit 1; }
        ;;
    *)
        echo "usage: ardour_test.sh (lv2 BUNDLE.lv2 | vst3-preset BUNDLE.vst3)" >&2
        exit 2
        ;;
esac

timeout --kill-after=10 $limitSeconds stdbuf -oL ardour7-lua "$here/ardour_test.lua" "$mode" "$work/session" 2>&1 \
    | grep -v "^Butler drops pool trash$"
status=${PIPESTATUS[0]}

if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    version=$(ardour7-lua -V 2>/dev/null | head -1)
    if [ "$mode" = vst3-preset ] && [[ $version == *" 7.3."* ]]; then
        echo "SKIP the recall did not return within $limitSeconds s: the known hang of Ardour 7.3 with JUCE 7.0.5"
        echo "     VST3 plug-ins (README, known issues); $version"
        exit 77
    fi
    echo "FAIL Ardour did not return within $limitSeconds s ($version)"
    exit 1
fi
exit "$status"

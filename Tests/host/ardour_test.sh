#!/usr/bin/env bash
# The built bundles in Ardour (Debian's ardour package), through its headless Lua session:
#
#   ardour_test.sh [--time-limit SECONDS] lv2 BUNDLE.lv2            values, switches, automation,
#                                                                   reopening (ardour_test.lua)
#   ardour_test.sh [--time-limit SECONDS] vst3-preset BUNDLE.vst3   a user preset saved and recalled
#
# Run under in_temp_home.sh: Ardour keeps its settings, plug-in cache and presets under HOME and
# the XDG folders, all pointed into the temporary HOME here. A hang fails at the time limit (60 s).
#
# One hang is Ardour's, not the plug-in's: recalling a VST3 preset deadlocks in Ardour 7.3 (fixed
# in 7.4; README, known issues). Ardour's preset recall (VST3PI::load_state) holds its plug-in
# lock while it hands the state to the plug-in's controller, and JUCE 7.0.5's VST3 wrapper always
# answers setComponentState with restartComponent, which waits for the same lock. The recall
# check reports itself skipped (exit 77) only when all of these hold: Ardour is 7.x before 7.4;
# the Lua script printed RECALL-START, right before its one load_preset call, and not RECALL-END,
# right after it; and gdb finds the script's thread waiting in Ardour's restartComponent, called
# from the plug-in's setComponentState inside VST3PI::load_state inside load_preset, with
# nothing but system library frames (the lock's wait) above it. Any other hang fails, and so does
# any hang with any other Ardour.
set -uo pipefail

limitSeconds=60
if [ "${1:-}" = --time-limit ]; then
    limitSeconds=$2
    shift 2
fi
mode=${1:-}
bundle=$(realpath "${2:-.}")
here=$(cd "$(dirname "$0")" && pwd)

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
        echo "usage: ardour_test.sh [--time-limit SECONDS] (lv2 BUNDLE.lv2 | vst3-preset BUNDLE.vst3)" >&2
        exit 2
        ;;
esac

# Ardour runs in the background so that, should it hang, its stacks can be read before it is
# stopped. The wait polls once a second: the limit only ever ends a hang.
log=$work/ardour.log
stdbuf -oL ardour7-lua "$here/ardour_test.lua" "$mode" "$work/session" >"$log" 2>&1 &
pid=$!
deadline=$((SECONDS + limitSeconds))
while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 1
done

if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    grep -v "^Butler drops pool trash$" "$log"
    exit "$status"
fi

# Hung: the stacks of every thread, then the process is stopped.
stacks=$work/stacks.txt
gdb -p "$pid" -batch -ex "thread apply all bt" >"$stacks" 2>&1
{ kill -KILL "$pid"; wait "$pid"; } 2>/dev/null
grep -v "^Butler drops pool trash$" "$log"

version=$(ardour7-lua -V 2>/dev/null | head -1)

# Ardour 7 before 7.4.
beforeFix() {
    [[ $version =~ version\ ([0-9]+)\.([0-9]+) ]] && [ "${BASH_REMATCH[1]}" = 7 ] && [ "${BASH_REMATCH[2]}" -lt 4 ]
}

# The frames of the thread that runs load_preset, from the innermost, one function a line.
recallThreadFrames() {
    awk '
        /^Thread / { if (found) exit; n = 0; delete frames; next }
        /^#[0-9]+ / {
            line = $0
            sub(/^#[0-9]+ +(0x[0-9a-f]+ in +)?/, "", line)
            frames[n++] = line
            if (line ~ /ARDOUR::VST3Plugin::load_preset/) found = 1
        }
        END { if (found) for (i = 0; i < n; ++i) print frames[i] }
    ' "$stacks"
}

# The known deadlock: below the lock's wait (system library frames only), restartComponent called
# from setComponentState, called from VST3PI::load_state, called from VST3Plugin::load_preset.
inRecallDeadlock() {
    local frames expected=("VST3PI::restartComponent" "::setComponentState" "VST3PI::load_state" "ARDOUR::VST3Plugin::load_preset")
    mapfile -t frames < <(recallThreadFrames)
    local i=0
    while [ $i -lt ${#frames[@]} ] && [[ ${frames[$i]} =~ ^(syscall|__|pthread_|futex|g_mutex|g_rec_mutex|\ *\(\))|\ at\ (\.\./sysdeps/|\./nptl/|/lib/x86_64-linux-gnu/|/usr/lib/x86_64-linux-gnu/) ]]; do
        i=$((i + 1))
    done
    local e
    for e in "${expected[@]}"; do
        [ $i -lt ${#frames[@]} ] && [[ ${frames[$i]} == *"$e"* ]] || return 1
        i=$((i + 1))
    done
}

if [ "$mode" = vst3-preset ] && beforeFix && grep -qx "RECALL-START" "$log" && ! grep -qx "RECALL-END" "$log" \
   && inRecallDeadlock; then
    echo "SKIP the preset recall deadlocked in Ardour's restartComponent within its own load_state: the"
    echo "     known hang of Ardour before 7.4 with JUCE 7.0.5 VST3 plug-ins (README, known issues); $version"
    exit 77
fi

echo "FAIL Ardour did not return within $limitSeconds s ($version)"
if [ "$mode" = vst3-preset ]; then
    grep -qx "RECALL-START" "$log" || echo "     before the preset recall started"
    grep -qx "RECALL-END" "$log" && echo "     after the preset recall returned"
fi
if [ -s "$stacks" ] && recallThreadFrames | grep -q .; then
    echo "     the recalling thread's stack:"
    recallThreadFrames | sed 's/^/       /'
else
    echo "     the main thread's stack (or why gdb could not read it):"
    awk '/^Thread 1 /, 0' "$stacks" | sed 's/^/       /' | head -20
    grep -i "ptrace\|not permitted\|No such file\|command not found" "$stacks" | head -3 | sed 's/^/       /'
fi
exit 1

#!/usr/bin/env bash
# ardour_test.sh's verdict on a hang, against stand-ins: a fake ardour7-lua that prints the Lua
# script's markers up to a chosen point and then hangs, and a fake gdb that shows a chosen stack
# (the real deadlock's frames as Ardour 7.3 shows them, or a hang of the plug-in's own). Only
# Ardour 7.3's recall deadlock may be reported as skipped; every other hang must fail.
#
#   ardour_test_selftest.sh BUNDLE.vst3        (under in_temp_home.sh; the bundle is only scanned)
set -uo pipefail

bundle=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
base=$(mktemp -d "$HOME/selftest.XXXXXX")

# The recalling thread of the real hang (Ardour 7.3.0, JUCE 7.0.5's VST3 wrapper).
deadlockStack='Thread 2 (Thread 0x7f04603946c0 (LWP 12184) "Trigger Worker"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007f0466a1c2d5 in ARDOUR::Trigger::worker_thread () at /usr/lib/ardour7/libardour.so.3
Thread 1 (Thread 0x7f04603b9bc0 (LWP 12177) "luasession"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007f0465ce199c in  () at /lib/x86_64-linux-gnu/libglib-2.0.so.0
#2  0x00007f0466a36a86 in Steinberg::VST3PI::restartComponent(int) () at /usr/lib/ardour7/libardour.so.3
#3  0x00007f0415cef149 in non-virtual thunk to juce::JuceVST3EditController::setComponentState(Steinberg::IBStream*) () at /tmp/h/.vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so
#4  0x00007f0466a4442c in Steinberg::VST3PI::load_state(Steinberg::RAMStream&) () at /usr/lib/ardour7/libardour.so.3
#5  0x00007f0466a45be0 in ARDOUR::VST3Plugin::load_preset(ARDOUR::Plugin::PresetRecord) () at /usr/lib/ardour7/libardour.so.3
#6  0x00007f04665a1712 in luabridge::CFunc::CallMemberPtr<bool (ARDOUR::Plugin::*)(ARDOUR::Plugin::PresetRecord), ARDOUR::Plugin, bool>::f(lua_State*) () at /usr/lib/ardour7/libardour.so.3
#7  0x00005578a4f77978 in lua_pcallk ()
#8  0x00005578a4f446fc in main ()'

# The plug-in hanging in its own code while the recall runs (its state restore waits on itself).
pluginInRecallStack='Thread 1 (Thread 0x7f04603b9bc0 (LWP 12177) "luasession"):
#0  futex_wait (private=0, expected=2, futex_word=0x55d0) at ../sysdeps/nptl/futex-internal.h:146
#1  __GI___lll_lock_wait (futex=0x55d0, private=0) at ./nptl/lowlevellock.c:49
#2  0x00007f0415d01234 in  () at /tmp/h/.vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so
#3  0x00007f0415cef149 in non-virtual thunk to juce::JuceVST3EditController::setComponentState(Steinberg::IBStream*) () at /tmp/h/.vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so
#4  0x00007f0466a4442c in Steinberg::VST3PI::load_state(Steinberg::RAMStream&) () at /usr/lib/ardour7/libardour.so.3
#5  0x00007f0466a45be0 in ARDOUR::VST3Plugin::load_preset(ARDOUR::Plugin::PresetRecord) () at /usr/lib/ardour7/libardour.so.3
#6  0x00005578a4f446fc in main ()'

# The plug-in hanging in prepareToPlay as the track activates it, before any recall.
prepareStack='Thread 1 (Thread 0x7f04603b9bc0 (LWP 12177) "luasession"):
#0  0x00007f04656a65d8 in __pthread_cond_wait_common () at ./nptl/pthread_cond_wait.c:503
#1  0x00007f0415d05678 in  () at /tmp/h/.vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so
#2  0x00007f0415cf0011 in juce::JuceVST3Component::setActive(unsigned char) () at /tmp/h/.vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so
#3  0x00007f0466a40000 in Steinberg::VST3PI::activate() () at /usr/lib/ardour7/libardour.so.3
#4  0x00007f0466a50000 in ARDOUR::Route::add_processor_by_index(std::shared_ptr<ARDOUR::Processor>, int, ARDOUR::Route::ProcessorStreams*, bool) () at /usr/lib/ardour7/libardour.so.3
#5  0x00005578a4f446fc in main ()'

# name | Ardour version | what the fake prints before it hangs ("" none, "start", "start end",
#        or "pass": no hang, the checks pass) | the stack gdb shows | expected exit status
cases=(
    "the known deadlock|7.3.0~ds0|start|deadlock|77"
    "a hang in prepareToPlay before the recall|7.3.0~ds0||prepare|1"
    "the plug-in hanging in its own code during the recall|7.3.0~ds0|start|pluginInRecall|1"
    "the deadlock's stack after the recall returned|7.3.0~ds0|start end|deadlock|1"
    "the deadlock with Ardour 7.4|7.4.0|start|deadlock|1"
    "the deadlock with Ardour 7.10|7.10.1|start|deadlock|1"
    "gdb unable to attach|7.3.0~ds0|start|ptrace|1"
    "no hang|7.3.0~ds0|pass|deadlock|0"
)

# Each case in a HOME and PATH of its own, all at once: every hang lasts the 10 s limit.
pids=()
for i in "${!cases[@]}"; do
    IFS='|' read -r name version prints stack expected <<<"${cases[$i]}"
    dir=$base/case$i
    mkdir -p "$dir/bin" "$dir/home"
    {
        echo '#!/bin/sh'
        echo "if [ \"\$1\" = -V ]; then echo 'ardour-lua version $version'; exit 0; fi"
        echo "echo 'ok   Ardour inserts the VST3 plug-in'"
        case $prints in
            pass) echo "echo 'ok   Output Adj recalled as -2.5'; echo 'All Ardour checks passed'; exit 0" ;;
            *start*) echo "echo RECALL-START" ;;
        esac
        [[ $prints == *end* ]] && echo "echo RECALL-END"
        echo 'exec sleep 120'
    } >"$dir/bin/ardour7-lua"
    case $stack in
        deadlock) printf '%s\n' "$deadlockStack" ;;
        pluginInRecall) printf '%s\n' "$pluginInRecallStack" ;;
        prepare) printf '%s\n' "$prepareStack" ;;
        ptrace) echo "ptrace: Operation not permitted." ;;
    esac >"$dir/stack.txt"
    printf '#!/bin/sh\ncat "%s"\n' "$dir/stack.txt" >"$dir/bin/gdb"
    chmod +x "$dir/bin/ardour7-lua" "$dir/bin/gdb"

    HOME=$dir/home PATH=$dir/bin:$PATH "$here/ardour_test.sh" --time-limit 10 vst3-preset "$bundle" >"$dir/out" 2>&1 &
    pids[$i]=$!
done

failures=0
[ -n "${SELFTEST_SHOW:-}" ] && true
for i in "${!cases[@]}"; do
    IFS='|' read -r name version prints stack expected <<<"${cases[$i]}"
    wait "${pids[$i]}"
    status=$?
    if [ "$status" = "$expected" ]; then
        echo "ok   $name: exit $status"
    else
        echo "FAIL $name: exit $status, expected $expected"
        sed 's/^/       /' "$base/case$i/out"
        failures=$((failures + 1))
    fi
done
[ $failures = 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "ardour_test.sh skips only the known recall deadlock"

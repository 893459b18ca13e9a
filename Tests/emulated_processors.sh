#!/usr/bin/env bash
# The network kernels' run-time choice on processors this machine is not, under QEMU's user-mode
# emulation of older x86-64 processors: each must pick the widest build it can run, the SSE4.2
# build must pass its model tests on a processor without AVX, and the whole chain rendered there
# must give the very bits it gives on a processor with nothing beyond SSE2 (the SSE4.2 build
# computes the baseline's bits, and everything else is built for the baseline).
#
#   emulated_processors.sh RTLSTM_TESTS RENDERER LEVELS_PY WORK_DIR
set -euo pipefail
rtlstmTests=$(realpath "$1") renderer=$(realpath "$2") levels=$(realpath "$3") work=$(realpath -m "$4")
qemu=$(command -v qemu-x86_64) \
  || { echo "FAIL qemu-x86_64 is missing (Debian package qemu-user; scripts/install-deps.sh installs it)"; exit 1; }
rm -rf "$work"; mkdir -p "$work"
export HOME=$work
failures=0
check() { if eval "$1"; then echo "ok   $2"; else echo "FAIL $2${3:+  [$3]}"; failures=$((failures + 1)); fi; }
# QEMU warns on stderr about host features its CPU models name but it does not emulate.
emulate() { local cpu=$1; shift; timeout 600 "$qemu" -cpu "$cpu" "$@"; }

# Core 2: SSE2 to SSSE3. Nehalem: up to SSE4.2 and POPCNT, no AVX. Haswell: AVX2 and FMA.
# (QEMU 7.2 does not emulate AVX-512; the native run covers it.)
declare -A expected=([core2duo]="baseline SSE2" [Nehalem]="SSE4.2" [Haswell-v4]="AVX2+FMA")
for cpu in core2duo Nehalem Haswell-v4; do
  status=0
  (cd "$work" && emulate "$cpu" "$rtlstmTests" --gtest_filter='RTLSTMDispatch.RunsTheWidestSupportedSetByDefault' \
     --gtest_output="xml:$work/$cpu.xml" >"$work/$cpu.log" 2>&1) || status=$?
  picked=$(grep -o 'name="widest" value="[^"]*"' "$work/$cpu.xml" 2>/dev/null | sed 's/.*value="\([^"]*\)"$/\1/' || true)
  check '[ "$status" -eq 0 ] && [ "$picked" = "${expected[$cpu]}" ]' \
        "$cpu picks ${expected[$cpu]} and runs it by default" "exit $status, picked: ${picked:-nothing}"
done

# The SSE4.2 build's model tests on Nehalem (the long stereo shortcut test runs natively only).
status=0
(cd "$work" && emulate Nehalem "$rtlstmTests" --gtest_filter='Builds/RTLSTMOnEachInstructionSet.*/sse42:-*StereoShortcuts*' \
   >"$work/sse42-tests.log" 2>&1) || status=$?
check '[ "$status" -eq 0 ] && grep -q "^\[  PASSED  \] [1-9]" "$work/sse42-tests.log" && ! grep -q "SKIPPED" "$work/sse42-tests.log"' \
      "the SSE4.2 build passes its model tests on Nehalem" "exit $status: $(grep -m3 'FAILED\|SKIPPED' "$work/sse42-tests.log" | tr '\n' ' ')"

# The whole chain, normal and Ultra Mode, on Nehalem against Core 2.
/usr/bin/python3 "$levels" signal "$work/tone.wav" --seconds 0.5 --rate 48000
for mode in normal ultra; do
  sets=(--set intrimKnob=12 --set driveKnob=0.6)
  [ "$mode" = ultra ] && sets+=(--set ultraButton=on --set OVDButton=on)
  for cpu in core2duo Nehalem; do
    emulate "$cpu" "$renderer" "$work/tone.wav" "$work/$mode-$cpu.wav" "${sets[@]}" >"$work/$mode-$cpu.log" 2>&1 \
      || echo "render on $cpu failed: $(tail -1 "$work/$mode-$cpu.log")"
  done
  check '[ -s "$work/$mode-core2duo.wav" ] && cmp -s "$work/$mode-core2duo.wav" "$work/$mode-Nehalem.wav"' \
        "$mode mode on Nehalem renders the bits it renders on Core 2"
  check '[ -s "$work/$mode-Nehalem.wav" ] && /usr/bin/python3 -c "import sys, numpy as np, scipy.io.wavfile as w; sys.exit(1 if np.abs(w.read(sys.argv[1])[1]).max() < 0.01 else 0)" "$work/$mode-Nehalem.wav"' \
        "and the render is not silent"
done

echo "$failures emulated processor check(s) failed"
[ "$failures" -eq 0 ]

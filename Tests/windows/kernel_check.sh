#!/usr/bin/env bash
# The network kernels of the Windows build under Wine against the Linux build on this machine:
# the dispatch must pick the same instruction set (AVX-512, AVX2+FMA, SSE4.2 or baseline SSE2), the
# Windows build must run every set up to it, the picked set must compute the very same bits as
# the Linux build's, and the narrower sets the same output within 1e-5 of its peak.
#
#   kernel_check.sh WINE_DIR QUORVEX_KERNEL_CHECK_EXE LINUX_BUILD_DIR MODEL.json WORK_DIR
set -euo pipefail
here=$(dirname "$(realpath "$0")")
wineDir=$1 checkExe=$(realpath "$2") linuxBuild=$(realpath "$3") model=$(realpath "$4") work=$(realpath -m "$5")
modelRun=$linuxBuild/Tools/quorvex_model_run
rtlstmTests=$linuxBuild/Tests/RTLSTMTests
for f in "$modelRun" "$rtlstmTests"; do
  [ -x "$f" ] || { echo "FAIL $f is missing: build the Linux Release build first (make build)"; exit 1; }
done
rm -rf "$work"; mkdir -p "$work"
trap '"$here/in_wine.sh" "$wineDir" stop' EXIT
winPath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
failures=0
check() { if eval "$1"; then echo "ok   $2"; else echo "FAIL $2${3:+  [$3]}"; failures=$((failures + 1)); fi; }

# Windows: the dispatch's choice and each supported set's output.
timeout 600 "$here/in_wine.sh" "$wineDir" wine "$checkExe" "$(winPath "$model")" "$(winPath "$work")" \
  | tr -d '\r' | tee "$work/windows.txt"
windowsWidest=$(sed -n 's/^widest: //p' "$work/windows.txt")
windowsDefault=$(sed -n 's/^runs by default: //p' "$work/windows.txt")

# Linux: the dispatch's choice (as the model tests record it) and the model run on the same input.
(cd "$work" && HOME="$work" "$rtlstmTests" --gtest_filter='RTLSTMDispatch.*' --gtest_output="xml:$work/linux.xml" >/dev/null)
linuxWidest=$(grep -o 'name="widest" value="[^"]*"\|widest="[^"]*"' "$work/linux.xml" | head -1 | sed 's/.*"\([^"]*\)"$/\1/')
HOME="$work" "$modelRun" "$model" "$work/in.f32" "$work/linux.f32" 512

echo "Linux picks: $linuxWidest; Windows under Wine picks: $windowsWidest"
check '[ -n "$linuxWidest" ] && [ "$windowsWidest" = "$linuxWidest" ]' \
      "the Windows build picks the Linux build's instruction set" "$windowsWidest vs $linuxWidest"
check '[ "$windowsDefault" = "$windowsWidest" ]' "and runs it by default" "$windowsDefault"

declare -A fileOf=([baseline SSE2]=baseline [SSE4.2]=sse42 [AVX2+FMA]=avx2fma [AVX-512]=avx512)
widestFile=${fileOf[$windowsWidest]:-none}
check '[ -f "$work/$widestFile.f32" ] && cmp -s "$work/$widestFile.f32" "$work/linux.f32"' \
      "$windowsWidest on Windows computes the same bits as on Linux"

# Every set up to the widest runs, and agrees with the widest one.
for set in baseline sse42 avx2fma avx512; do
  check 'grep -qx "$set: ran" "$work/windows.txt"' "$set runs on Windows"
  [ "$set" = "$widestFile" ] && break
  check '/usr/bin/python3 "$here/compare_f32.py" "$work/$set.f32" "$work/$widestFile.f32" 1e-5' \
        "$set agrees with $windowsWidest within 1e-5 of the peak" "$(/usr/bin/python3 "$here/compare_f32.py" "$work/$set.f32" "$work/$widestFile.f32" 1e-5 2>&1 || true)"
done

echo "$failures kernel check(s) failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Renders the demo clip through the four model settings and draws the sheet. Called by `make demo`
# after the Release build. It installs nothing: `make install-user` (or `sudo make install`) puts the
# plug-in where hosts look.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
artefacts=$build/Quorvex_artefacts/Release
out=$top/out/demo
clip=$top/Resources/demo/demo_di.wav

render=$(find "$build" -type f -name quorvex-render -perm -u+x | head -n 1)
[ -n "$render" ] || { echo "run_demo: quorvex-render not built in $build" >&2; exit 1; }

mkdir -p "$out"
cp "$clip" "$out/input.wav"
declare -a sheet_rows=()
for setting in "clean:off:off" "clean-impedance:off:on" "overdrive:on:off" "overdrive-impedance:on:on"; do
  IFS=: read -r name ovd z <<<"$setting"
  "$render" "$clip" "$out/$name.wav" --set OVDButton=$ovd --set ZButton=$z >"$out/$name.json"
  echo "rendered: $out/$name.wav  $(cat "$out/$name.json")"
  label="Overdrive $ovd, Impedance $z"
  sheet_rows+=("$label=$out/$name.wav")
done
/usr/bin/python3 "$top/Tools/demo/sheet.py" "$out/sheet.png" "$out/input.wav" "${sheet_rows[@]}"
echo "sheet:    $out/sheet.png"
echo "plug-in:  $artefacts/VST3/Quorvex.vst3 and $artefacts/LV2/Quorvex.lv2 (not installed;"
echo "          'make install-user' or 'sudo make install' puts them where hosts look)"

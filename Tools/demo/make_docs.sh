#!/usr/bin/env bash
# The README's pictures and sound examples, made from the Release build (`make docs`):
#   docs/sounds/*.ogg            the demo clip's first 5.3 s, dry and through the four model settings
#   docs/demo-sheet.png          waveform and spectrum of the whole clip and of each setting
#   docs/window-annotated.png    the real window with every control numbered (quorvex-window-picture)
# Renders go to a temporary folder; only the files above are written into docs/.
#
#   Tools/demo/make_docs.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
docs=$top/docs
clip=$top/Resources/demo/demo_di.wav
render=$build/Tools/render/quorvex-render
picture=$build/Tools/window_picture/quorvex-window-picture

for program in "$render" "$picture"; do
  [ -x "$program" ] || { echo "make_docs: $program is not built" >&2; exit 1; }
done
for tool in sox optipng xvfb-run; do
  command -v $tool >/dev/null || { echo "make_docs: $tool is missing (scripts/install-deps.sh --tools)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$docs/sounds"

# The riff and both strummed chords; Vorbis at quality 4 keeps each file near 40 kB. The renders are
# 32-bit float with the plug-in's own level: no normalising, so the settings' levels compare.
# No dither (-D), so the audio is the same on every run; only the Ogg stream serial numbers differ.
excerpt() { sox -V1 -D "$1" -C 4 "$2" trim 0 5.3 fade t 0.01 5.3 0.4; }

excerpt "$clip" "$docs/sounds/dry.ogg"
declare -a sheet_rows=()
for setting in "clean:off:off" "clean-impedance:off:on" "overdrive:on:off" "overdrive-impedance:on:on"; do
  IFS=: read -r name ovd z <<<"$setting"
  "$render" "$clip" "$work/$name.wav" --set OVDButton=$ovd --set ZButton=$z >"$work/$name.json"
  excerpt "$work/$name.wav" "$docs/sounds/$name.ogg"
  sheet_rows+=("Overdrive $ovd, Impedance $z=$work/$name.wav")
done

/usr/bin/python3 "$top/Tools/demo/sheet.py" "$work/sheet.png" "$clip" "${sheet_rows[@]}"
rm -f "$docs/demo-sheet.png"
optipng -quiet -o2 -out "$docs/demo-sheet.png" "$work/sheet.png"

xvfb-run -a -s "-screen 0 1920x1080x24" "$picture" "$work/window.png"
rm -f "$docs/window-annotated.png"
optipng -quiet -o2 -out "$docs/window-annotated.png" "$work/window.png"

( cd "$top" && ls -l docs/sounds/*.ogg docs/demo-sheet.png docs/window-annotated.png | awk '{ print $5, $9 }' )

#!/usr/bin/env bash
# The Windows build's own PNG decoding under Wine against ImageMagick on Linux: every PNG that the
# plug-in ships (the window's strips, switches and palette buttons) and a few made here of the
# kinds it does not ship (1- to 16-bit grey, grey with alpha, 16-bit colour, 2-bit palette,
# interlaced), pixel by pixel.
#
#   image_check.sh WINE_DIR QUORVEX_IMAGE_CHECK_EXE RESOURCE_IMAGES_DIR WORK_DIR
set -euo pipefail
here=$(dirname "$(realpath "$0")")
wineDir=$1 checkExe=$(realpath "$2") resources=$(realpath "$3") work=$(realpath -m "$4")
rm -rf "$work"; mkdir -p "$work/made" "$work/decoded"
winPath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# name | ImageMagick options that make it (from a fixed picture: no randomness)
kinds=(
  "grey8-interlaced|-colorspace Gray -define png:color-type=0 -define png:bit-depth=8 -interlace PNG"
  "grey16|-colorspace Gray -define png:color-type=0 -define png:bit-depth=16"
  "grey-alpha8|-colorspace Gray -alpha set -channel A -fx (i+j)/(w+h) +channel -define png:color-type=4 -define png:bit-depth=8"
  "rgb16-interlaced|-define png:color-type=2 -define png:bit-depth=16 -interlace PNG"
  "rgba16|-alpha set -channel A -fx i/w +channel -define png:color-type=6 -define png:bit-depth=16"
  "palette2|-colors 2 +dither -define png:color-type=3"
  "grey1|-colors 2 +dither -colorspace Gray -define png:color-type=0 -define png:bit-depth=1"
)
made=()
for kind in "${kinds[@]}"; do
  name=${kind%%|*}
  read -ra options <<<"${kind#*|}"
  convert -size 61x37 gradient:'#e01040-#20a0f0' -swirl 120 "${options[@]}" "$work/made/$name.png"
  made+=("$work/made/$name.png")
done

args=()
for f in "${made[@]}"; do args+=("$(winPath "$f")"); done
status=0
timeout 600 "$here/in_wine.sh" "$wineDir" wine "$checkExe" "$(winPath "$work/decoded")" "${args[@]}" | tr -d '\r' || status=$?
"$here/in_wine.sh" "$wineDir" stop

/usr/bin/python3 "$here/compare_images.py" "$work/decoded" "$resources"/*.png "${made[@]}" || status=1
exit $status

#!/usr/bin/env bash
# The VST3 host check (Tests/host/QuorvexHost.cpp, built for Windows) on the Windows bundle under
# Wine. Run it on an X display (xvfb-run): JUCE's message queue on Windows is a hidden window, and
# without a display Wine creates no window at all, so the plug-in's timers would never run (its
# parameter tree would never take new values into its state). Its renderer comparisons use the
# Linux quorvex-render through quorvex-render-relay: this script serves the relay's requests.
#
#   wine_host_test.sh WINE_DIR QUORVEX_HOST_EXE RELAY_EXE QUORVEX_VST3_BUNDLE LINUX_BUILD_DIR WORK_DIR
#                     [MORE HOST OPTIONS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
wineDir=$1 hostExe=$(realpath "$2") relayExe=$(realpath "$3") bundle=$(realpath "$4") work=$(realpath -m "$6")
renderer=$(realpath -m "$5/Tools/render/quorvex-render")
shift 6
[ -x "$renderer" ] || { echo "FAIL $renderer is missing: build the Linux Release build first (make build)"; exit 1; }
rm -rf "$work"; mkdir -p "$work/spool" "$work/host" "$work/render-home"
winPath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# Each request is the renderer's argument list, one per line; the answer is its output and status.
serve() {
  shopt -s nullglob
  while :; do
    for request in "$work/spool"/*.args; do
      local id=${request%.args} status=0
      mapfile -t args < "$request"
      rm -f "$request"
      HOME="$work/render-home" "$renderer" "${args[@]}" >"$id.output" 2>&1 || status=$?
      echo "$status" >"$id.status.tmp"
      mv "$id.status.tmp" "$id.status"
    done
    sleep 0.1
  done
}
serve &
serverPid=$!
trap 'kill "$serverPid" 2>/dev/null || true; wait "$serverPid" 2>/dev/null || true; "$here/in_wine.sh" "$wineDir" stop' EXIT

# A build made with another compiler and C runtime may round differently: the hosted output must
# stay within 1e-4 of the peak of quorvex-render's.
# JUCE 7.0.5's VST3 hosting on Windows opens the module file itself, not the bundle folder around
# it (hosts that scan C:\Program Files\Common Files\VST3 take either).
module="$bundle/Contents/x86_64-win/$(basename "$bundle")"
[ -f "$module" ] || { echo "FAIL the bundle has no Contents/x86_64-win/$(basename "$bundle")"; exit 1; }
timeout 1200 "$here/in_wine.sh" "$wineDir" env QUORVEX_RENDER_SPOOL="$(winPath "$work/spool")" \
  wine "$hostExe" --vst3 "$(winPath "$module")" --renderer "$(winPath "$relayExe")" --tolerance-of-peak 1e-4 \
       --work "$(winPath "$work/host")" --factory-bank "$(winPath "$here/../../Resources/presets/factory.json")" "$@" \
  | tr -d '\r'

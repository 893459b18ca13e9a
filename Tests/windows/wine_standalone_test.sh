#!/usr/bin/env bash
# Quorvex.exe under Wine on the caller's X display (run under xvfb-run): the Standalone check of
# Tests/host/standalone_test.sh, with the app started through Wine: its window is drawn, and a click
# on a switch shows (Wine signals no vertical blank, which JUCE's Windows windows wait for before
# they repaint: Source/platform/windows/RepaintWithoutVBlank.h).
#
#   wine_standalone_test.sh WINE_DIR QUORVEX_EXE [SCREENSHOT.png]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
wineDir=$(realpath -m "$1") exe=$(realpath "$2")
launcher=$(mktemp "${TMPDIR:-/tmp}/quorvex-wine-standalone.XXXXXX")
trap 'rm -f "$launcher"; "$here/in_wine.sh" "$wineDir" stop' EXIT
printf '#!/bin/sh\nexec "%s" "%s" wine "%s"\n' "$here/in_wine.sh" "$wineDir" "$exe" >"$launcher"
chmod +x "$launcher"
# Wine starts its own services with the first window: allow a minute for the window to show.
QUORVEX_STANDALONE_JACK=0 QUORVEX_WINDOW_SECONDS=60 "$here/../host/standalone_test.sh" "$launcher" ${3:+"$3"}

#!/usr/bin/env bash
# Runs a command against the Wine prefix of the Windows checks, never the real user's:
#
#   in_wine.sh WINE_DIR create           makes a fresh prefix in WINE_DIR/prefix (wineboot)
#   in_wine.sh WINE_DIR remove           stops its wineserver and deletes WINE_DIR
#   in_wine.sh WINE_DIR stop             ends what still runs in the prefix (its wineserver)
#   in_wine.sh WINE_DIR COMMAND [ARGS]   runs COMMAND with WINEPREFIX and HOME set to that folder
#
# Wine ties its graphics driver to the session of the prefix's wineserver: a session begun without
# a display has none, even for programs started later with one. So the checks take turns (a ctest
# resource lock) and each stops its session when done.
# HOME points into WINE_DIR too: Wine links the prefix's Documents and settings folders to HOME,
# and the plug-in writes its presets and window size there. No display unless the caller has one;
# no Mono or Gecko (the checks need neither, and Wine would offer to download them).
set -euo pipefail
wineDir=$(realpath -m "$1"); shift
export WINEPREFIX="$wineDir/prefix" HOME="$wineDir/home" XDG_CONFIG_HOME="$wineDir/home/.config"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$HOME"

case "${1:-}" in
  create)
    "$0" "$wineDir" remove
    mkdir -p "$HOME"
    # The first start of Wine sets up the prefix; a minute on a busy machine is normal, so the
    # deadline only catches a hang.
    timeout 600 env -u DISPLAY wineboot --init
    timeout 300 wineserver --wait
    [ -f "$WINEPREFIX/system.reg" ] || { echo "FAIL wineboot made no prefix in $WINEPREFIX"; exit 1; }
    echo "ok   Wine prefix ready in $WINEPREFIX ($(wine --version))"
    ;;
  stop)
    wineserver --kill 2>/dev/null || true
    timeout 60 wineserver --wait 2>/dev/null || true
    ;;
  remove)
    if [ -d "$WINEPREFIX" ]; then
      wineserver --kill 2>/dev/null || true
      timeout 60 wineserver --wait 2>/dev/null || true
    fi
    rm -rf "$wineDir"
    ;;
  *)
    exec "$@"
    ;;
esac

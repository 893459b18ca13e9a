#!/usr/bin/env bash
# Runs a command with HOME in a fresh temporary folder, removed afterwards: plug-ins write their
# presets and settings under HOME, and a test must never touch the real user's folders.
#
#   in_temp_home.sh COMMAND [ARGS...]
set -uo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"

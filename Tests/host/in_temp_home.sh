#!/usr/bin/env bash
# Runs a command with HOME in a fresh temporary folder, removed afterwards: plug-ins write their
# presets and settings under HOME, and a test must never touch the real user's folders.
#
# The window also remembers its size in a settings file common to all users; on Linux that is
# /var/.Quorvex/Quorvex.settings, which root can write. A hosted plug-in cannot be pointed
# elsewhere, so the file (or its absence) is put back as it was when the command ends.
#
#   in_temp_home.sh COMMAND [ARGS...]
set -uo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-home.XXXXXX")
common_dir=/var/.Quorvex
common_file=$common_dir/Quorvex.settings
had_dir=0; [ -d "$common_dir" ] && had_dir=1
had_file=0; [ -f "$common_file" ] && had_file=1 && cp -p "$common_file" "$home.settings-backup"

restore() {
  if [ "$had_file" = 1 ]; then
    cp -p "$home.settings-backup" "$common_file"
  else
    rm -f "$common_file"
    [ "$had_dir" = 1 ] || rmdir "$common_dir" 2>/dev/null
  fi
  rm -rf "$home" "$home.settings-backup"
}
trap restore EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"

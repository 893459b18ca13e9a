#!/usr/bin/env bash
# Makes the Linux packages from BUILD_DIR into WORK/out and unpacks the .deb into WORK/deb-root.
#
#   make_packages.sh BUILD_DIR WORK
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 work=$2
rm -rf "$work"; mkdir -p "$work/out"
"$top/scripts/package.sh" linux "$build" "$work/out"
dpkg-deb -x "$work/out/quorvex_$(head -n 1 "$top/VERSION")_amd64.deb" "$work/deb-root"
echo "ok   unpacked into $work/deb-root"

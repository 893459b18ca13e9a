#!/usr/bin/env bash
# Makes the Windows .zip from this build as `make package` does (scripts/package.sh), unpacks it
# into WORK/unzipped for the Wine host check, and checks what it holds.
#
#   package_check.sh WINDOWS_BUILD_DIR WORK
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1") work=$(realpath -m "$2")
version=$(head -n 1 "$top/VERSION")
name=quorvex-$version-windows-x64
zipFile=$work/out/$name.zip
rm -rf "$work"; mkdir -p "$work/out"
"$top/scripts/package.sh" windows "$build" "$work/out" || { echo "FAIL scripts/package.sh windows"; exit 1; }
unzip -q "$zipFile" -d "$work/unzipped" || { echo "FAIL the zip does not unpack"; exit 1; }
dir=$work/unzipped/$name
failures=0
check() { if eval "$1"; then echo "ok   $2"; else echo "FAIL $2${3:+  [$3]}"; failures=$((failures + 1)); fi; }

check '"$top/scripts/package.sh" check-version "$work/out" >/dev/null' "VERSION, CHANGELOG.md's top entry and the zip's name agree on $version"
listing=$(cd "$work/unzipped" && find . -type f | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "$name/LICENSE.txt" "$name/NOTICES.txt" "$name/Quorvex.exe" \
           "$name/Quorvex.vst3/Contents/x86_64-win/Quorvex.vst3" "$name/README.txt" | sort)
check '[ "$listing" = "$expected" ]' "the zip holds the VST3 bundle, Quorvex.exe, LICENSE, NOTICES and README, nothing else" "$listing"
check 'cmp -s "$dir/Quorvex.exe" "$build/Quorvex.exe" && cmp -s "$dir/Quorvex.vst3/Contents/x86_64-win/Quorvex.vst3" "$build/Quorvex.vst3/Contents/x86_64-win/Quorvex.vst3"' \
      "its binaries are the build's"
check 'head -c 2 "$dir/Quorvex.exe" | grep -q MZ' "Quorvex.exe is a Windows program"
check 'grep -q "Quorvex $version for Windows" "$dir/README.txt" && grep -q $'"'"'\r$'"'"' "$dir/README.txt"' \
      "README.txt names the version, with Windows line ends"
check 'tr -d "\r" < "$dir/LICENSE.txt" | cmp -s - "$top/LICENSE" && tr -d "\r" < "$dir/NOTICES.txt" | cmp -s - "$top/NOTICES"' \
      "LICENSE.txt and NOTICES.txt are the project's"
[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

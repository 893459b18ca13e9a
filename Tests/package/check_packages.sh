#!/usr/bin/env bash
# Checks the packages that make_packages.sh made in WORK/out (and unpacked into WORK/deb-root):
# what each holds and where, the .deb's control fields and lintian's verdict, that the version is
# the same everywhere, that the binaries are stripped, and that the unpacked programs and plug-in
# libraries load and run.
#
#   check_packages.sh WORK
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath "$1")
version=$(head -n 1 "$top/VERSION")
deb=$work/out/quorvex_${version}_amd64.deb
tarball=$work/out/quorvex-$version-linux-x86_64.tar.gz
root=$work/deb-root
failures=0
check() { if eval "$1"; then echo "ok   $2"; else echo "FAIL $2${3:+  [$3]}"; failures=$((failures + 1)); fi; }

check '[ -f "$deb" ] && [ -f "$tarball" ]' "both packages carry the version $version in their names"
check '"$top/scripts/package.sh" check-version "$work/out" >/dev/null' "VERSION, CHANGELOG.md's top entry and the packages agree"

# The .deb's control file.
field() { dpkg-deb -f "$deb" "$1"; }
check '[ "$(field Package)" = quorvex ] && [ "$(field Version)" = "$version" ] && [ "$(field Architecture)" = amd64 ]' \
      "control: quorvex $version amd64" "$(field Package) $(field Version) $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libfreetype6 libasound2 libx11-6 libxext6; do
  check '[[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]]' "control: Depends names $lib" "$depends"
done

# Where every file of the .deb goes: the four products, the desktop entry, the icons, the documents.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
expected="usr/bin/Quorvex
usr/bin/quorvex-render
usr/lib/lv2/Quorvex.lv2/libQuorvex.so
usr/lib/vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so
usr/share/applications/quorvex.desktop
usr/share/doc/quorvex/NOTICES.gz
usr/share/doc/quorvex/README.md.gz
usr/share/doc/quorvex/changelog.gz
usr/share/doc/quorvex/copyright
usr/share/man/man1/Quorvex.1.gz
usr/share/man/man1/quorvex-render.1.gz"
for size in 48 64 128 256; do expected+=$'\n'"usr/share/icons/hicolor/${size}x${size}/apps/quorvex.png"; done
missing=$(comm -13 <(echo "$files") <(echo "$expected" | sort))
check '[ -z "$missing" ]' ".deb holds the products, desktop entry, icons and documents" "missing: $missing"
stray=$(echo "$files" | grep -v -e '^usr/bin/\(Quorvex\|quorvex-render\)$' -e '^usr/lib/vst3/Quorvex\.vst3/' \
        -e '^usr/lib/lv2/Quorvex\.lv2/' -e '^usr/share/applications/quorvex\.desktop$' \
        -e '^usr/share/icons/hicolor/[0-9]*x[0-9]*/apps/quorvex\.png$' -e '^usr/share/doc/quorvex/' \
        -e '^usr/share/man/man1/\(Quorvex\|quorvex-render\)\.1\.gz$')
check '[ -z "$stray" ]' ".deb puts nothing anywhere else" "$stray"
check 'echo "$files" | grep -q "^usr/lib/lv2/Quorvex.lv2/manifest.ttl$"' ".deb: the LV2 bundle's description"
minor=$(echo "$version" | cut -d. -f2) micro=$(echo "$version" | cut -d. -f3)
check 'grep -q "lv2:minorVersion $minor ;" "$root/usr/lib/lv2/Quorvex.lv2/dsp.ttl" &&
       grep -q "lv2:microVersion $micro ;" "$root/usr/lib/lv2/Quorvex.lv2/dsp.ttl" &&
       grep -q "doap:revision \"$version\"" "$root/usr/lib/lv2/Quorvex.lv2/dsp.ttl"' \
      ".deb: the LV2 description gives version $version (minor $minor, micro $micro)"
check 'zcat "$root/usr/share/doc/quorvex/changelog.gz" | head -n 1 | grep -q "^quorvex ($version) "' \
      ".deb: the changelog's top entry is $version"
check 'grep -q "^Exec=/usr/bin/Quorvex$" "$root/usr/share/applications/quorvex.desktop"' ".deb: the desktop entry starts /usr/bin/Quorvex"
check 'zcat "$root/usr/share/doc/quorvex/NOTICES.gz" | grep -q "SIL OPEN FONT LICENSE Version 1.1"' ".deb: NOTICES with the font's licence"

# Debian's package checker: no errors (its warnings are printed).
lintianOutput=$(lintian --fail-on error --tag-display-limit 0 --allow-root "$deb" 2>&1); lintianStatus=$?
[ -z "$lintianOutput" ] || echo "$lintianOutput" | sed 's/^/     lintian: /'
check '[ $lintianStatus -eq 0 ]' "lintian reports no errors on the .deb"

# The .tar.gz.
name=quorvex-$version-linux-x86_64
mkdir -p "$work/tar" && tar -C "$work/tar" -xzf "$tarball"
for f in Quorvex.vst3/Contents/x86_64-linux/Quorvex.so Quorvex.lv2/libQuorvex.so Quorvex.lv2/manifest.ttl \
         Quorvex quorvex-render LICENSE NOTICES CHANGELOG.md README.txt; do
  check '[ -f "$work/tar/$name/$f" ]' ".tar.gz holds $name/$f"
done
check 'grep -q "Quorvex $version" "$work/tar/$name/README.txt"' ".tar.gz: the README names the version"
check '[ "$(tar -tzvf "$tarball" | awk "{ print \$2 }" | sort -u)" = "0/0" ]' ".tar.gz: files owned by 0/0, not the builder"
for f in Quorvex.vst3/Contents/x86_64-linux/Quorvex.so Quorvex.lv2/libQuorvex.so Quorvex quorvex-render; do
  check 'cmp -s "$work/tar/$name/$f" "$(find "$root/usr" -path "*/$f" -print -quit)"' "the same $f in both packages"
done

# The binaries: stripped, their libraries found, the programs run, the plug-ins load.
for f in "$root/usr/bin/Quorvex" "$root/usr/bin/quorvex-render" \
         "$root/usr/lib/vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so" "$root/usr/lib/lv2/Quorvex.lv2/libQuorvex.so"; do
  rel=${f#"$root/"}
  check '! readelf -S "$f" | grep -q "\.symtab"' "$rel is stripped"
  check '! ldd "$f" | grep -q "not found"' "$rel finds every library it links" "$(ldd "$f" | grep "not found")"
done
for dir in "$root/usr/bin" "$work/tar/$name"; do
  out=$(HOME="$work" "$dir/quorvex-render" --version 2>&1)
  check '[ "$out" = "quorvex-render $version" ]' "${dir#"$work/"}/quorvex-render --version prints \"quorvex-render $version\"" "$out"
done
for so in "$root/usr/lib/vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so" "$root/usr/lib/lv2/Quorvex.lv2/libQuorvex.so"; do
  check 'HOME="$work" /usr/bin/python3 -c "import ctypes, sys; ctypes.CDLL(sys.argv[1])" "$so"' "${so#"$root/"} loads (dlopen)"
done

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

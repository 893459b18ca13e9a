#!/usr/bin/env bash
# The packages of a release, from the Release build (Linux) and the Windows cross build:
#
#   scripts/package.sh all BUILD_DIR WINDOWS_BUILD_DIR OUT_DIR   all three (make package)
#   scripts/package.sh linux BUILD_DIR OUT_DIR                   the .deb and the .tar.gz
#   scripts/package.sh windows WINDOWS_BUILD_DIR OUT_DIR         the .zip
#   scripts/package.sh check-version [OUT_DIR]                   VERSION, CHANGELOG.md's top entry and
#                                                                the packages in OUT_DIR agree
#
#   OUT_DIR/quorvex_VERSION_amd64.deb            /usr/lib/vst3, /usr/lib/lv2, /usr/bin/Quorvex,
#                                                /usr/bin/quorvex-render, desktop entry, icons, docs
#   OUT_DIR/quorvex-VERSION-linux-x86_64.tar.gz  bundles, binaries, LICENSE, NOTICES, README
#   OUT_DIR/quorvex-VERSION-windows-x64.zip      Quorvex.vst3, Quorvex.exe, LICENSE, NOTICES, README
#
# The binaries are stripped copies of the build's; the build must be of this VERSION.
# DEB_COMPRESSION (xz by default) is passed to dpkg-deb -Z.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
version=$(head -n 1 "$top/VERSION")
maintainer="Kestrovane <packages@kestrovane.audio>"
homepage="https://kestrovane.audio"
usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
say() { echo "package: $*"; }
die() { echo "package: $*" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The build must have been configured from this VERSION, or the packages would carry another one.
checkBuildVersion() {
  local built
  built=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  [ "$built" = "$version" ] ||
    die "$1 was configured for version '${built:-unknown}', VERSION says $version: build again (make build)"
}

stripCopies() {   # every ELF file under $1
  local f
  while IFS= read -r -d '' f; do
    if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
      strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
    fi
  done < <(find "$1" -type f -print0)
}

normalisePermissions() {   # folders and files readable by all; programs executable
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  local f
  for f in "$@"; do [ "$f" = "$1" ] || chmod 755 "$f"; done
}

debianChangelog() {   # CHANGELOG.md as a Debian changelog, newest first
  /usr/bin/python3 - "$top/CHANGELOG.md" "$maintainer" <<'EOF'
import datetime, re, sys, textwrap
text, maintainer = open(sys.argv[1], encoding="utf-8").read(), sys.argv[2]
entries = re.split(r"^## ", text, flags=re.M)[1:]
for entry in entries:
    head, _, body = entry.partition("\n")
    m = re.match(r"\[([0-9.]+)\] - (\d{4}-\d{2}-\d{2})", head)
    if not m:
        continue
    version, date = m.groups()
    items, current = [], None
    for line in body.splitlines():
        if line.startswith("- "):
            current = [line[2:].strip()]
            items.append(current)
        elif line.startswith("  ") and current is not None:
            current.append(line.strip())
        else:
            current = None
    print(f"quorvex ({version}) unstable; urgency=medium\n")
    for item in items:
        words = " ".join(item).replace("`", "")
        print(textwrap.fill(words, 78, initial_indent="  * ", subsequent_indent="    "))
    when = datetime.datetime.strptime(date, "%Y-%m-%d").replace(hour=12, tzinfo=datetime.timezone.utc)
    print(f"\n -- {maintainer}  {when.strftime('%a, %d %b %Y %H:%M:%S %z')}\n")
EOF
}

debianCopyright() {
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quorvex
Upstream-Contact: $maintainer
Source: $homepage
Comment: The binaries also contain JUCE (GPL-3), Eigen (MPL-2.0), nlohmann/json (Expat),
 libdeflate (Expat) and the Manrope font (OFL-1.1), as Debian 12 ships them;
 /usr/share/doc/quorvex/NOTICES.gz lists them with their copyright and licence texts.

Files: *
Copyright: 2026 Kestrovane
License: GPL-3

License: GPL-3
 This program is free software: you can redistribute it and/or modify it under
 the terms of the GNU General Public License as published by the Free Software
 Foundation, version 3.
 .
 This program is distributed in the hope that it will be useful, but WITHOUT ANY
 WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A
 PARTICULAR PURPOSE. See the GNU General Public License for more details.
 .
 On Debian systems, the complete text of the GNU General Public License version
 3 can be found in "/usr/share/common-licenses/GPL-3".
EOF
}

makeDeb() {   # BUILD_DIR OUT_DIR
  local build=$1 out=$2 root=$tmp/deb
  rm -rf "$root"; mkdir -p "$root/DEBIAN"
  DESTDIR=$root "$top/scripts/install.sh" stage "$build" --prefix /usr >/dev/null
  local doc=$root/usr/share/doc/quorvex
  mkdir -p "$doc"
  debianCopyright > "$doc/copyright"
  debianChangelog | gzip -9n > "$doc/changelog.gz"
  gzip -9n < "$top/NOTICES" > "$doc/NOTICES.gz"
  gzip -9n < "$top/README.md" > "$doc/README.md.gz"
  gzip -9n "$root"/usr/share/man/man1/*.1
  stripCopies "$root/usr"
  normalisePermissions "$root/usr" "$root/usr/bin/Quorvex" "$root/usr/bin/quorvex-render"

  # What the binaries link (dpkg-shlibdeps), and what JUCE opens at run time by name: X11 and its
  # extensions for every window, JACK for the Standalone when the user picks it.
  local shlibs
  mkdir -p "$tmp/shlibs/debian"
  printf 'Source: quorvex\n\nPackage: quorvex\nArchitecture: amd64\n' > "$tmp/shlibs/debian/control"
  shlibs=$(cd "$tmp/shlibs" && find "$root/usr" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) -print0 |
           xargs -0 dpkg-shlibdeps -O 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$shlibs" ] || die "dpkg-shlibdeps found no dependencies"

  cat > "$root/DEBIAN/control" <<EOF
Package: quorvex
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk "$root/usr" | cut -f1)
Depends: $shlibs, libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1
Recommends: libjack-jackd2-0 | libjack0
Section: sound
Priority: optional
Homepage: $homepage
Description: neural preamp and drive audio plug-in (VST3, LV2, stand-alone)
 Quorvex is a preamp and drive whose heart is a small recurrent neural network
 that models an analogue circuit. Four trained networks ship inside the
 plug-in; the Overdrive and Impedance switches choose one. Around the network
 sit trims, drive, phase, filters, 2x/4x oversampling, auto gain, a dry/wet
 mix and two meters.
 .
 This package installs the VST3 plug-in (/usr/lib/vst3), the LV2 plug-in
 (/usr/lib/lv2), the stand-alone app Quorvex (ALSA or JACK) and
 quorvex-render, which runs the plug-in over a WAV file.
EOF
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
  chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  local deb=$out/quorvex_${version}_amd64.deb
  dpkg-deb --root-owner-group -Z"${DEB_COMPRESSION:-xz}" --build "$root" "$deb" >/dev/null
  say "$deb ($(du -h "$deb" | cut -f1))"
}

makeTar() {   # BUILD_DIR OUT_DIR
  local build=$1 out=$2 name=quorvex-$version-linux-x86_64
  local dir=$tmp/tar/$name artefacts=$1/Quorvex_artefacts/Release
  rm -rf "$tmp/tar"; mkdir -p "$dir"
  cp -R "$artefacts/VST3/Quorvex.vst3" "$artefacts/LV2/Quorvex.lv2" "$artefacts/Standalone/Quorvex" \
        "$build/Tools/render/quorvex-render" "$dir/"
  cp "$top/LICENSE" "$top/NOTICES" "$top/CHANGELOG.md" "$dir/"
  sed "s/@VERSION@/$version/g" "$top/Resources/packaging/README-linux.txt" > "$dir/README.txt"
  cp "$top/Resources/linux/icons/quorvex-256.png" "$dir/quorvex.png"
  stripCopies "$dir"
  normalisePermissions "$dir" "$dir/Quorvex" "$dir/quorvex-render"
  local tarball=$out/$name.tar.gz
  tar -C "$tmp/tar" --owner=0 --group=0 --numeric-owner --sort=name -czf "$tarball" "$name"
  say "$tarball ($(du -h "$tarball" | cut -f1))"
}

makeZip() {   # WINDOWS_BUILD_DIR OUT_DIR
  local build=$1 out=$2 name=quorvex-$version-windows-x64
  local dir=$tmp/zip/$name
  [ -d "$build/Quorvex.vst3" ] && [ -f "$build/Quorvex.exe" ] ||
    die "$build has no Quorvex.vst3 and Quorvex.exe: make windows first"
  rm -rf "$tmp/zip"; mkdir -p "$dir"
  cp -R "$build/Quorvex.vst3" "$build/Quorvex.exe" "$dir/"
  # Windows readers expect CRLF line ends in text files.
  sed 's/$/\r/' "$top/LICENSE" > "$dir/LICENSE.txt"
  sed 's/$/\r/' "$top/NOTICES" > "$dir/NOTICES.txt"
  sed "s/@VERSION@/$version/g; s/\$/\r/" "$top/Resources/packaging/README-windows.txt" > "$dir/README.txt"
  normalisePermissions "$dir"
  local zipFile=$out/$name.zip
  rm -f "$zipFile"
  (cd "$tmp/zip" && TZ=UTC zip -q -X -r -9 "$zipFile" "$name")
  say "$zipFile ($(du -h "$zipFile" | cut -f1))"
}

checkVersion() {   # [OUT_DIR]
  [[ $version =~ ^[0-9]+\.([0-9]+)\.[0-9]+$ ]] || die "VERSION '$version' is not MAJOR.MINOR.PATCH"
  local minor=${BASH_REMATCH[1]}
  [ $((minor % 2)) -eq 0 ] && [ "$minor" -ne 0 ] ||
    die "VERSION $version: the minor version must be even and non-zero (the LV2 bundle's lv2:minorVersion)"
  local top_entry
  top_entry=$(sed -n 's/^## \[\([^]]*\)\].*/\1/p' "$top/CHANGELOG.md" | head -n 1)
  [ "$top_entry" = "$version" ] || die "CHANGELOG.md's top entry is '$top_entry', VERSION says $version"
  if [ -n "${1:-}" ]; then
    local out=$1 f found=0
    for f in "$out"/quorvex[_-]*; do
      [ -e "$f" ] || continue
      found=1
      case "$(basename "$f")" in
        "quorvex_${version}_amd64.deb")
          [ "$(dpkg-deb -f "$f" Version)" = "$version" ] || die "$f: its control file says another version" ;;
        "quorvex-$version-linux-x86_64.tar.gz" | "quorvex-$version-windows-x64.zip") ;;
        *) die "$f: not a package of version $version" ;;
      esac
    done
    [ $found = 1 ] || die "no packages in $out"
  fi
  say "VERSION, CHANGELOG.md${1:+ and the packages in $1} agree on $version"
}

command=${1:-}; shift || true
case "$command" in
  all)
    [ $# -eq 3 ] || usage
    checkBuildVersion "$1"; checkBuildVersion "$2"; mkdir -p "$3"; out=$(cd "$3" && pwd)
    makeDeb "$1" "$out"; makeTar "$1" "$out"; makeZip "$2" "$out"; checkVersion "$out" ;;
  linux)
    [ $# -eq 2 ] || usage
    checkBuildVersion "$1"; mkdir -p "$2"; out=$(cd "$2" && pwd)
    makeDeb "$1" "$out"; makeTar "$1" "$out" ;;
  windows)
    [ $# -eq 2 ] || usage
    checkBuildVersion "$1"; mkdir -p "$2"; out=$(cd "$2" && pwd)
    makeZip "$1" "$out" ;;
  check-version)
    [ $# -le 1 ] || usage
    checkVersion "${1:-}" ;;
  *) usage ;;
esac

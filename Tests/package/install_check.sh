#!/usr/bin/env bash
# make install / make uninstall (scripts/install.sh) into a temporary DESTDIR, and the user install
# into a temporary HOME: the products land where hosts look, the desktop entry starts the installed
# app, a second install replaces the first, and uninstall leaves the tree exactly as it was before
# (folders that were there and files that others put there stay).
#
#   install_check.sh BUILD_DIR WORK
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1") work=$(realpath -m "$2")
rm -rf "$work"; mkdir -p "$work"
failures=0
check() { if eval "$1"; then echo "ok   $2"; else echo "FAIL $2${3:+  [$3]}"; failures=$((failures + 1)); fi; }
snapshot() { (cd "$1" && find . | sort); }

# For every user, under a DESTDIR that already holds another plug-in in lib/vst3.
dest=$work/dest prefix=/usr/local
mkdir -p "$dest$prefix/lib/vst3/Other.vst3" "$dest$prefix/share/applications"
echo other > "$dest$prefix/lib/vst3/Other.vst3/other.txt"
before=$(snapshot "$dest")
DESTDIR=$dest "$top/scripts/install.sh" install "$build" --prefix $prefix >/dev/null
DESTDIR=$dest "$top/scripts/install.sh" install "$build" --prefix $prefix >/dev/null || echo "FAIL second install"
for f in lib/vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so lib/lv2/Quorvex.lv2/libQuorvex.so lib/lv2/Quorvex.lv2/manifest.ttl \
         bin/Quorvex bin/quorvex-render share/applications/quorvex.desktop share/icons/hicolor/256x256/apps/quorvex.png \
         share/doc/quorvex/LICENSE share/doc/quorvex/NOTICES share/doc/quorvex/CHANGELOG.md share/doc/quorvex/README.md; do
  check '[ -f "$dest$prefix/$f" ]' "make install: PREFIX/$f"
done
check '[ -x "$dest$prefix/bin/Quorvex" ] && [ -x "$dest$prefix/bin/quorvex-render" ]' "make install: the programs are executable"
check 'grep -qx "Exec=$prefix/bin/Quorvex" "$dest$prefix/share/applications/quorvex.desktop"' \
      "make install: the desktop entry starts PREFIX/bin/Quorvex (not the DESTDIR path)"
check '! grep -q "^[fd] .*Other.vst3" "$dest$prefix/share/quorvex/install-manifest.txt"' "the manifest lists nothing of the other plug-in"
echo "mine" > "$dest$prefix/share/doc/quorvex/my-notes.txt"   # someone else's file in our folder
DESTDIR=$dest "$top/scripts/install.sh" uninstall --prefix $prefix >/dev/null
check '[ -f "$dest$prefix/share/doc/quorvex/my-notes.txt" ]' "make uninstall: a file someone else put in our folder stays"
rm -f "$dest$prefix/share/doc/quorvex/my-notes.txt"; rmdir "$dest$prefix/share/doc/quorvex" "$dest$prefix/share/doc" 2>/dev/null
check '[ "$(snapshot "$dest")" = "$before" ]' "make uninstall: the tree is as before, the other plug-in untouched" \
      "$(diff <(echo "$before") <(snapshot "$dest") | tr '\n' ' ')"

# For one user: HOME is the folder (as root without sudo, the script installs into that HOME).
home=$work/home; mkdir -p "$home/.lv2/Other.lv2"
before=$(snapshot "$home")
HOME=$home "$top/scripts/install.sh" install "$build" --user >/dev/null 2>&1
for f in .vst3/Quorvex.vst3/Contents/x86_64-linux/Quorvex.so .lv2/Quorvex.lv2/libQuorvex.so .local/bin/Quorvex \
         .local/bin/quorvex-render .local/share/applications/quorvex.desktop .local/share/doc/quorvex/LICENSE; do
  check '[ -f "$home/$f" ]' "make install-user: ~/$f"
done
check 'grep -qx "Exec=$home/.local/bin/Quorvex" "$home/.local/share/applications/quorvex.desktop"' \
      "make install-user: the desktop entry starts ~/.local/bin/Quorvex"
HOME=$home "$top/scripts/install.sh" uninstall --user >/dev/null
check '[ "$(snapshot "$home")" = "$before" ]' "make uninstall-user: the home is as before" \
      "$(diff <(echo "$before") <(snapshot "$home") | tr '\n' ' ')"

rm -rf "$work"
[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

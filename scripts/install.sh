#!/usr/bin/env bash
# Installs the built plug-in where Linux hosts look for it, and removes exactly what it installed.
#
#   scripts/install.sh install   BUILD_DIR [--prefix PREFIX]   for every user (make install)
#   scripts/install.sh uninstall           [--prefix PREFIX]   (make uninstall)
#   scripts/install.sh install   BUILD_DIR --user              the invoking user's home (make install-user)
#   scripts/install.sh uninstall           --user              (make uninstall-user)
#   scripts/install.sh stage     BUILD_DIR --prefix PREFIX     the same files under DESTDIR, no manifest
#                                                              (the packages, scripts/package.sh)
#
# For every user (PREFIX defaults to /usr/local; DESTDIR, when set, is put in front of every path):
#   PREFIX/lib/vst3/Quorvex.vst3, PREFIX/lib/lv2/Quorvex.lv2, PREFIX/bin/Quorvex (the Standalone),
#   PREFIX/bin/quorvex-render, PREFIX/share/applications/quorvex.desktop,
#   PREFIX/share/icons/hicolor/SIZE/apps/quorvex.png, PREFIX/share/man/man1/{Quorvex,quorvex-render}.1,
#   PREFIX/share/doc/quorvex/ (LICENSE, NOTICES, README.md, CHANGELOG.md).
# For one user: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share/{applications,icons,doc}. Under sudo
# (or pkexec) that is the user who called it, never root's home: the script runs itself again as
# that user, so that everything it makes belongs to them.
#
# Every file and every folder it made is written to a manifest, PREFIX/share/quorvex/install-manifest.txt
# (~/.local/share/quorvex/ for one user); uninstall removes the files it lists and then the folders
# it lists that are empty: folders that were there before (lib/vst3, ~/.lv2, ...) and folders where
# something else has been put since stay.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

action=${1:-}; shift || true
build=
if [ "$action" = install ] || [ "$action" = stage ]; then
  [ $# -ge 1 ] || usage
  build=$(cd "$1" && pwd); shift
fi
prefix=/usr/local user=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --user) user=1; shift ;;
    *) usage ;;
  esac
done
case "$action" in install|uninstall|stage) ;; *) usage ;; esac

if [ $user = 1 ]; then
  # The user who asked, not root: sudo and pkexec say who that is.
  target=
  if [ "$(id -u)" -eq 0 ]; then
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
      target=$SUDO_USER
    elif [ -n "${PKEXEC_UID:-}" ] && [ "$PKEXEC_UID" != 0 ]; then
      target=$(getent passwd "$PKEXEC_UID" | cut -d: -f1)
    fi
  fi
  if [ -n "$target" ]; then
    home=$(getent passwd "$target" | cut -d: -f6)
    [ -d "$home" ] || { echo "install: no home folder for $target" >&2; exit 1; }
    args=("$action"); [ -n "$build" ] && args+=("$build"); args+=(--user)
    exec setpriv --reuid="$target" --regid="$(id -g "$target")" --init-groups \
      env -u SUDO_USER -u PKEXEC_UID HOME="$home" "$0" "${args[@]}"
  fi
  if [ "$(id -u)" -eq 0 ]; then
    echo "install: note: installing into root's own home ($HOME); a DAW running as another user will" >&2
    echo "install: not find it there. Run 'sudo make install-user' as that user, or 'sudo make install'." >&2
  fi
  vst3Dir=$HOME/.vst3 lv2Dir=$HOME/.lv2 binDir=$HOME/.local/bin shareDir=$HOME/.local/share
else
  root=${DESTDIR:-}
  vst3Dir=$root$prefix/lib/vst3 lv2Dir=$root$prefix/lib/lv2 binDir=$root$prefix/bin shareDir=$root$prefix/share
fi
docDir=$shareDir/doc/quorvex
manifestDir=$shareDir/quorvex
manifest=$manifestDir/install-manifest.txt

# Lines "f PATH" (a file or link we wrote) and "d PATH" (a folder of our own).
uninstall() {
  [ -f "$manifest" ] || { echo "uninstall: nothing to remove (no $manifest)"; return 0; }
  local listed path
  listed=$(cat "$manifest")
  while IFS= read -r path; do
    rm -f -- "$path"
  done < <(sed -n 's/^f //p' <<<"$listed")
  # Our own folders, deepest first, and only once empty: something else put there stays.
  while IFS= read -r path; do
    rmdir -- "$path" 2>/dev/null || true
  done < <(sed -n 's/^d //p' <<<"$listed" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
  rm -f -- "$manifest"
  rmdir -- "$manifestDir" 2>/dev/null || true
  echo "uninstalled: what $manifest listed"
}

if [ "$action" = uninstall ]; then
  uninstall
  exit 0
fi

artefacts=$build/Quorvex_artefacts/Release
renderer=$build/Tools/render/quorvex-render
for product in "$artefacts/VST3/Quorvex.vst3" "$artefacts/LV2/Quorvex.lv2" "$artefacts/Standalone/Quorvex" "$renderer"; do
  [ -e "$product" ] || { echo "install: $product is missing: build first (make build)" >&2; exit 1; }
done

# An earlier install goes first, so that nothing stale of it stays behind.
[ "$action" = install ] && uninstall >/dev/null

written=()
# Folders that did not exist are recorded too: uninstall removes them again once they are empty
# (a folder where something else has been put since stays).
makeFolder() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do missing=("$dir" "${missing[@]}"); dir=$(dirname "$dir"); done
  for dir in "${missing[@]}"; do mkdir -m 755 "$dir"; written+=("d $dir"); done
}
ownFolder() { makeFolder "$1"; }
copyTree() {   # a bundle: every folder in it is ours
  local from=$1 to=$2 path
  rm -rf -- "$to"
  cp -R --no-preserve=ownership "$from" "$to"
  chmod -R u+rwX,go+rX,go-w "$to"   # readable by every user whatever the umask
  while IFS= read -r -d '' path; do written+=("d $path"); done < <(find "$to" -type d -print0)
  while IFS= read -r -d '' path; do written+=("f $path"); done < <(find "$to" ! -type d -print0)
}
copyFile() {   # MODE FROM TO
  makeFolder "$(dirname "$3")"
  install -m "$1" "$2" "$3"
  written+=("f $3")
}

makeFolder "$vst3Dir"; makeFolder "$lv2Dir"
copyTree "$artefacts/VST3/Quorvex.vst3" "$vst3Dir/Quorvex.vst3"
copyTree "$artefacts/LV2/Quorvex.lv2" "$lv2Dir/Quorvex.lv2"
copyFile 755 "$artefacts/Standalone/Quorvex" "$binDir/Quorvex"
copyFile 755 "$renderer" "$binDir/quorvex-render"

# The desktop entry starts the Standalone where it was installed (not DESTDIR's staging folder).
exe=$binDir/Quorvex; exe=${exe#"${DESTDIR:-}"}
[ $user = 1 ] && exe=$HOME/.local/bin/Quorvex
[ "$action" = stage ] && exe=$prefix/bin/Quorvex
desktop=$(mktemp); trap 'rm -f "$desktop"' EXIT
sed "s|@EXEC@|$exe|" "$top/Resources/linux/quorvex.desktop.in" > "$desktop"
copyFile 644 "$desktop" "$shareDir/applications/quorvex.desktop"
for icon in "$top"/Resources/linux/icons/quorvex-*.png; do
  size=${icon##*/quorvex-}; size=${size%.png}
  copyFile 644 "$icon" "$shareDir/icons/hicolor/${size}x${size}/apps/quorvex.png"
done

for page in "$top"/Resources/linux/man/*.1; do
  copyFile 644 "$page" "$shareDir/man/man1/${page##*/}"
done

if [ "$action" = stage ]; then
  exit 0   # the packages lay out their own documents
fi
ownFolder "$docDir"
for doc in LICENSE NOTICES README.md CHANGELOG.md; do
  copyFile 644 "$top/$doc" "$docDir/$doc"
done

ownFolder "$manifestDir"
written+=("f $manifest")
printf '%s\n' "${written[@]}" > "$manifest"; chmod 644 "$manifest"
echo "installed: $vst3Dir/Quorvex.vst3"
echo "installed: $lv2Dir/Quorvex.lv2"
echo "installed: $binDir/Quorvex, $binDir/quorvex-render"
echo "installed: $shareDir/applications/quorvex.desktop, icons, $docDir"
echo "manifest:  $manifest (scripts/install.sh uninstall removes exactly these)"

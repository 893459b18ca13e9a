#!/usr/bin/env bash
# Installs the Debian packages the project needs. With no option: only what building and installing
# the plug-in needs (make build, make install). The options add more, and combine:
#   --test      what make test needs: test libraries, hosts, sanitizer runtimes, emulators, the
#               training pipeline's tests, the package tools and the Windows build (it is a stage)
#   --windows   the Windows cross build and Wine (make windows)
#   --package   what make package needs besides the Windows build (dpkg-dev, zip, lintian)
#   --tools     what only the tools need (model training, demo sheet, artwork: make models, make demo)
# Idempotent: installs only what is missing. Not root: prints the apt line instead.
#
#   scripts/install-deps.sh [--test] [--windows] [--package] [--tools]
set -euo pipefail

# Building and installing the plug-in (VST3, LV2, Standalone) and quorvex-render.
PACKAGES=(
  # toolchain
  cmake make ninja-build g++ pkg-config
  # libraries
  juce-modules-source libeigen3-dev nlohmann-json3-dev
  # what JUCE links or loads on Linux
  libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxcomposite-dev libfreetype-dev libfontconfig1-dev libgl-dev
  # the preset box's face, compiled into the plug-in
  fonts-manrope
  # fast decoding of the window's large images (linked statically)
  libdeflate-dev
  # finishes the LV2 bundle's description after the build (cmake/FinishLV2Bundle.py)
  python3
)

# The Windows build (MinGW-w64 g++ and its zlib) and its checks under Wine.
WINDOWS_PACKAGES=(
  mingw-w64 libz-mingw-w64-dev wine wine64
)

# The packages: the Debian package's dependencies (dpkg-shlibdeps), the Windows zip, Debian's checker.
PACKAGE_PACKAGES=(
  dpkg-dev zip unzip lintian
)

# Every test of make test (with the Windows and package packages above).
TEST_PACKAGES=(
  clang libgtest-dev libgmock-dev libbenchmark-dev
  # headless window tests, screenshots and clicks
  xvfb xauth imagemagick x11-utils xdotool
  # real hosts for the host tests, and the LV2 description's validator; gdb reads a hung Ardour's
  # stacks (ardour_test.sh)
  jalv jackd2 jack-tools ardour lv2-dev sordi gdb
  # sanitizer and fuzzer runtimes
  libclang-rt-14-dev
  # older x86-64 processors emulated for the network kernels' run-time choice
  qemu-user
  # test audio and levels of the host tests; the training pipeline's tests (model text export and
  # RT_LSTM against PyTorch, the circuit simulator against its small-signal response)
  python3-numpy python3-scipy python3-torch
)

# Only the tools: training (PyTorch) and its data, the circuit cross-check, fast training, the demo
# sheet, the artwork generator and its label faces, and the code style's formatter (.clang-format).
TOOL_PACKAGES=(
  python3-numpy python3-scipy python3-torch
  clang-format
  fluidsynth fluid-soundfont-gm ngspice libopenblas0-openmp
  python3-matplotlib
  python3-pil fonts-dejavu-core fonts-dejavu-extra
  # the README's sound examples (Ogg Vorbis), optimised pictures and the window's snapshot (make docs)
  sox libsox-fmt-base optipng xvfb xauth
)

for option in "$@"; do
  case "$option" in
    --test) PACKAGES+=("${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}") ;;
    --windows) PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
    --package) PACKAGES+=("${PACKAGE_PACKAGES[@]}") ;;
    --tools) PACKAGES+=("${TOOL_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--test] [--windows] [--package] [--tools]" >&2; exit 2 ;;
  esac
done
mapfile -t PACKAGES < <(printf '%s\n' "${PACKAGES[@]}" | awk '!seen[$0]++')

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages; run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; refresh them before the first install.
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
